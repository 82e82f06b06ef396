// Peer message decoding: any frame, read as each message family a peer can
// send us, with the tails we look at. Whatever decodes must re-encode to a
// form that decodes to the same encoding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mavu_proto/messages.hpp"
#include "mavu_proto/text_json.hpp"

namespace {
using namespace mavu_proto;

template <class T>
void check(std::span<const uint8_t> body) {
  try {
    auto d = decode_tail<T>(body);
    Bytes once = encode_value(d.msg);
    if (once.size() > body.size() - d.tail.bytes().size()) __builtin_trap();  // never longer than the input
    Bytes twice = encode_value(decode<T>(once));
    if (once != twice) __builtin_trap();
    if (auto meta = d.tail.template get<FileMeta>()) (void)encode_value(*meta);
    if (auto t = d.tail.template get<text::Text>()) {
      (void)text::render(*t, text::Lang::Peer);
      (void)text::to_json_string(*t);
    }
  } catch (const DecodeError&) {
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t len = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  std::span<const uint8_t> body(data + 4, size - 4);
  if (len < body.size()) body = body.first(len);

  check<SessionMsg>(body);
  check<AuthMsg>(body);
  check<StreamOpen>(body);
  check<FileReply>(body);
  check<manage::ManageMsg>(body);
  check<console::ConsoleIn>(body);
  check<usb::UsbPrefetch>(body);
  check<ports::PortOpen>(body);
  check<text::Text>(body);
  try {
    auto d = decode_tail<AuthMsg>(body);
    (void)auth::reconnect_flag(d.tail);
    (void)auth::hello(std::move(d.msg));
  } catch (const DecodeError&) {
  }
  return 0;
}
