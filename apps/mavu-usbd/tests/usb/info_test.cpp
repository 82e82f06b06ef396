/*
 * Checks the HTTP device list and the rule on who may connect to it. The ask() helper runs
 * info::request on a thread at one end of a socket pair, writes the request at the other end and
 * collects bytes until the stream ends, so an answer is complete only because the serving side
 * closes. The peer test uses real TCP sockets instead, since mac::loopback_peer judges the address
 * of an accepted connection.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mavu_base/log_setup.hpp"
#include "mavu_usbd/info.hpp"
#include "served.hpp"

namespace mavu_usbd::testing {
namespace {

using mavu_testing::usbd::vendor_device;

// One device-list request over a socket pair; the whole answer.
std::string ask(Served& s, const std::string& request, bool close_after = false) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  std::thread t([&, fd = fds[0]] {
    // An exception that leaves a thread's function ends the whole process, so errors stop here and
    // the test judges by the bytes received.
    try {
      info::request(mavu_usbip::conn::Conn::unix_stream(fd), *s.daemon);
    } catch (const mavu_base::Error&) {
    }
  });
  mavu_usbip::conn::Conn c = mavu_usbip::conn::Conn::unix_stream(fds[1]);
  c.write_all(request);
  // Closes just the sending direction: the server sees the end of the request while its answer can
  // still come back.
  if (close_after) c.shutdown(mavu_usbip::conn::Shutdown::Write);
  std::string out;
  uint8_t buf[4096];
  while (std::size_t n = c.read_some(buf)) out.append(reinterpret_cast<char*>(buf), n);
  t.join();
  return out;
}

TEST(Info, DevicesAndNotFound) {
  Served s;
  s.fake->add(vendor_device(1, {2}, false));
  // The accepted forms are loose: a trailing slash, bare line feeds, repeated spaces and a missing
  // version all reach the list.
  for (const char* req : {"GET /devices HTTP/1.0\r\n\r\n", "GET /devices/ HTTP/1.0\n\n", "GET  /devices\r\nHost: x\r\n\r\n"}) {
    std::string a = ask(s, req);
    auto body = a.substr(a.find("\r\n\r\n") + 4);
    EXPECT_EQ(a.substr(0, a.size() - body.size()), info::head_of("200 OK", body.size())) << req;
    // JSON shows the vendor id in decimal: 4617 is 0x1209.
    EXPECT_TRUE(body.starts_with("[{\"busid\":\"1-2\",\"vid\":4617")) << body;
  }
  const std::string not_found =
      "HTTP/1.0 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 21\r\nConnection: close\r\n\r\n"
      "{\"error\":\"not found\"}";
  // The path and method must match exactly apart from that one slash: a query, another method,
  // lower case or a second slash gives 404.
  for (const char* req : {"GET /devices?x HTTP/1.0\r\n\r\n", "POST /devices HTTP/1.0\r\n\r\n", "get /devices\r\n\r\n",
                          "GET /devices//\r\n\r\n"}) {
    EXPECT_EQ(ask(s, req), not_found) << req;
  }
  EXPECT_EQ(ask(s, "", true), not_found);  // an empty request
}

TEST(Info, ASilentClientIsClosedUnanswered) {
  Served s;
  s.ctx.timings.info_read = std::chrono::milliseconds(200);
  s.daemon = mac::start_daemon(s.ctx, s.fake->backend());
  // The blank line that ends the headers is missing, so the server waits for more until the 200 ms
  // run out and closes without an answer.
  EXPECT_EQ(ask(s, "GET /devices HTTP/1.0\r\n"), "");
}

TEST(Info, OnlyLoopbackPeers) {
  mavu_base::log::Capture logs("warn");
  // A dual-stack listener: an IPv4 client shows as ::ffff:127.0.0.1 and is refused.
  int l = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int zero = 0;
  ::setsockopt(l, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  // Zeroed, so the port is 0 and the kernel picks a free one; getsockname reads it back into the
  // same struct for the clients.
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(l, 4);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  // Connects and accepts on one thread. This works because the kernel completes the connection in
  // the listen queue before accept is called.
  auto peer_of = [&](int family) {
    int c = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (family == AF_INET) {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      // The port is already in network byte order and is copied as it is, while the
      // INADDR_LOOPBACK constant needs htonl.
      v4.sin_port = a.sin6_port;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&v4), sizeof v4), 0);
    } else {
      sockaddr_in6 v6{};
      v6.sin6_family = AF_INET6;
      v6.sin6_port = a.sin6_port;
      v6.sin6_addr = in6addr_loopback;
      EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&v6), sizeof v6), 0);
    }
    int fd = ::accept(l, nullptr, nullptr);
    auto p = mac::loopback_peer(fd);
    ::close(fd);
    ::close(c);
    return p;
  };
  EXPECT_FALSE(peer_of(AF_INET));
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].message, "refused non-local peer");
  // The captured field is the JSON form of the value, so the text begins with a quotation mark.
  EXPECT_TRUE(logs.records()[0].field("p")->starts_with("\"[::ffff:127.0.0.1]:"));
  auto v6 = peer_of(AF_INET6);
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->starts_with("[::1]:"));
  ::close(l);
  // A plain IPv4 listener accepts 127.0.0.1.
  int l4 = mac::tcp_listen("127.0.0.1:0");
  sockaddr_in b{};
  len = sizeof b;
  ::getsockname(l4, reinterpret_cast<sockaddr*>(&b), &len);
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&b), sizeof b), 0);
  int fd = ::accept(l4, nullptr, nullptr);
  auto p = mac::loopback_peer(fd);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->starts_with("127.0.0.1:"));
  ::close(fd);
  ::close(c);
  ::close(l4);
}

}  // namespace
}  // namespace mavu_usbd::testing
