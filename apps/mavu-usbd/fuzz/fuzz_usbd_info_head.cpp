// The device-list request head over any bytes: the decision and the answer's head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mavu_usbd/info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  bool yes = mavu_usbd::info::wants_devices(raw);
  if (yes && !raw.starts_with("GET") && raw.find("GET") == std::string_view::npos) std::abort();
  auto head = mavu_usbd::info::head_of(yes ? "200 OK" : "404 Not Found", size);
  if (!head.ends_with("\r\n\r\n")) std::abort();
  return 0;
}
