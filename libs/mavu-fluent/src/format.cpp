// Fluent formatter: resolves patterns against arguments and the bundle's
// messages. Values are inserted as they are (no isolation marks).
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "mavu_fluent/fluent.hpp"

namespace mavu_fluent {

std::string format_number(double value, int min_fraction_digits) {
  char buf[512];
  // Shortest form that reads back as the same double, never in exponent
  // notation: 8080 prints as "8080", 2^63 as "9223372036854775808".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  std::string out(buf, end);
  if (min_fraction_digits > 0) {
    std::size_t dot = out.find('.');
    int have = 0;
    if (dot == std::string::npos) {
      out += '.';
    } else {
      // For "1.5" the size is 3 and the dot is at 1, so one digit is present and a minimum of 2
      // appends one zero.
      have = static_cast<int>(out.size() - dot - 1);
    }
    if (have < min_fraction_digits) out.append(static_cast<std::size_t>(min_fraction_digits - have), '0');
  }
  return out;
}

// Defined here so that the public header does not need the ICU headers.
struct PluralRules::Impl {
  std::unique_ptr<icu::PluralRules> rules;
};

PluralRules::PluralRules(std::string_view language_tag) : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(
      icu::StringPiece(language_tag.data(), static_cast<int32_t>(language_tag.size())), status);
  // ICU calls do nothing when handed a failed status, so it is cleared before the root locale is
  // used in place of a bad tag.
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    locale = icu::Locale::getRoot();
  }
  impl_->rules.reset(icu::PluralRules::forLocale(locale, UPLURAL_TYPE_CARDINAL, status));
  // Empty rules are a valid state: category() then answers "other" for every number.
  if (U_FAILURE(status)) impl_->rules.reset();
}

// The destructor and moves are defaulted here, where Impl is complete, because unique_ptr needs
// the full type to delete it.
PluralRules::~PluralRules() = default;
PluralRules::PluralRules(PluralRules&&) noexcept = default;
PluralRules& PluralRules::operator=(PluralRules&&) noexcept = default;

std::string PluralRules::category(double n) const {
  // The first test also covers a moved-from object, whose impl_ is null.
  if (!impl_ || !impl_->rules) return "other";
  // PluralRules::select is const and keeps no caches, so concurrent calls
  // on one instance are safe.
  icu::UnicodeString keyword = impl_->rules->select(n);
  std::string out;
  keyword.toUTF8String(out);
  return out;
}

// plurals_ reads locale_, not the parameter, which has been moved from by then. This relies on
// locale_ being declared before plurals_ in the class.
Bundle::Bundle(std::string language_tag)
    : locale_(std::move(language_tag)), plurals_(locale_) {}

// The first definition wins both against earlier resources and within this one, since every
// message is checked against the map as it stands at that moment.
std::vector<std::string> Bundle::add_resource(Resource resource) {
  std::vector<std::string> refused;
  for (Message& m : resource.messages) {
    if (messages_.count(m.id)) {
      refused.push_back(m.id);
      continue;
    }
    // The key is copied out first because the message that holds it is moved in the same call.
    std::string id = m.id;
    messages_.emplace(std::move(id), std::move(m));
  }
  return refused;
}

// The returned pointer stays valid while more messages are added, since map nodes do not move. The
// resolver relies on stable addresses to recognise a pattern.
const Message* Bundle::message(std::string_view id) const {
  auto it = messages_.find(id);
  return it == messages_.end() ? nullptr : &it->second;
}

namespace {

// Bounds the work of one call: a catalogue never needs this many
// placeables, and the limit stops references that fan out exponentially.
constexpr int kMaxPlaceables = 100;

// A variant name outside this set can never match a number, so no plural lookup is made for it.
bool is_plural_category(std::string_view s) {
  return s == "zero" || s == "one" || s == "two" || s == "few" || s == "many" || s == "other";
}

// Holds the state of one format call: the placeable count, the stop flag and the chain of open
// patterns. Output goes to a string passed down by reference, so text written before a problem is
// kept.
class Resolver {
 public:
  Resolver(const Bundle& bundle, std::span<const Arg> args, std::vector<std::string>* errors)
      : bundle_(bundle), args_(args), errors_(errors) {}

  // Registers the starting pattern, so a message that refers back to itself is caught at the first
  // reference. There is no matching pop, as the resolver is used for a single call.
  void top(std::string& out, const Pattern& p) {
    active_.push_back(&p);
    pattern(out, p);
  }

