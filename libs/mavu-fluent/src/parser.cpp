// Fluent parser for the subset in fluent.hpp. Whitespace and dedentation
// follow the Fluent reference runtime: a value may continue on lines
// indented by at least one space (or on any line starting with "{"), the
// indentation common to those lines is removed, blank lines inside a value
// are kept as newlines, and trailing spaces and newlines are dropped.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "mavu_fluent/fluent.hpp"

namespace mavu_fluent {
namespace {

// Deep nesting is never needed by a catalogue; the limit keeps recursion on
// hostile input bounded.
constexpr int kMaxDepth = 24;

// Thrown to abandon the current entry and caught in Parser::run. The position is a byte offset
// into the source and becomes a line and column there.
struct Fail {
  std::size_t pos;
  std::string message;
};

// These tests cover ASCII only and ignore the C locale, so a letter outside ASCII cannot be part
// of an identifier.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_id_char(char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '-'; }

// A raw piece of a pattern before dedentation.
struct Piece {
  enum class Kind { Text, Indent, Placeable } kind;
  std::string text;    // Text, or the normalised blank block of an Indent
  // Spaces on the last line of the block, the figure from which the common indentation is taken.
  std::size_t indent = 0;
  std::unique_ptr<Expression> expr;
};

// Recursive descent over one cursor, p_. Methods move it forward as they accept input and throw
// Fail to give up; those that look ahead put it back themselves. Text is copied into the result,
// so a Resource does not refer to the source.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Resource run() {
    Resource res;
    while (p_ < s_.size()) {
      std::size_t entry = p_;
      depth_ = 0;
      try {
        // A message is added only after it has parsed completely, so a failed entry leaves an
        // error but no partial message.
        entry_(res);
      } catch (const Fail& f) {
        add_error(res, f.pos, f.message);
        // Recovery always moves past the first line of the failed entry, which guarantees that the
        // loop makes progress.
        recover(entry);
      }
    }
    return res;
  }

 private:
  std::string_view s_;
  std::size_t p_ = 0;
  int depth_ = 0;

