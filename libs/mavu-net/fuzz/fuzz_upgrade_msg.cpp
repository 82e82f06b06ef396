// The upgrade stream's message decoder on any frame body: it refuses or
// yields a message whose encoding decodes to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mavu_net/upgrade_msg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(data, data + size);
  try {
    auto m = mavu_net::upgrade::decode_msg(buf);
    auto again = mavu_net::upgrade::decode_msg(mavu_net::upgrade::encode_msg(m));
    if (!(again == m)) std::abort();
  } catch (const mavu_proto::DecodeError&) {
  }
  return 0;
}