  void pattern(std::string& out, const Pattern& p) {
    for (const Element& el : p.elements) {
      if (dirty_) return;
      if (!el.expr) {
        out += el.text;
        continue;
      }
      // The count covers the whole call, with referenced messages and chosen variants included.
      // The 101st placeable is not formatted and adds one error.
      if (++placeables_ > kMaxPlaceables) {
        dirty_ = true;
        error("too many placeables");
        return;
      }
      expression(out, *el.expr);
    }
  }

 private:
  const Bundle& bundle_;
  std::span<const Arg> args_;
  std::vector<std::string>* errors_;
  int placeables_ = 0;
  // Once set it is never cleared: each enclosing pattern loop returns at its next element, so the
  // error is reported once.
  bool dirty_ = false;
  std::vector<const Pattern*> active_;  // patterns being formatted, outermost first

  void error(std::string e) {
    if (errors_) errors_->push_back(std::move(e));
  }

  // Searching from the back makes the later of two arguments with the same name win.
  const Value* arg(std::string_view name) const {
    for (auto it = args_.rbegin(); it != args_.rend(); ++it)
      if (it->name == name) return &it->value;
    return nullptr;
  }

  void expression(std::string& out, const Expression& e) {
    switch (e.kind) {
      case Expression::Kind::String:
        out += e.text;
        return;
      case Expression::Kind::Number:
        // The digits as written are kept: a literal 1.50 has the value 1.5 and prints as "1.50".
        out += format_number(e.number, e.fraction_digits);
        return;
      case Expression::Kind::Variable:
        if (const Value* v = arg(e.text)) {
          if (const auto* s = std::get_if<std::string>(v)) {
            out += *s;
          } else {
            out += format_number(std::get<double>(*v));
          }
        } else {
          error("unknown variable: $" + e.text);
          out += "{$" + e.text + "}";
        }
        return;
      case Expression::Kind::Message: {
        const Message* m = bundle_.message(e.text);
        if (!m || !m->value) {
          error("unknown message: " + e.text);
          out += "{" + e.text + "}";
          return;
        }
        // Patterns are compared by address, and only against the chain now open. Using one message
        // twice side by side is therefore no cycle.
        if (std::find(active_.begin(), active_.end(), &*m->value) != active_.end()) {
          error("cyclic reference: " + e.text);
          out += "{" + e.text + "}";
          return;
        }
        active_.push_back(&*m->value);
        pattern(out, *m->value);
        active_.pop_back();
        return;
      }
      case Expression::Kind::Placeable:
        expression(out, *e.inner);
        return;
      case Expression::Kind::Select:
        // The variant is not pushed as active, because it is part of the pattern already open; a
        // reference back to that message is still found.
        pattern(out, select(e).value);
        return;
    }
  }

  // Returns the first variant in written order that matches, so with the number 1 both [1] and
  // [one] can match in English and the earlier one is taken. Without a value, or without a match,
  // the default is used.
  const Variant& select(const Expression& e) {
    const Expression& sel = *e.inner;
    std::optional<Value> value;
    switch (sel.kind) {
      case Expression::Kind::String:
        value = sel.text;
        break;
      case Expression::Kind::Number:
        value = sel.number;
        break;
      case Expression::Kind::Variable:
        if (const Value* v = arg(sel.text)) {
          value = *v;
        } else {
          error("unknown variable: $" + sel.text);
        }
        break;
      default:
        break;
    }
    const Variant* fallback = nullptr;
    // Worked out at most once per select, and only when a number meets a plural name. In Russian
    // 21 gives "one" and 2 gives "few".
    std::optional<std::string> category;
    for (const Variant& v : e.variants) {
      if (v.is_default) fallback = &v;
      if (!value) continue;
      if (const auto* s = std::get_if<std::string>(&*value)) {
        // Strings match names only: the argument "3" does not select [3].
        if (!v.numeric && v.name == *s) return v;
        continue;
      }
      double n = std::get<double>(*value);
      if (v.numeric) {
        if (v.number == n) return v;
      } else if (is_plural_category(v.name)) {
        if (!category) category = bundle_.plural_category(n);
        if (*category == v.name) return v;
      }
    }
    // The parser guarantees exactly one default variant.
    return *fallback;
  }
};

}  // namespace

std::string Bundle::format(const Pattern& pattern, std::span<const Arg> args,
                           std::vector<std::string>* errors) const {
  std::string out;
  Resolver(*this, args, errors).top(out, pattern);
  return out;
}

}  // namespace mavu_fluent
