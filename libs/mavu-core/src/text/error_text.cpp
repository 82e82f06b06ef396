/*
 * Turns an error and its chain of causes into one Text, with each context wrapped around its cause
 * and neighbours that say the same merged.
 */
#include "mavu_core/text.hpp"

#include <optional>
#include <string>
#include <vector>

namespace mavu_core::text {

using mavu_proto::text::Text;

Text error_text(const mavu_base::Error& error) {
  const auto& links = error.chain();

  // The outermost link that carries a Text, rendered in the thread's language.
  const Text* outer = nullptr;
  for (const auto& l : links) {
    if ((outer = mavu_proto::text::text_of(l))) break;
  }
  std::string marker = outer ? mavu_proto::text::to_string(*outer) : std::string();
  bool taken = false;

  std::vector<Text> entries;
  for (size_t i = 0; i < links.size(); ++i) {
    const auto& link = links[i];
    std::string shown = link.display();
    const Text* own = mavu_proto::text::text_of(link);
    Text entry;
    if (i + 1 == links.size() && own) {
      entry = *own;
    } else if (outer && !taken && !marker.empty() && shown == marker) {
      entry = *outer;
      taken = true;
    } else {
      entry = Text::plain(shown);
    }
    if (!entries.empty()) {
      const Text& prev = entries.back();
      // The later entry wins, so a translatable Text replaces a plain string with the same words
      // just before it.
      if ((prev.key.empty() && prev.plain_string() == shown) || prev == entry) entries.pop_back();
    }
    entries.push_back(std::move(entry));
  }

  // Needs a chain of at least one link. Folding starts at the innermost cause: A, B, C becomes A
  // around (B around C).
  Text result = std::move(entries.back());
  for (size_t i = entries.size() - 1; i-- > 0;) {
    result = Text("error-cause", {{"context", std::move(entries[i])}, {"cause", std::move(result)}});
  }
  return result;
}

Text error_text(const std::exception& error) {
  // Lets a caller holding only a std::exception still get the full chain.
  if (auto* e = dynamic_cast<const mavu_base::Error*>(&error)) return error_text(*e);
  return Text::plain(error.what());
}

}  // namespace mavu_core::text
