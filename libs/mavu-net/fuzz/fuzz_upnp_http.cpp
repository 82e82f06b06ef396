// HTTP answers of UPnP devices and the XML elements read from their bodies
// (descriptions, SOAP answers and faults): any bytes. The split must be
// stable: an answer rebuilt from its status and body splits the same way; an
// element's text put back into an element of its own reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mavu_base/utf8.hpp"
#include "mavu_net/portmap_wire.hpp"

namespace {

void check_element(std::string_view body, std::string_view name) {
  auto text = mavu_net::portmap::tag_text(body, name);
  if (!text) return;
  std::string again = "<u:" + std::string(name) + ">" + *text + "</u:" + std::string(name) + ">";
  auto back = mavu_net::portmap::tag_text(again, name);
  if (!back || *back != *text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mavu_net::portmap;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  HttpAnswer answer = http_answer(raw);
  if (!mavu_base::utf8::valid(answer.body) || !mavu_base::utf8::valid(answer.status) ||
      answer.status.find_first_of(" \t\r\n") != std::string::npos)
    std::abort();
  if (!answer.status.empty()) {
    HttpAnswer again = http_answer("HTTP/1.1 " + answer.status + " OK\r\n\r\n" + answer.body);
    if (!(again == answer)) std::abort();
  }
  check_element(answer.body, "errorCode");
  check_element(answer.body, "NewExternalIPAddress");
  if (auto control = pick_service(answer.body)) {
    (void)absolute_control_url("http://192.168.1.1:5000/rootDesc.xml", control->control_url);
  }
  return 0;
}
