// A proxy's reply read byte by byte: the header ends at the blank line or is
// refused past 8192 bytes, and its check passes or fails with a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mavu_net/route_wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using mavu_net::route::ProxyHeader;
  ProxyHeader header;
  auto status = ProxyHeader::Status::more;
  for (size_t i = 0; i < size && status == ProxyHeader::Status::more; ++i)
    status = header.push(static_cast<char>(data[i]));
  if (header.bytes().size() > ProxyHeader::max_len + 1) std::abort();
  try {
    mavu_net::route::connect_reply(header.bytes());
  } catch (const mavu_net::route::IoError& e) {
    if (e.kind() != mavu_net::route::IoKind::connection_refused) std::abort();
    if (std::string_view(e.what()).substr(0, 12) != "proxy said: ") std::abort();
  }
  return 0;
}
