#pragma once
// Translatable texts: a catalogue key with named arguments, turned into words
// only where it is shown, in the language of whoever reads it.
//
//   Text t("auth-too-many-tries", {{"seconds", 30}});
//   render(t, Lang::Peer);        // the English wording for a peer's string field
//   fmt::format("{}", t);         // display form: UI language inside in_ui, else English
//   throw TextError(t);           // an error chain whose root cause is the text
//
// The compact form goes through the codec (encode_value(t)); the JSON form
// is in text_json.hpp.
#include <concepts>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>
#include <version>

#include <fmt/core.h>

#include "mavu_base/error.hpp"
#include "mavu_proto/codec.hpp"

#if defined(__cpp_lib_format)
#include <format>
#endif

namespace mavu_proto::text {

struct Text;

// One argument value. The alternative order is the compact form's variant index.
class Arg {
 public:
  using Value = std::variant<std::string, int64_t, Box<Text>>;
  enum Kind : size_t { kStr = 0, kNum = 1, kText = 2 };

  Arg() = default;
  Arg(std::string s) : value(std::move(s)) {}        // NOLINT: implicit on purpose
  Arg(const char* s) : value(std::string(s)) {}      // NOLINT
  Arg(std::string_view s) : value(std::string(s)) {} // NOLINT
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Arg(I n) : value(to_num(n)) {}  // NOLINT
  Arg(Text t);                    // NOLINT

  static Arg from(std::string s) { return Arg(std::move(s)); }
  static Arg str(std::string s) { return Arg(std::move(s)); }
  static Arg num(int64_t n) { return Arg(n); }
  static Arg text(Text t);

  Kind kind() const { return static_cast<Kind>(value.index()); }
  const std::string* as_str() const { return std::get_if<kStr>(&value); }
  const int64_t* as_num() const { return std::get_if<kNum>(&value); }
  const Text* as_text() const;

  friend bool operator==(const Arg& a, const Arg& b);

  Value value;
  MAVU_FIELDS(value)

 private:
  // Unsigned counts above the signed range saturate rather than wrap.
  template <std::integral I>
  static int64_t to_num(I n) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(int64_t)) {
      if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(n);
  }
};

using NamedArg = std::pair<std::string, Arg>;

struct Text {
  std::string key;             // empty for a plain text
  std::vector<NamedArg> args;  // in the order given; names are not checked for uniqueness
  MAVU_FIELDS(key, args)

  Text() = default;
  explicit Text(std::string k, std::vector<NamedArg> a = {}) : key(std::move(k)), args(std::move(a)) {}

  // An already finished string: empty key, one argument "text".
  static Text plain(std::string s);

  // Appends an argument; `Text("k").with("n", 3).with("p", path)`.
  Text& with(std::string name, Arg a) & {
    args.emplace_back(std::move(name), std::move(a));
    return *this;
  }
  Text&& with(std::string name, Arg a) && { return std::move(with(std::move(name), std::move(a))); }

  bool is_plain() const { return key.empty(); }
  // The string of the first argument when the key is empty and that argument
  // is a Str; otherwise empty.
  std::string plain_string() const;

  // The display form (see to_string).
  std::string display() const;

  friend bool operator==(const Text& a, const Text& b) { return a.key == b.key && a.args == b.args; }
};

inline Arg::Arg(Text t) : value(Box<Text>(std::move(t))) {}
inline Arg Arg::text(Text t) { return Arg(std::move(t)); }
inline const Text* Arg::as_text() const {
  auto* b = std::get_if<kText>(&value);
  return b ? &**b : nullptr;
}
inline bool operator==(const Arg& a, const Arg& b) { return a.value == b.value; }

// The language asked of a renderer.
enum class Lang : uint8_t {
  English = 0,  // what a thread renders by default
  Ui = 1,       // the current user-interface language
  Peer = 2,     // English wording for a peer message's string field beside the Text tail
};
MAVU_ENUM(Lang, 3)

// ---- rendering

using Renderer = std::function<std::string(const Text&, Lang)>;

// Fills the process-wide renderer slot once; a later call leaves the first
// renderer in place and returns false. The renderer must be callable from
// any thread at once.
bool set_renderer(Renderer r);
bool has_renderer();

// Never fails: a plain text gives its string; otherwise the registered
// renderer, or the built-in fallback while none is registered.
std::string render(const Text& t, Lang lang);
// The built-in layout: the key, then " name=value" for every argument not
// named "fallback".
std::string render_fallback(const Text& t, Lang lang);

// The calling thread's UI flag (false on a new thread).
bool ui_flag();
// Lang::Ui when the thread's UI flag is set, else Lang::English.
Lang current_lang();

namespace detail {
void set_ui_flag(bool on);
struct UiScope {
  bool prev;
  UiScope() : prev(ui_flag()) { set_ui_flag(true); }
  ~UiScope() { set_ui_flag(prev); }
  UiScope(const UiScope&) = delete;
  UiScope& operator=(const UiScope&) = delete;
};
}  // namespace detail

// Runs f with the calling thread's UI flag set, restoring the old value after
// (also when f throws).
template <class F>
decltype(auto) in_ui(F&& f) {
  detail::UiScope scope;
  return std::forward<F>(f)();
}

// The display form: render with the thread's current language.
std::string to_string(const Text& t);
inline std::string Text::display() const { return to_string(*this); }
std::ostream& operator<<(std::ostream& os, const Text& t);

// ---- texts in error chains

// An error-chain link that carries a Text; it displays in the thread's language.
class TextPayload : public mavu_base::ErrorPayload {
 public:
  explicit TextPayload(Text t) : text_(std::move(t)) {}
  const Text& text() const { return text_; }
  std::string display() const override { return to_string(text_); }

 private:
  Text text_;
};

std::shared_ptr<const TextPayload> text_payload(Text t);

// The Text a link carries, or null.
const Text* text_of(const mavu_base::ErrorLink& link);

// An error whose root cause is a Text.
class TextError : public mavu_base::Error {
 public:
  explicit TextError(Text t);
  // The root Text.
  const Text& text() const;
};

// Adds a Text as the outermost context of any error.
inline mavu_base::Error& add_context(mavu_base::Error& e, Text t) { return e.context(text_payload(std::move(t))); }
inline mavu_base::Error&& add_context(mavu_base::Error&& e, Text t) {
  return std::move(e).context(text_payload(std::move(t)));
}

// Runs f; an Error escaping it gets `ctx` as its outermost context, any other
// std::exception becomes the root of a new chain under `ctx`.
template <class F>
decltype(auto) with_text_context(Text ctx, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (mavu_base::Error& e) {
    add_context(e, std::move(ctx));
    throw;
  } catch (const std::exception& e) {
    throw add_context(mavu_base::Error(e.what()), std::move(ctx));
  }
}

}  // namespace mavu_proto::text

// Formatting requests ignore width, fill and alignment: the text is written as is.
template <>
struct fmt::formatter<mavu_proto::text::Text> {
  constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin()) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <class Ctx>
  auto format(const mavu_proto::text::Text& t, Ctx& ctx) const -> decltype(ctx.out()) {
    std::string s = mavu_proto::text::to_string(t);
    auto out = ctx.out();
    for (char c : s) *out++ = c;
    return out;
  }
};

#if defined(__cpp_lib_format)
template <>
struct std::formatter<mavu_proto::text::Text, char> {
  constexpr auto parse(std::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <class Ctx>
  auto format(const mavu_proto::text::Text& t, Ctx& ctx) const {
    std::string s = mavu_proto::text::to_string(t);
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};
#endif
