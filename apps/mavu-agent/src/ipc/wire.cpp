/*
 * Turns the bytes of a control client into steps: feed hands them to the line splitter, and next
 * or finish takes out one line at a time and decodes it. A malformed or overlong line costs only
 * an error answer. A line that is not UTF-8 sets failed_, after which feed drops its input and no
 * further step comes out.
 */
#include "ipc/wire.hpp"

#include <exception>
#include <utility>

#include "mavu_base/json.hpp"

namespace mavu_agent::ipc::wire {

namespace pipc = mavu_proto::ipc;

Step decode(std::string_view line) {
  Step s;
  try {
    s.request = pipc::read_request(line);
    s.kind = Step::Kind::request;
  } catch (const mavu_base::json::ParseError& e) {
    s.kind = Step::Kind::answer_error;
    s.text = e.what();
  } catch (const std::exception& e) {
    // The reader raises only ParseError; anything else is still an answer,
    // never the end of the connection.
    s.kind = Step::Kind::answer_error;
    s.text = e.what();
  }
  return s;
}

void Intake::feed(std::string_view bytes) {
  if (!failed_) lines_.feed(bytes);
}

std::optional<Step> Intake::step_of(std::optional<pipc::Line> line) {
  if (!line) return std::nullopt;
  switch (line->kind) {
    case pipc::Line::Kind::text:
      return decode(line->text);
    case pipc::Line::Kind::too_long: {
      Step s;
      s.kind = Step::Kind::answer_error;
      s.text = pipc::line_too_long_text(lines_.limit());
      return s;
    }
    case pipc::Line::Kind::not_utf8:
      break;
  }
  failed_ = true;
  Step s;
  s.kind = Step::Kind::read_error;
  s.text = std::string(pipc::kNotUtf8);
  return s;
}

std::optional<Step> Intake::next() {
  if (failed_) return std::nullopt;
  return step_of(lines_.next());
}

std::optional<Step> Intake::finish() {
  if (failed_) return std::nullopt;
  // Complete lines still buffered go first, the unterminated tail last, so callers repeat finish
  // until it returns nullopt.
  if (auto s = step_of(lines_.next())) return s;
  return step_of(lines_.finish());
}

}  // namespace mavu_agent::ipc::wire