  // Line numbers of entries, counted forward from the previous entry.
  std::size_t line_pos_ = 0;
  std::size_t line_no_ = 1;
  std::size_t line_of(std::size_t pos) {
    if (pos < line_pos_) line_pos_ = 0, line_no_ = 1;
    line_no_ += static_cast<std::size_t>(
        std::count(s_.begin() + static_cast<std::ptrdiff_t>(line_pos_),
                   s_.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    line_pos_ = pos;
    return line_no_;
  }

  bool eof() const { return p_ >= s_.size(); }
  // Past the end this gives a NUL, so callers may look ahead freely. A NUL byte in the source
  // looks the same, so code that must tell them apart asks eof().
  char peek(std::size_t ahead = 0) const {
    return p_ + ahead < s_.size() ? s_[p_ + ahead] : '\0';
  }
  // A line end is "\n" or "\r\n"; a lone "\r" is ordinary text.
  std::size_t line_end_len(std::size_t at) const {
    if (at < s_.size() && s_[at] == '\n') return 1;
    if (at + 1 < s_.size() && s_[at] == '\r' && s_[at + 1] == '\n') return 2;
    return 0;
  }
  // The error is placed at the cursor, so a caller must not have moved past the offending
  // character; fail_at serves the other cases.
  [[noreturn]] void fail(std::string msg) const { throw Fail{p_, std::move(msg)}; }
  [[noreturn]] void fail_at(std::size_t pos, std::string msg) const {
    throw Fail{pos, std::move(msg)};
  }

  void add_error(Resource& res, std::size_t pos, std::string msg) {
    SyntaxError e;
    e.line = line_of(pos);
    // The search starts one byte back so that an error on a line feed belongs to the line it ends.
    // In "ab\n  x" the x is at offset 5 and its line starts at 3, which gives column 3.
    std::size_t line_start = s_.rfind('\n', pos == 0 ? 0 : pos - 1);
    line_start = (line_start == std::string_view::npos || pos == 0) ? 0 : line_start + 1;
    e.column = pos - line_start + 1;
    e.message = std::move(msg);
    res.errors.push_back(std::move(e));
  }

  // Looking for the line feed alone is enough for "\r\n" too, since the "\r" is passed over with
  // the rest of the line.
  void skip_to_next_line() {
    while (!eof() && s_[p_] != '\n') ++p_;
    if (!eof()) ++p_;
  }

  // Junk runs from the failed entry's first line to the next line that can
  // start an entry.
  void recover(std::size_t entry) {
    // Starts from the entry and not from the point of failure, as a broken entry may have read
    // into good ones. With "a = {" followed by a line "b = x", the failure lies in the second
    // line, yet b is still parsed.
    p_ = entry;
    skip_to_next_line();
    while (!eof()) {
      char c = s_[p_];
      // A "-" also stops the skipping, so a term gets its own error and does not vanish as junk.
      if (is_alpha(c) || c == '-' || c == '#') return;
      skip_to_next_line();
    }
  }

  // Consumes one blank line, comment or message, chosen by the character at the cursor, or throws.
  // The cursor must be at the start of a line.
  void entry_(Resource& res) {
    char c = s_[p_];
    if (std::size_t n = line_end_len(p_)) {
      p_ += n;
      return;
    }
    if (c == ' ') {
      while (peek() == ' ') ++p_;
      if (eof()) return;
      if (std::size_t n = line_end_len(p_)) {
        p_ += n;
        return;
      }
      fail("expected a message or a comment, found indented text");
    }
    if (c == '#') {
      std::size_t n = 0;
      while (peek() == '#') ++p_, ++n;
      if (n > 3) fail("a comment starts with one to three \"#\"");
      // A bare "#" at a line end or at the end of input is an empty comment; "#x" is refused.
      if (!eof() && peek() != ' ' && line_end_len(p_) == 0)
        fail("expected a space after \"#\"");
      while (!eof() && line_end_len(p_) == 0) ++p_;
      p_ += line_end_len(p_);
      return;
    }
    if (is_alpha(c)) {
      res.messages.push_back(message_());
      return;
    }
    if (c == '-') fail("terms are not supported");
    fail("expected a message or a comment");
  }

  // A hyphen counts as part of the name, so "$n->" reads the name as "n-" and then fails; a
  // variable selector needs a space before the arrow.
  std::string identifier() {
    if (!is_alpha(peek())) fail("expected an identifier");
    std::size_t b = p_;
    while (is_id_char(peek())) ++p_;
    return std::string(s_.substr(b, p_ - b));
  }

  // Only the space character counts as blank; a tab is ordinary text or an error, depending on
  // where it stands.
  void skip_inline() {
    while (peek() == ' ') ++p_;
  }
  // Spaces and line ends, as allowed inside placeables.
  void skip_blank() {
    for (;;) {
      if (peek() == ' ') {
        ++p_;
      } else if (std::size_t n = line_end_len(p_)) {
        p_ += n;
      } else {
        return;
      }
    }
  }

  Message message_() {
    Message m;
    m.line = line_of(p_);
    std::size_t start = p_;
    m.id = identifier();
    skip_inline();
    if (peek() != '=') fail("expected \"=\" after the message id");
    ++p_;
    skip_inline();
    // Empty when nothing follows the "=" and no later line continues it. That is accepted only if
    // attributes follow, which is checked at the end.
    m.value = pattern_();
    // Attributes: lines of the form "  .name = value" after the value.
    for (;;) {
      std::size_t save = p_;
      skip_blank();
      // pattern_ stops at the start of a line, so an unmoved cursor means the "." is not indented
      // and starts no attribute. Putting the cursor back also keeps the indentation visible to
      // entry_, which would otherwise take an indented line for a new entry.
      if (peek() != '.' || p_ == save) {
        p_ = save;
        break;
      }
      ++p_;
      m.attributes.push_back(identifier());
      skip_inline();
      if (peek() != '=') fail("expected \"=\" after the attribute name");
      ++p_;
      skip_inline();
      // The attribute's value is parsed in full and dropped, so a syntax error in it still fails
      // the whole message.
      if (!pattern_()) fail("expected a value for the attribute");
    }
    if (!m.value && m.attributes.empty()) fail_at(start, "expected a value for \"" + m.id + "\"");
    return m;
  }

  // At a line end (or the end of input) after a text run or placeable: the
  // blank lines that follow and the next line's indentation, when that line
  // continues the pattern. Otherwise the position moves to the start of the
  // line that ends the pattern.
  std::optional<Piece> indent_() {
    std::size_t start = p_;
    std::size_t line_start = p_;
    bool any = false;
    for (;;) {
      std::size_t q = p_;
      while (q < s_.size() && s_[q] == ' ') ++q;
      std::size_t n = line_end_len(q);
      if (n == 0) {
        // Moves past the indentation only after at least one line end was crossed; line_start
        // still marks where that line begins.
        if (any) p_ = q;
        break;
      }
      any = true;
      p_ = q + n;
      line_start = p_;
    }
    if (!any) {
      p_ = start;
      return std::nullopt;
    }
    char c = eof() ? '\0' : s_[p_];
    bool continues = false;
    // These characters end the value even when indented: they start an attribute or a variant, or
    // close a placeable. Continued text therefore cannot begin a line with one of them.
    if (eof() || c == '.' || c == '[' || c == '*' || c == '}') {
      continues = false;
    } else if (c == '{') {
      continues = true;
    } else {
      // Text in the first column belongs to the next entry.
      continues = p_ > line_start;  // at least one space of indentation
    }
    if (!continues) {
      p_ = line_start;
      return std::nullopt;
    }
    Piece piece{Piece::Kind::Indent, {}, p_ - line_start, nullptr};
    // Blank lines become bare newlines; the last line keeps its indentation.
    std::string_view blank = s_.substr(start, p_ - start);
    // A line end, a line of two spaces and then four spaces before the text become two newlines
    // and four spaces, with an indent of 4.
    std::size_t i = 0;
    while (i < blank.size()) {
      std::size_t j = i;
      while (j < blank.size() && blank[j] == ' ') ++j;
      if (j < blank.size() && blank[j] == '\n') {
        piece.text += '\n';
        i = j + 1;
      } else if (j + 1 < blank.size() && blank[j] == '\r' && blank[j + 1] == '\n') {
        piece.text += '\n';
        i = j + 2;
      } else {
        piece.text.append(blank.substr(i));
        break;
      }
    }
    return piece;
  }

  // Stops before a brace or a line end without consuming it, and returns an empty string if it is
  // already there.
  std::string text_run() {
    std::size_t b = p_;
    while (!eof()) {
      char c = s_[p_];
      if (c == '{' || c == '}' || c == '\n') break;
      if (c == '\r' && peek(1) == '\n') break;
      ++p_;
    }
    return std::string(s_.substr(b, p_ - b));
  }

  // Works in two passes: it first collects raw pieces and the smallest indentation, then strips
  // that amount from each. One pass would not do, because a later line may be indented less than
  // those before it.
  std::optional<Pattern> pattern_() {
    std::vector<Piece> pieces;
    std::size_t common = std::numeric_limits<std::size_t>::max();
    std::string first = text_run();
    bool has_first = !first.empty();
    if (has_first) pieces.push_back(Piece{Piece::Kind::Text, std::move(first), 0, nullptr});
    bool more = true;
    if (peek() != '{' && peek() != '}') {
      std::optional<Piece> ind = indent_();
      if (!ind) {
        if (!has_first) return std::nullopt;
        more = false;  // a value on one line
      } else {
        if (!has_first) {
          // A value that starts on the next line: drop the leading newlines.
          std::size_t k = ind->text.find_first_not_of('\n');
          ind->text.erase(0, k == std::string::npos ? ind->text.size() : k);
        }
        // Only continuation lines count towards the common indentation; text on the same line as
        // the "=" has no indent to compare.
        common = ind->indent;
        pieces.push_back(std::move(*ind));
      }
    }
    while (more) {
      if (std::string run = text_run(); !run.empty()) {
        pieces.push_back(Piece{Piece::Kind::Text, std::move(run), 0, nullptr});
        continue;
      }
      if (peek() == '{') {
        pieces.push_back(Piece{Piece::Kind::Placeable, {}, 0, placeable_()});
        continue;
      }
      // This brace follows text on the same line; one that begins a line has already ended the
      // pattern in indent_. The brace closing a select must therefore stand on a line after its
      // last variant.
      if (peek() == '}') fail("unbalanced closing brace");
      if (std::optional<Piece> ind = indent_()) {
        common = std::min(common, ind->indent);
        pieces.push_back(std::move(*ind));
        continue;
      }
      break;
    }
    if (!pieces.empty()) {
      Piece& last = pieces.back();
      // Only the very last piece is trimmed, so spaces before a placeable survive. After "{$x}  "
      // the piece becomes empty and is skipped below.
      if (last.kind == Piece::Kind::Text) {
        std::size_t k = last.text.find_last_not_of(' ');
        last.text.erase(k == std::string::npos ? 0 : k + 1);
      } else if (last.kind == Piece::Kind::Indent) {
        pieces.pop_back();
      }
    }
    Pattern pat;
    for (Piece& piece : pieces) {
      if (piece.kind == Piece::Kind::Placeable) {
        pat.elements.push_back(Element{{}, std::move(piece.expr)});
        continue;
      }
      std::string text = std::move(piece.text);
      // The indentation is the tail of the text, so cutting from the end leaves the newlines
      // alone. With a common indent of 2, a newline and four spaces keep the newline and two
      // spaces.
      if (piece.kind == Piece::Kind::Indent) text.erase(text.size() - std::min(common, text.size()));
      if (text.empty()) continue;
      // Neighbouring text is merged, so "a" continued by an indented "b" gives one element,
      // "a\nb".
      if (!pat.elements.empty() && !pat.elements.back().expr) {
        pat.elements.back().text += text;
      } else {
        pat.elements.push_back(Element{std::move(text), nullptr});
      }
    }
    return pat;
  }

  // Counts the placeables open at this moment, those inside variants included, and refuses the
  // 25th. The constructor throws before it increments, so a refused level needs no decrement; the
  // destructor restores the count when a Fail unwinds.
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser) : p(parser) {
      if (p.depth_ >= kMaxDepth) p.fail("placeables nested too deeply");
      ++p.depth_;
    }
    ~DepthGuard() { --p.depth_; }
  };

