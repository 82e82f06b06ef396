// SSDP answers: any bytes. A location that is found must be valid UTF-8 on
// one line, and an answer made of that location alone must give it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mavu_base/utf8.hpp"
#include "mavu_net/portmap_wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mavu_net::portmap;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto location = ssdp_location(text);
  if (!location) return 0;
  if (!mavu_base::utf8::valid(*location) || location->find('\n') != std::string::npos) std::abort();
  auto again = ssdp_location("HTTP/1.1 200 OK\r\nLOCATION: " + *location + "\r\n\r\n");
  if (!again || *again != *location) std::abort();
  (void)absolute_control_url(*location, "/ctl/IPConn");
  return 0;
}
