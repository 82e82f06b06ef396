// The control socket's request line: splitting and the log filter check over any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mavu_usbd/helper.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto [cmd, arg] = mavu_usbd::helper::split_request(raw);
  if (cmd.find(' ') != std::string::npos) std::abort();
  if (mavu_usbd::helper::valid_filter(arg) && arg.find(' ') != std::string::npos) std::abort();
  (void)mavu_usbd::helper::parse_version(raw);
  return 0;
}
