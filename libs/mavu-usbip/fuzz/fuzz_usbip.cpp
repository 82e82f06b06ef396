// The USB/IP server's reading side over any bytes: the operation header, an
// import body, then request-phase messages until the input ends. Every
// message read must encode and read back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mavu_usbip/usbip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mavu_usbip;
  auto c = conn::Conn::memory(std::vector<uint8_t>(data, data + size));
  try {
    OpHeader op = OpHeader::read(c);
    if (op.code == OP_REQ_IMPORT) (void)read_import_body(c);
    for (;;) {
      Pdu p = Pdu::read(c, [](uint32_t seq) { return seq % 2 == 1; });
      Bytes wire = p.encode();
      auto again_conn = conn::Conn::memory(wire);
      const bool data_follows = std::holds_alternative<RetSubmit>(p.msg) && p.header().seqnum % 2 == 1;
      Pdu again = Pdu::read(again_conn, [&](uint32_t) { return data_follows; });
      if (!std::holds_alternative<RetSubmit>(p.msg) || data_follows) {
        if (!(again == p)) std::abort();
      }
      (void)p.debug();
    }
  } catch (const IoError&) {
  }
  return 0;
}
