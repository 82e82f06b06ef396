#include "lookup.hpp"

namespace mavu_i18n::detail {
namespace {

using mavu_proto::text::NamedArg;
using mavu_proto::text::Text;

// The message for `id` with a value, in bundle `*index` or else in English
// (then `*index` becomes 0); null when neither has it.
const fluent::Message* find(const std::vector<fluent::Bundle>& b, std::string_view id,
                            std::size_t* index) {
  if (b.empty()) return nullptr;
  if (*index >= b.size()) *index = 0;
  if (const fluent::Message* m = b[*index].message(id); m && m->value) return m;
  *index = 0;
  if (const fluent::Message* m = b[0].message(id); m && m->value) return m;
  return nullptr;
}

std::string format_found(const std::vector<fluent::Bundle>& b, const fluent::Message& m,
                         const std::vector<NamedArg>& args, std::size_t index) {
  std::vector<fluent::Arg> fargs;
  fargs.reserve(args.size());
  for (const auto& [name, arg] : args) {
    if (const std::string* s = arg.as_str()) {
      fargs.push_back({name, *s});
    } else if (const int64_t* n = arg.as_num()) {
      // Numbers reach the formatter as doubles: beyond 2^53 precision is lost.
      fargs.push_back({name, static_cast<double>(*n)});
    } else if (const Text* t = arg.as_text()) {
      // A nested text follows the outer one, into English when it fell back.
      fargs.push_back({name, format_text(b, *t, index)});
    }
  }
  // Formatting problems leave placeholders in the output; nothing to report.
  return b[index].format(*m.value, fargs);
}

}  // namespace

std::string format_text(const std::vector<fluent::Bundle>& bundles, const Text& text, std::size_t index) {
  if (text.key.empty()) return text.plain_string();
  const fluent::Message* m = find(bundles, text.key, &index);
  if (!m) {
    for (const auto& [name, arg] : text.args)
      if (name == "fallback" && arg.as_str()) return *arg.as_str();
    return text.key;
  }
  return format_found(bundles, *m, text.args, index);
}

std::string tr(const std::vector<fluent::Bundle>& bundles, std::size_t index, std::string_view id,
               const std::vector<NamedArg>& args) {
  const fluent::Message* m = find(bundles, id, &index);
  if (!m) return std::string(id);
  return format_found(bundles, *m, args, index);
}

}  // namespace mavu_i18n::detail