  // Expects the cursor on "{" and leaves it after the matching "}".
  std::unique_ptr<Expression> placeable_() {
    DepthGuard guard(*this);
    std::size_t open = p_;
    ++p_;  // "{"
    skip_blank();
    auto expr = std::make_unique<Expression>();
    if (peek() == '{') {
      // A nested placeable is not tested for an arrow, so it can never be a selector.
      expr->kind = Expression::Kind::Placeable;
      expr->inner = placeable_();
    } else {
      std::size_t at = p_;
      std::unique_ptr<Expression> inline_expr = inline_();
      skip_blank();
      if (peek() == '-' && peek(1) == '>') {
        if (inline_expr->kind == Expression::Kind::Message)
          fail_at(at, "a message reference cannot be a selector");
        p_ += 2;
        // Only spaces may be skipped here, because variants_ insists on finding the line end
        // itself.
        skip_inline();
        expr->kind = Expression::Kind::Select;
        expr->inner = std::move(inline_expr);
        expr->variants = variants_();
      } else {
        // A plain placeable returns its expression directly; the Placeable kind is used only for
        // doubled braces.
        expr = std::move(inline_expr);
      }
    }
    skip_blank();
    // Points at the opening brace, since the end of input would say little about which placeable
    // was left open.
    if (eof()) fail_at(open, "unclosed placeable");
    if (peek() != '}') fail("expected \"}\"");
    ++p_;
    return expr;
  }

