/*
 * Plays an internet gateway device on one local address, with one thread answering SSDP searches
 * and another serving the description and SOAP actions over HTTP. A script decides what both of
 * them answer. The constructor has all sockets bound and listening before it starts the threads,
 * so a client can connect as soon as it returns. Both threads record what they receive under one
 * mutex, and the accessors return copies. Shutdown writes one byte to a pipe that both threads
 * watch and then joins them.
 */
#include "mavu_testing/fake_igd.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace mavu_testing {
namespace {

// Call it straight after the failing call, since the message is taken from errno.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::system_category().message(errno));
}

// Accepts only a numeric IPv4 address; a host name makes it throw.
sockaddr_in v4(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) throw std::runtime_error("not an IPv4 address: " + ip);
  return a;
}

int udp_socket() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  return fd;
}

// send may take only part of the data, so it loops from the new offset. MSG_NOSIGNAL turns a
// closed connection into an error return, where SIGPIPE would otherwise end the test process.
void send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away
    off += static_cast<std::size_t>(n);
  }
}

// The inner text is inserted as it stands, so it must already be well-formed XML.
std::string envelope(const std::string& inner) {
  return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
         inner + "</s:Body></s:Envelope>\r\n";
}

// "Connection: close" matches http_loop(), which closes the connection after a single answer.
std::string http_answer(int status, const std::string& body) {
  std::string reason = status == 200 ? "OK" : "Internal Server Error";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

struct FakeIgd::State {
  // Its answers queues shrink as they are used and need mu; the rest stays fixed once the threads
  // run.
  Script script;
  int ssdp_fd = -1;   // joined to the group on the device's interface
  int reply_fd = -1;  // bound to the device's address
  int http_fd = -1;
  // The byte written at shutdown is never read, so the pipe stays readable and wakes both threads.
  int stop[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::vector<std::string> ssdp_requests;  // guarded by mu
  std::vector<std::string> http_requests;  // guarded by mu
  std::vector<std::string> actions;        // guarded by mu
  std::thread ssdp_thread, http_thread;

  // Waits for `fd` to be readable; false when stopping.
  bool wait_readable(int fd, int timeout_ms = -1) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
    for (;;) {
      int rc = ::poll(p, 2, timeout_ms);
      if (rc < 0 && errno == EINTR) continue;
      // Stopping wins over waiting data. A timeout or a poll error also gives false, which
      // read_request() takes as the end of the request.
      if (rc <= 0 || (p[1].revents & POLLIN)) return false;
      return true;
    }
  }
  // Sleeps unless stopped first.
  void pause(std::chrono::milliseconds d) {
    // Polling only the stop pipe makes a sleep that shutdown can cut short. It doesn't tell the
    // caller which happened, so callers check `stopping` afterwards.
    pollfd p{stop[0], POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(d.count()));
  }

  std::string location_url(const std::string& host) const {
    return "http://" + host + ":" + std::to_string(script.http_port) + "/rootDesc.xml";
  }
  std::string location_line() const {
    switch (script.location) {
      case Location::Normal: return "LOCATION: " + location_url(script.address);
      // The empty text makes ssdp_answer() leave the header out altogether.
      case Location::None: return "";
      // Differs from the normal line in letter case and also in the space before the colon.
      case Location::MixedCase: return "Location : " + location_url(script.address);
      case Location::HostName: return "LOCATION: " + location_url("router.lan");
      case Location::OtherIp: return "LOCATION: " + location_url(script.other_ip);
    }
    return "";
  }

  void ssdp_loop() {
    char buf[2048];
    while (wait_readable(ssdp_fd)) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(ssdp_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      {
        std::lock_guard lk(mu);
        // Recorded before the script is consulted, so a test sees the search even when no answer
        // is sent. The datagram's text isn't examined.
        ssdp_requests.emplace_back(buf, static_cast<std::size_t>(n));
      }
      if (!script.answer_ssdp) continue;
      // Sent from reply_fd so that the source is the device's own address; ssdp_fd is bound to the
      // multicast group.
      auto reply = [&](const std::string& text) {
        ::sendto(reply_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      };
      if (script.location_less_answer_first) {
        reply(ssdp_answer(""));
        pause(script.ssdp_gap);
        // The pause may have ended because of shutdown, in which case the second answer is
        // dropped.
        if (stopping) return;
      }
      reply(ssdp_answer(location_line()));
    }
  }

  // Hands out the scripted answers for a key in order, each one once. With two queued, the third
  // request gets a default Answer, as does a key that was never scripted.
  Answer next_answer(const std::string& key) {
    std::lock_guard lk(mu);
    auto it = script.answers.find(key);
    if (it == script.answers.end() || it->second.empty()) return {};
    Answer a = it->second.front();
    it->second.pop_front();
    return a;
  }

  // Builds the successful body. An action without special handling gets an empty element named
  // after it, so AddPortMapping yields AddPortMappingResponse.
  std::string normal_body(const std::string& action) const {
    if (action == "description")
      return script.description.empty()
                 ? description_with({{"urn:schemas-upnp-org:service:WANIPConnection:1", "/ctl/IPConn"}})
                 : script.description;
    const std::string ns = "urn:schemas-upnp-org:service:WANIPConnection:1";
    if (action == "GetExternalIPAddress")
      return envelope("<u:GetExternalIPAddressResponse xmlns:u=\"" + ns + "\"><NewExternalIPAddress>" +
                      script.external_ip + "</NewExternalIPAddress></u:GetExternalIPAddressResponse>");
    return envelope("<u:" + action + "Response xmlns:u=\"" + ns + "\"></u:" + action + "Response>");
  }

  // Reads one request: the head, then Content-Length bytes of body.
  std::string read_request(int fd) {
    std::string req;
    char buf[4096];
    // npos is the largest size, so the loop keeps reading until the end of the head is found and
    // the real total is known.
    std::size_t want = std::string::npos;
    while (req.size() < want) {
      // Five seconds of silence or a shutdown ends the read, and whatever has arrived is returned,
      // possibly incomplete.
      if (!wait_readable(fd, 5000)) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
      std::size_t blank = req.find("\r\n\r\n");
      if (want == std::string::npos && blank != std::string::npos) {
        std::size_t length = 0;
        std::size_t at = req.find("Content-Length: ");
        // A match after the blank line belongs to the body and is ignored; without the header the
        // length stays 0. stoul stops at the line's end.
        if (at != std::string::npos && at < blank) length = std::stoul(req.substr(at + 16));
        // With the blank line at offset 100 and a length of 20, reading goes on until 100 + 4 + 20
        // = 124 bytes are in.
        want = blank + 4 + length;
      }
    }
    return req;
  }

  void serve(int fd) {
    std::string req = read_request(fd);
    std::string action;
    // A GET counts as a description fetch whatever its path. Otherwise the action is the text
    // between '#' and the next quote, so "urn:x:1#AddPortMapping" gives AddPortMapping.
    if (req.starts_with("GET ")) {
      action = "description";
    } else {
      std::size_t at = req.find("SOAPAction: ");
      if (at != std::string::npos) {
        std::size_t hash = req.find('#', at);
        std::size_t quote = hash == std::string::npos ? hash : req.find('"', hash);
        if (quote != std::string::npos) action = req.substr(hash + 1, quote - hash - 1);
      }
    }
    {
      // Recorded before the answer is sent, so a client that has its answer can already find its
      // request in the log. The block must end before next_answer(), which locks the same mutex.
      std::lock_guard lk(mu);
      http_requests.push_back(req);
      // A request without a readable SOAPAction is logged here as an empty string.
      if (action != "description") actions.push_back(action);
    }
    Answer a = next_answer(action);
    switch (a.kind) {
      case Answer::Kind::Ok: send_all(fd, http_answer(200, normal_body(action))); break;
      case Answer::Kind::Fault:
        send_all(fd, http_answer(500, envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError"
                                               "</faultstring><detail><UPnPError xmlns=\"urn:schemas-upnp-org:"
                                               "control-1-0\"><errorCode>" +
                                               std::to_string(a.code) +
                                               "</errorCode><errorDescription>fault</errorDescription>"
                                               "</UPnPError></detail></s:Fault>")));
        break;
      case Answer::Kind::Status500:
        send_all(fd, http_answer(500, envelope("<s:Fault><faultcode>s:Server</faultcode></s:Fault>")));
        break;
      // The body is a.size bytes of filler, and Content-Length states that true size.
      case Answer::Kind::Oversized: send_all(fd, http_answer(200, std::string(a.size, 'x'))); break;
      case Answer::Kind::Slow:
        // Waits on the stop pipe, so a long delay doesn't hold up the destructor. On shutdown the
        // connection closes unanswered.
        pause(a.delay);
        if (!stopping) send_all(fd, http_answer(200, normal_body(action)));
        break;
    }
  }

  void http_loop() {
    while (wait_readable(http_fd)) {
      int fd = ::accept4(http_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Served on the accepting thread, one connection at a time. A slow answer therefore delays
      // later clients, which wait in the listen backlog.
      serve(fd);
      ::close(fd);
    }
  }
};

std::string FakeIgd::description_with(const std::vector<std::pair<std::string, std::string>>& services) {
  std::string d =
      "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><deviceType>urn:schemas-"
      "upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList><device><deviceType>urn:schemas-upnp-org:"
      "device:WANConnectionDevice:1</deviceType><serviceList>";
  // Services appear in the order given, and their type and URL are inserted without escaping.
  for (const auto& [type, url] : services)
    d += "<service><serviceType>" + type + "</serviceType><serviceId>urn:upnp-org:serviceId:X</serviceId>"
         "<controlURL>" + url + "</controlURL><eventSubURL>/evt</eventSubURL><SCPDURL>/scpd.xml</SCPDURL></service>";
  d += "</serviceList></device></deviceList></device></root>\r\n";
  return d;
}

std::string FakeIgd::ssdp_answer(const std::string& location_line) {
  std::string a = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: urn:schemas-upnp-org:device:"
                  "InternetGatewayDevice:1\r\nUSN: uuid:fake::urn:schemas-upnp-org:device:InternetGatewayDevice:1"
                  "\r\nEXT:\r\nSERVER: Fake/1.0 UPnP/1.1 FakeIGD/1.0\r\n";
  if (!location_line.empty()) a += location_line + "\r\n";
  // The blank line ends the head, whether or not a location was added.
  return a + "\r\n";
}

FakeIgd::FakeIgd(Script script) : st_(std::make_unique<State>()) {
  State& s = *st_;
  s.script = std::move(script);
  // The destructor doesn't run when the constructor throws, so a failed setup must close its own
  // descriptors. Those not yet opened are still -1 and are skipped.
  auto cleanup = [&s] {
    for (int fd : {s.ssdp_fd, s.reply_fd, s.http_fd, s.stop[0], s.stop[1]})
      if (fd >= 0) ::close(fd);
  };
  try {
    if (::pipe2(s.stop, O_CLOEXEC) != 0) fail("pipe");
    // Must be an address of this machine: the multicast membership selects its interface by it,
    // and two sockets bind to it.
    const sockaddr_in device = v4(s.script.address, 0);
    int one = 1, zero = 0;

    s.ssdp_fd = udp_socket();
    ::setsockopt(s.ssdp_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Only the datagrams of the group joined here, on this device's interface.
    if (::setsockopt(s.ssdp_fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero) != 0) fail("IP_MULTICAST_ALL");
    // Binding to the group address keeps out datagrams sent directly to the host's port 1900.
    sockaddr_in group = v4("239.255.255.250", 1900);
    if (::bind(s.ssdp_fd, reinterpret_cast<sockaddr*>(&group), sizeof group) != 0) fail("bind 239.255.255.250:1900");
    ip_mreq mreq{};
    mreq.imr_multiaddr = group.sin_addr;
    mreq.imr_interface = device.sin_addr;
    if (::setsockopt(s.ssdp_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) fail("IP_ADD_MEMBERSHIP");

    s.reply_fd = udp_socket();
    if (::bind(s.reply_fd, reinterpret_cast<const sockaddr*>(&device), sizeof device) != 0)
      fail("bind " + s.script.address);

    s.http_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.http_fd < 0) fail("socket");
    ::setsockopt(s.http_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // location_url() announces the script's port as it stands, so the script must name a real
    // port; 0 would be advertised as 0.
    sockaddr_in http = v4(s.script.address, s.script.http_port);
    if (::bind(s.http_fd, reinterpret_cast<sockaddr*>(&http), sizeof http) != 0)
      fail("bind " + s.script.address + ":" + std::to_string(s.script.http_port));
    if (::listen(s.http_fd, 16) != 0) fail("listen");
  } catch (...) {
    cleanup();
    throw;
  }
  // Started last, because both loops use the descriptors straight away. They hold a reference to
  // the State on the heap, which lives until the destructor has joined them.
  s.ssdp_thread = std::thread([&s] { s.ssdp_loop(); });
  s.http_thread = std::thread([&s] { s.http_loop(); });
}

FakeIgd::~FakeIgd() {
  State& s = *st_;
  // Set before the byte is written, so a thread woken from pause() already sees it.
  s.stopping = true;
  char b = 1;
  (void)!::write(s.stop[1], &b, 1);
  // Joined before the descriptors are closed, so neither thread can use a number that has been
  // closed or given out again.
  s.ssdp_thread.join();
  s.http_thread.join();
  for (int fd : {s.ssdp_fd, s.reply_fd, s.http_fd, s.stop[0], s.stop[1]})
    if (fd >= 0) ::close(fd);
}

std::string FakeIgd::location() const { return st_->location_url(st_->script.address); }

// Returns a copy made under the lock, because the SSDP thread may append at the same moment.
std::vector<std::string> FakeIgd::ssdp_requests() const {
  std::lock_guard lk(st_->mu);
  return st_->ssdp_requests;
}

std::vector<std::string> FakeIgd::http_requests() const {
  std::lock_guard lk(st_->mu);
  return st_->http_requests;
}

std::vector<std::string> FakeIgd::actions() const {
  std::lock_guard lk(st_->mu);
  return st_->actions;
}

}  // namespace mavu_testing
