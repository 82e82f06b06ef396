// Values of XML property lists, through plutil or, where it is missing, read here.
#include <atomic>
#include <fstream>
#include <iterator>

#include "mavu_base/log.hpp"
#include "mac/tools.hpp"

namespace mavu_update::mac::detail {
namespace fs = std::filesystem;

namespace {

// A single pass, so decoded text is not decoded again: "&amp;lt;" yields "&lt;". Entities outside
// the five listed, numeric ones included, are copied unchanged.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      bool done = false;
      for (auto [ent, ch] : {std::pair<std::string_view, char>{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'},
                             {"&quot;", '"'}, {"&apos;", '\''}}) {
        if (s.substr(i, ent.size()) == ent) {
          out += ch;
          i += ent.size() - 1;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += s[i];
  }
  return out;
}

size_t skip_space(std::string_view s, size_t at) {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
  return at;
}

// The text of the <string> element at `at`, moving `at` past it.
std::optional<std::string> string_at(std::string_view s, size_t& at) {
  constexpr std::string_view open = "<string>", close = "</string>";
  at = skip_space(s, at);
  // The tag must match exactly, so an element written as <string/> yields none.
  if (s.substr(at, open.size()) != open) return std::nullopt;
  const size_t end = s.find(close, at + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  std::string v = unescape(s.substr(at + open.size(), end - at - open.size()));
  at = end + close.size();
  return v;
}

}  // namespace

// Takes the first place in the text where the key element occurs, at whatever nesting depth, and
// expects its value right after it. This is a text search rather than an XML parse.
std::optional<std::string> plist_value(std::string_view xml, std::string_view key) {
  std::string name(key);
  std::optional<size_t> index;
  // A suffix counts as an index only if it is all digits: ProgramArguments.0 splits into
  // ProgramArguments and 0, while a key such as a.b stays whole.
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot + 1 < name.size() &&
                                    name.find_first_not_of("0123456789", dot + 1) == std::string::npos) {
    index = std::stoul(name.substr(dot + 1));
    name.resize(dot);
  }
  const std::string tag = "<key>" + name + "</key>";
  size_t at = xml.find(tag);
  if (at == std::string_view::npos) return std::nullopt;
  at += tag.size();
  if (!index) return string_at(xml, at);
  at = skip_space(xml, at);
  if (xml.substr(at, 7) != "<array>") return std::nullopt;
  at += 7;
  // Each string_at call moves `at` past one element, so elements are read in order up to the
  // wanted one. The closing array tag or an element of another type is not a string and ends the
  // search with none, which also covers an index past the end.
  for (size_t i = 0;; ++i) {
    auto v = string_at(xml, at);
    if (!v) return std::nullopt;
    if (i == *index) return v;
  }
}

// Only a missing plutil leads to the built-in reader. If plutil runs but fails, for instance on an
// absent key, the answer is none.
std::optional<std::string> plist_extract(const mavu_base::tool::Runner& runner, const std::string& key,
                                         const fs::path& file) {
  auto r = runner.run(mavu_base::tool::Request{.program = "plutil",
                                               .args = {"-extract", key, "raw", "-o", "-", file.string()}});
  if (r.outcome == mavu_base::tool::Outcome::NotFound) {
    static std::atomic<bool> said{false};
    // The exchange lets just one caller log the message per process, even with several threads
    // here at once.
    if (!said.exchange(true)) MAVU_INFO("mavu_update", "no plutil here: reading property lists ourselves");
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    auto v = plist_value(text, key);
    if (!v) return std::nullopt;
    return trim(*v);
  }
  if (!r.ok()) return std::nullopt;
  return answer(r.out);
}

}  // namespace mavu_update::mac::detail