  std::unique_ptr<Expression> inline_() {
    auto e = std::make_unique<Expression>();
    char c = peek();
    if (c == '"') {
      e->kind = Expression::Kind::String;
      e->text = string_literal();
    } else if (c == '-' && is_alpha(peek(1))) {
      fail("terms are not supported");
    } else if (c == '-' || is_digit(c)) {
      e->kind = Expression::Kind::Number;
      number_literal(&e->number, &e->fraction_digits);
    } else if (c == '$') {
      ++p_;
      e->kind = Expression::Kind::Variable;
      e->text = identifier();
    } else if (is_alpha(c)) {
      e->kind = Expression::Kind::Message;
      e->text = identifier();
      if (peek() == '(') fail("functions are not supported");
      if (peek() == '.') fail("attribute references are not supported");
    } else {
      fail("expected an expression");
    }
    return e;
  }

  // Checks the syntax by hand first, so forms that from_chars would take, such as an exponent, are
  // not accepted as part of the literal. For 1.50 it yields the value 1.5 and two fraction digits.
  void number_literal(double* value, int* fraction_digits) {
    std::size_t b = p_;
    if (peek() == '-') ++p_;
    if (!is_digit(peek())) fail("expected a digit");
    while (is_digit(peek())) ++p_;
    *fraction_digits = 0;
    if (peek() == '.') {
      ++p_;
      if (!is_digit(peek())) fail("expected a digit after \".\"");
      while (is_digit(peek())) ++p_, ++*fraction_digits;
    }
    const char* first = s_.data() + b;
    const char* last = s_.data() + p_;
    auto [ptr, ec] = std::from_chars(first, last, *value);
    // Reached for literals of valid form that a double cannot hold, such as one with 400 digits.
    if (ec != std::errc() || ptr != last) fail_at(b, "number out of range");
  }

