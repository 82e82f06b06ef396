// Signalling frames from the server: any text, read strictly. What reads
// must write back to a frame that reads to the same message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mavu_proto/signal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    mavu_proto::ServerMsg m = mavu_proto::read_server_msg(text);
    std::string again = mavu_proto::write_server_msg(m);
    mavu_proto::ServerMsg m2 = mavu_proto::read_server_msg(again);
    if (!(m2 == m) || mavu_proto::write_server_msg(m2) != again) __builtin_trap();
  } catch (const mavu_base::json::ParseError&) {
  }
  return 0;
}
