// The system's routes for the HTTPS client.
#include "mavu_net/http.hpp"

namespace mavu_net::http {

Routes Routes::system() {
  Routes r;
  r.raced = [](const std::string&) { return false; };
  r.connect = [](const std::string& host, uint16_t, bool, std::chrono::milliseconds) -> int {
    throw mavu_base::Error(host + ": no raced connect");
  };
  return r;
}

}  // namespace mavu_net::http