  // The caller has already excluded surrogates and values above 0x10FFFF. For example 0x20AC takes
  // the three-byte branch and gives E2 82 AC.
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Returns with the cursor after the closing quote. A literal cannot span lines, so a forgotten
  // quote is reported at the end of its own line.
  std::string string_literal() {
    ++p_;  // opening quote
    std::string out;
    for (;;) {
      if (eof() || peek() == '\n' || (peek() == '\r' && peek(1) == '\n'))
        fail("unterminated string literal");
      char c = s_[p_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      char esc = peek();
      if (esc == '\\' || esc == '"') {
        out += esc;
        ++p_;
        continue;
      }
      int digits = esc == 'u' ? 4 : esc == 'U' ? 6 : 0;
      if (digits == 0) fail("unknown escape sequence");
      ++p_;
      uint32_t cp = 0;
      for (int i = 0; i < digits; ++i) {
        char h = peek();
        int v = is_digit(h) ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                : (h >= 'A' && h <= 'F')                      ? h - 'A' + 10
                                                              : -1;
        if (v < 0) fail("expected a hexadecimal digit");
        // Six digits reach at most 0xFFFFFF, so the 32-bit value cannot overflow before the range
        // check.
        cp = cp * 16 + static_cast<uint32_t>(v);
        ++p_;
      }
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("invalid Unicode escape");
      append_utf8(out, cp);
    }
  }

  // Reads variants until something other than "[" or "*" appears and leaves that character to
  // placeable_, which requires the closing brace.
  std::vector<Variant> variants_() {
    if (line_end_len(p_) == 0) fail("expected the variants on the following lines");
    std::vector<Variant> out;
    int defaults = 0;
    for (;;) {
      skip_blank();
      Variant v;
      if (peek() == '*') {
        v.is_default = true;
        ++defaults;
        ++p_;
        if (peek() != '[') fail("expected \"[\" after \"*\"");
      }
      if (peek() != '[') break;
      ++p_;
      skip_blank();
      char c = peek();
      if (c == '-' || is_digit(c)) {
        int fd = 0;
        v.numeric = true;
        // The digit count is discarded: [1] and [1.0] hold the same number and match the same
        // values.
        number_literal(&v.number, &fd);
      } else {
        v.name = identifier();
      }
      skip_blank();
      if (peek() != ']') fail("expected \"]\"");
      ++p_;
      skip_inline();
      // A variant's value is a full pattern, so it may run over several lines and contain further
      // selects, up to the depth limit.
      std::optional<Pattern> value = pattern_();
      if (!value) fail("expected a value for the variant");
      v.value = std::move(*value);
      out.push_back(std::move(v));
    }
    if (out.empty()) fail("expected at least one variant");
    // Resolver::select dereferences the default variant without a test, so this check must stay.
    if (defaults != 1) fail("expected exactly one default variant marked \"*\"");
    return out;
  }
};

// Works with collect_references in mutual recursion, one descending through expressions and the
// other through patterns. A null set means that the caller does not want that kind of name.
void collect_expr(const Expression& e, std::set<std::string>* vars, std::set<std::string>* msgs) {
  switch (e.kind) {
    case Expression::Kind::Variable:
      if (vars) vars->insert(e.text);
      break;
    case Expression::Kind::Message:
      if (msgs) msgs->insert(e.text);
      break;
    case Expression::Kind::Placeable:
      collect_expr(*e.inner, vars, msgs);
      break;
    case Expression::Kind::Select:
      // The selector is visited as well, so a variable used only to choose a variant is still
      // listed.
      collect_expr(*e.inner, vars, msgs);
      for (const Variant& v : e.variants) collect_references(v.value, vars, msgs);
      break;
    default:
      break;
  }
}

}  // namespace

// The parser only views the source, which therefore has to live no longer than this call.
Resource parse(std::string_view source) { return Parser(source).run(); }

// Adds to the sets without clearing them, so several patterns can be gathered into one result.
void collect_references(const Pattern& pattern, std::set<std::string>* variables,
                        std::set<std::string>* messages) {
  for (const Element& el : pattern.elements)
    if (el.expr) collect_expr(*el.expr, variables, messages);
}

}  // namespace mavu_fluent
