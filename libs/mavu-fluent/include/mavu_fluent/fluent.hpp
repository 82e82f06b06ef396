#pragma once
// A small Fluent parser and formatter: the part of the syntax our catalogues
// use. Messages with values (continuing over indented lines), comments,
// placeables with variables, message references, string and number
// literals, nested placeables, and select expressions on numbers (exact
// value or plural category) and on strings. Terms, attribute references and
// functions are syntax errors; attributes on a message are parsed and
// ignored.
//
// Parsing is tolerant in the way Fluent runtimes are: an entry that does not
// parse becomes an error and the parser goes on with the next entry. A build
// step that wants strictness checks that `errors` is empty.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mavu_fluent {

struct SyntaxError {
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, in bytes
  std::string message;
};

struct Expression;

// One piece of a pattern: literal text, or a placeable when `expr` is set.
struct Element {
  std::string text;
  std::unique_ptr<Expression> expr;
};

struct Pattern {
  std::vector<Element> elements;
};

struct Variant {
  bool numeric = false;      // "[3]" rather than "[one]"
  double number = 0;         // when numeric
  std::string name;          // when not numeric
  bool is_default = false;   // marked "*"
  Pattern value;
};

struct Expression {
  enum class Kind { String, Number, Variable, Message, Placeable, Select };
  Kind kind = Kind::String;
  std::string text;              // string contents, variable or message id
  double number = 0;             // Number
  int fraction_digits = 0;       // Number: digits after the point as written
  std::unique_ptr<Expression> inner;  // Placeable: the nested expression; Select: the selector
  std::vector<Variant> variants;      // Select, in written order
};

struct Message {
  std::string id;
  std::optional<Pattern> value;          // absent for a message with attributes only
  std::vector<std::string> attributes;   // names only; attributes are not formatted
  std::size_t line = 0;
};

struct Resource {
  std::vector<Message> messages;  // in source order, duplicates included
  std::vector<SyntaxError> errors;
};

Resource parse(std::string_view source);

// The variables and message references a pattern uses, nested selects
// included (message references are not followed).
void collect_references(const Pattern& pattern, std::set<std::string>* variables,
                        std::set<std::string>* messages);

// A formatter argument: a string or a number.
using Value = std::variant<std::string, double>;
struct Arg {
  std::string name;
  Value value;
};

// Decimal digits of a number, no grouping; whole numbers without a point.
std::string format_number(double value, int min_fraction_digits = 0);

// Cardinal plural rules of one language ("one", "few", "other", ...).
class PluralRules {
 public:
  explicit PluralRules(std::string_view language_tag);
  ~PluralRules();
  PluralRules(PluralRules&&) noexcept;
  PluralRules& operator=(PluralRules&&) noexcept;
  std::string category(double n) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The messages of one language and the formatter over them. Immutable once
// filled; formatting may run on many threads at once.
class Bundle {
 public:
  explicit Bundle(std::string language_tag);

  // Adds the resource's messages. An id already present keeps its first
  // definition; the refused ids are returned.
  std::vector<std::string> add_resource(Resource resource);

  const Message* message(std::string_view id) const;
  const std::string& locale() const { return locale_; }
  std::size_t size() const { return messages_.size(); }
  std::string plural_category(double n) const { return plurals_.category(n); }

  // Formats a pattern of this bundle. Problems (a missing variable, an
  // unknown or cyclic reference) leave a placeholder in the output and are
  // appended to `errors` when given. Arguments are looked up by name; of
  // two with the same name the later one counts.
  std::string format(const Pattern& pattern, std::span<const Arg> args,
                     std::vector<std::string>* errors = nullptr) const;

 private:
  std::string locale_;
  PluralRules plurals_;
  std::map<std::string, Message, std::less<>> messages_;
};

}  // namespace mavu_fluent
