#pragma once
// A fake UPnP Internet Gateway Device for tests inside a network namespace
// (mavu_testing/netns.hpp): an SSDP responder joined to 239.255.255.250:1900
// on the interface of its address, and an HTTP server on that address with
// the device description and the WANIPConnection actions GetExternalIPAddress,
// AddPortMapping and DeletePortMapping. Answers and faults are scripted; every
// datagram and request received is recorded byte for byte. Plain threads and
// blocking sockets, so it runs in a forked namespace child.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mavu_testing {

class FakeIgd {
 public:
  // How the SSDP answer names the description.
  enum class Location {
    Normal,     // "LOCATION: http://<address>:<port>/rootDesc.xml"
    None,       // no location line at all
    MixedCase,  // "Location : http://..." (letter case, a blank before the colon)
    HostName,   // "LOCATION: http://router.lan:<port>/rootDesc.xml"
    OtherIp,    // the description on `other_ip` instead of the device's address
  };

  // One scripted answer to a request.
  struct Answer {
    enum class Kind {
      Ok,         // the normal answer
      Fault,      // status 500 with a UPnP fault carrying `code`
      Status500,  // status 500 without any errorCode element
      Oversized,  // status 200 with a body of `size` bytes
      Slow,       // the normal answer after `delay`
    };
    Kind kind = Kind::Ok;
    int code = 0;
    std::size_t size = 300 * 1024;
    std::chrono::milliseconds delay{0};
  };

  struct Script {
    std::string address = "192.168.1.1";  // the device: a local address of the namespace
    uint16_t http_port = 5000;
    Location location = Location::Normal;
    std::string other_ip = "192.168.1.99";
    bool answer_ssdp = true;
    // First an answer without a location line, then after `ssdp_gap` the real one.
    bool location_less_answer_first = false;
    std::chrono::milliseconds ssdp_gap{300};
    std::string description;  // empty: WANIPConnection:1 at "/ctl/IPConn"
    std::string external_ip = "203.0.113.7";
    // Per action name ("GetExternalIPAddress", "AddPortMapping",
    // "DeletePortMapping", or "description" for the GET), used in order; Ok after.
    std::map<std::string, std::deque<Answer>> answers;
  };

  // A description listing these (service type, control URL) pairs in order.
  static std::string description_with(const std::vector<std::pair<std::string, std::string>>& services);
  static std::string ssdp_answer(const std::string& location_line);

  // Starts both servers; throws std::runtime_error when a socket cannot be set up.
  explicit FakeIgd(Script script);
  ~FakeIgd();
  FakeIgd(const FakeIgd&) = delete;
  FakeIgd& operator=(const FakeIgd&) = delete;

  std::string location() const;               // the Normal location URL
  std::vector<std::string> ssdp_requests() const;  // datagrams received, in order
  std::vector<std::string> http_requests() const;  // whole requests, in order
  // The SOAP actions received, in order (from the SOAPAction headers).
  std::vector<std::string> actions() const;

 private:
  struct State;
  std::unique_ptr<State> st_;
};

}  // namespace mavu_testing
