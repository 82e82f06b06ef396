// The agent's side of the local control channel: any bytes, split into lines
// (in pieces, as reads deliver them) and read as requests. What reads must
// write back to a line that reads to the same request. The same lines are
// read as events too, for the panel's side.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mavu_proto/ipc.hpp"

namespace {

using namespace mavu_proto::ipc;

void check_line(std::string_view line) {
  try {
    IpcRequest r = read_request(line);
    std::string again = write_request(r);
    again.pop_back();  // the newline
    if (!(read_request(again) == r) || write_request(read_request(again)) != again + "\n") __builtin_trap();
  } catch (const mavu_base::json::ParseError&) {
  }
  try {
    IpcEvent e = read_event(line);
    std::string again = write_event(e);
    again.pop_back();
    if (!(read_event(again) == e)) __builtin_trap();
  } catch (const mavu_base::json::ParseError&) {
  }
}

void drain(LineSplitter& s) {
  while (auto l = s.next())
    if (l->kind == Line::Kind::text) check_line(l->text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the read size; a small line limit reaches the
  // over-long path.
  std::size_t piece = 1 + data[0] % 64;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  LineSplitter s(data[0] & 0x80 ? 4096 : 64);
  for (std::size_t at = 0; at < in.size(); at += piece) {
    s.feed(in.substr(at, piece));
    drain(s);
  }
  if (auto last = s.finish(); last && last->kind == Line::Kind::text) check_line(last->text);
  return 0;
}
