#pragma once
// The command loop of one control connection without its I/O: bytes in,
// steps out. Each complete line becomes exactly one step, a request to run
// or the text of an `error` answer; a line that is not UTF-8 ends the
// connection. No Asio here, so the fuzzer builds it alone.
//
//   Intake in;
//   in.feed(bytes);
//   while (auto step = in.next()) { ... }   // and in.finish() at end of input
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mavu_proto/ipc.hpp"

namespace mavu_agent::ipc::wire {

// The reader's buffer: what one read takes from the socket at most.
inline constexpr std::size_t kReadBuffer = 8192;

// Lines queued for one client but not yet written: far more than a reading
// interface ever has pending, and all a client that stopped reading makes
// the agent hold. At the cap its subscriptions end (as when they lag) and
// the command loop waits for room, so it stops reading requests.
inline constexpr std::size_t kAnswerQueue = 256;

// A client that has taken no line for this long while its queue is at the
// cap is closed: it keeps sending requests or listening but reads nothing,
// and would hold its place for ever. Once past the limit, the queue is
// looked at this often.
inline constexpr std::chrono::seconds kStallLimit{10};
inline constexpr std::chrono::seconds kStallCheck{1};

// A client that has sent no request for this long, with nothing of its own
// in hand, is closed, so clients that connect and say nothing cannot hold
// the listener's places. Subscribers are kept: they listen.
inline constexpr std::chrono::seconds kIdleLimit{10};

struct Step {
  enum class Kind { request, answer_error, read_error };
  Kind kind = Kind::request;
  std::optional<mavu_proto::ipc::IpcRequest> request;  // request
  std::string text;  // answer_error: the message; read_error: the error
};

// One line without its line end to the request, or to the error answer
// carrying the JSON reader's text.
Step decode(std::string_view line);

class Intake {
 public:
  explicit Intake(std::size_t max_line = mavu_proto::ipc::kMaxLineBytes) : lines_(max_line) {}
  void feed(std::string_view bytes);
  // The next step, or nullopt until more bytes arrive. After a read_error
  // there is nothing more.
  std::optional<Step> next();
  // At end of input: the steps left, the last line when it had no newline.
  std::optional<Step> finish();
  bool failed() const { return failed_; }

 private:
  std::optional<Step> step_of(std::optional<mavu_proto::ipc::Line> line);
  mavu_proto::ipc::LineSplitter lines_;
  bool failed_ = false;
};

}  // namespace mavu_agent::ipc::wire
