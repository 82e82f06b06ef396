// The command loop of a control connection: any bytes, cut into reads at
// places chosen by the input. It never crashes, every complete line before
// a read error gets exactly one step (a request or an answer), the cut does
// not change the steps, and every answer can be written back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/wire.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_proto/ipc.hpp"

namespace {

using mavu_agent::ipc::wire::Intake;
using mavu_agent::ipc::wire::Step;
namespace pipc = mavu_proto::ipc;

// What the steps must be: one per line in order, a too-long line counted as
// answered, the first other line that is not UTF-8 ending the input.
struct Expected {
  std::size_t answers = 0;
  bool read_error = false;
};
Expected expected(std::string_view bytes, std::size_t limit) {
  Expected e;
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const bool complete = nl != std::string_view::npos;
    std::string_view line = bytes.substr(0, complete ? nl : bytes.size());
    bytes.remove_prefix(complete ? nl + 1 : bytes.size());
    if (line.size() > limit) {
      ++e.answers;
      continue;
    }
    if (complete && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!mavu_base::utf8::valid(line)) {
      e.read_error = true;
      return e;
    }
    ++e.answers;
  }
  return e;
}

struct Seen {
  std::size_t answers = 0;
  bool read_error = false;
  std::vector<std::string> texts;  // each step as written back
};

void take(Seen& seen, const Step& s) {
  if (seen.read_error) __builtin_trap();  // nothing may follow a read error
  switch (s.kind) {
    case Step::Kind::read_error:
      seen.read_error = true;
      return;
    case Step::Kind::request:
      if (!s.request) __builtin_trap();
      seen.texts.push_back(pipc::write_request(*s.request));
      break;
    case Step::Kind::answer_error:
      // The answer goes back as one JSON line: its text must encode.
      seen.texts.push_back(pipc::write_event(pipc::event::Error{s.text}));
      break;
  }
  ++seen.answers;
}

Seen run(std::string_view bytes, std::size_t limit, uint32_t seed, bool whole) {
  Intake in(limit);
  Seen seen;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t n = bytes.size() - at;
    if (!whole) {
      seed = seed * 1103515245u + 12345u;
      n = std::min<std::size_t>(n, 1 + (seed >> 16) % 64);
    }
    in.feed(bytes.substr(at, n));
    at += n;
    while (auto s = in.next()) take(seen, *s);
  }
  while (auto s = in.finish()) take(seen, *s);
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the line limit, the second seeds the cuts.
  static constexpr std::size_t kLimits[] = {8, 64, 1024, pipc::kMaxLineBytes};
  const std::size_t limit = kLimits[data[0] % 4];
  const uint32_t seed = data[1];
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  const Seen cut = run(bytes, limit, seed, false);
  const Seen whole = run(bytes, limit, seed, true);
  const Expected want = expected(bytes, limit);
  if (cut.answers != want.answers || cut.read_error != want.read_error) __builtin_trap();
  if (cut.texts != whole.texts || cut.read_error != whole.read_error) __builtin_trap();
  return 0;
}
