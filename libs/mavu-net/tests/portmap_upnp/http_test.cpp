// The HTTP exchange of the UPnP route against a scripted server on loopback:
// how answers are split and judged, and the cap on their size.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_net/portmap_upnp.hpp"
#include "mavu_testing/eventually.hpp"

namespace pm = mavu_net::portmap;
namespace rt = mavu_rt;

namespace {

// A TCP listener on an ephemeral loopback port.
int listen_loopback(int backlog, uint16_t& port) {
  // Socket, bind and listen failures are not returned: bind and listen report theirs through
  // EXPECT, so the test goes on and fails. The caller owns the returned descriptor and has to
  // close it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is still zero here, which tells the kernel to pick a free port. getsockname then
  // reads the choice back, and ntohs turns it from network order into the number used in URLs.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(fd, backlog), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Accepts one connection, reads the request head and body, sends `answer`
// and closes.
class OneShotServer {
 public:
  // The socket is already listening when the thread starts, so port_ is set and a client may
  // connect as soon as the constructor returns, even before the thread reaches accept; the
  // connection waits in the backlog.
  explicit OneShotServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = listen_loopback(4, port_);
    thread_ = std::thread([this] { serve(); });
  }
  // On Linux, shutting down a listening socket wakes a poll that waits on it, so a test that never
  // connects does not sit out the ten seconds. The join has to come before close, or the thread
  // could still be using a descriptor number that was already handed out again.
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
  std::string request() {
    // Joining waits until the exchange is over and makes the thread's writes to request_ visible
    // here. Called before a client has connected, this blocks until one does or the poll times
    // out.
    thread_.join();
    // The destructor joins thread_ without checking, and joining a thread twice throws. An empty
    // thread in its place keeps that join valid, and lets request() be called again.
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    // npos is the largest size, so the loop keeps reading until the head is complete and the real
    // length is known.
    std::size_t want = std::string::npos;
    while (request_.size() < want) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request_.append(buf, static_cast<std::size_t>(n));
      std::size_t blank = request_.find("\r\n\r\n");
      if (want == std::string::npos && blank != std::string::npos) {
        // The client sends Content-Length even with an empty body, and this parsing relies on it.
        // The header name with its colon and blank is 16 characters long. With the blank line at
        // offset 80 and a length of 5, want becomes 80 + 4 + 5 = 89 bytes.
        std::size_t at = request_.find("Content-Length: ");
        want = blank + 4 + std::stoul(request_.substr(at + 16));
      }
    }
    std::size_t off = 0;
    while (off < answer_.size()) {
      // send may take just part of a large answer, so the rest is offered again from off. A client
      // that hangs up early, as one may at the size cap, makes send fail; MSG_NOSIGNAL turns that
      // into an error return where SIGPIPE would end the test process.
      ssize_t n = ::send(c, answer_.data() + off, answer_.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(c);
  }

  std::string answer_;
  // Filled by the server thread without a lock, so it may be read elsewhere only after a join, as
  // request() does.
  std::string request_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Runs one GET against a fresh server and folds the outcome into one string. The brackets keep a
// successful empty body, "[]", apart from an error, and show blanks at either end of a body.
std::string exchange(rt::Runtime& runtime, const std::string& answer) {
  OneShotServer server(answer);
  try {
    return "[" + runtime.block_on(pm::http(server.url(), "GET", {}, "")) + "]";
  } catch (const mavu_base::Error& e) {
    return "error: " + e.to_string();
  }
}

// An answer of exactly `total` bytes with status 200.
std::string sized(std::size_t total) {
  // The head is 19 bytes, so the body gets total - 19 letters. total must be at least 19, because
  // the subtraction is unsigned and would wrap. The cap therefore counts the head too: at 262144
  // bytes the body is 262125 long.
  std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  return head + std::string(total - head.size(), 'a');
}

TEST(UpnpHttp, AnswersSplitAtTheFirstBlankLineAndJudgedByTheirStatusWord) {
  rt::Runtime runtime({.threads = 2});
  struct Case {
    const char* what;
    std::string answer;
    std::string expected;
  };
  // The second word of the status line decides: "200" gives the body, anything else an error
  // naming that word and the errorCode if there is one. An empty answer has no such word, hence
  // "HTTP : " with nothing between. The last two rows sit on either side of the size cap.
  const Case cases[] = {
      {"200", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody", "[body]"},
      {"no length check", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nlonger than said", "[longer than said]"},
      {"no chunked decoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n",
       "[4\r\nbody\r\n0\r\n\r\n]"},
      {"no blank line: empty body", "HTTP/1.1 200 OK\r\nServer: x", "[]"},
      {"blank lines later belong to the body", "HTTP/1.1 200 OK\r\n\r\na\r\n\r\nb", "[a\r\n\r\nb]"},
      {"invalid UTF-8 replaced", "HTTP/1.1 200 OK\r\n\r\na\xff" "b", "[a\xEF\xBF\xBD" "b]"},
      {"closed without an answer", "", "error: HTTP : "},
      {"status with its errorCode", "HTTP/1.1 500 Internal Server Error\r\n\r\n<s:Fault><UPnPError>"
                                    "<errorCode> 725 </errorCode></UPnPError></s:Fault>",
       "error: HTTP 500: 725"},
      {"status without errorCode", "HTTP/1.1 404 Not Found\r\n\r\nnothing here", "error: HTTP 404: "},
      {"status 200 in another word", "HTTP/1.1 OK 200\r\n\r\nx", "error: HTTP OK: "},
      {"an answer of exactly 256 KiB", sized(262144), "[" + std::string(262144 - 19, 'a') + "]"},
      {"one byte more", sized(262145), "error: HTTP answer longer than 262144 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got = exchange(runtime, c.answer);
    // EXPECT_EQ would print both strings on a mismatch, which is a quarter of a megabyte each for
    // the capped answer. For two long strings a plain comparison is made and just the size is
    // shown.
    if (got.size() > 200 && c.expected.size() > 200) {
      EXPECT_TRUE(got == c.expected) << got.size() << " bytes";
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(UpnpHttp, SoapPostsTheEnvelopeWithItsHeaders) {
  rt::Runtime runtime({.threads = 1});
  OneShotServer server("HTTP/1.1 200 OK\r\n\r\nok");
  const std::string svc = "urn:schemas-upnp-org:service:WANIPConnection:2";
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string url = "http://" + host + "/ctl";
  EXPECT_EQ(runtime.block_on(pm::soap(url, svc, "DeletePortMapping", pm::delete_port_mapping_args(41000))), "ok");
  // The expected body comes from the same soap_envelope the client side offers, so this test pins
  // the head, the header order and the length, while the wording of the envelope is pinned in the
  // IGD tests.
  std::string body = pm::soap_envelope(svc, "DeletePortMapping", pm::delete_port_mapping_args(41000));
  // request() waits for the server thread, so the whole request is in before it is compared.
  EXPECT_EQ(server.request(), "POST /ctl HTTP/1.1\r\nHost: " + host +
                                  "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + svc +
                                  "#DeletePortMapping\"\r\n\r\n" + body);
}

TEST(UpnpHttp, AClosedPortIsAnErrorNamingTheAddress) {
  rt::Runtime runtime({.threads = 1});
  // A port bound but not listening: the connection is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The descriptor stays open until after the attempt. Closing it earlier would free the port, and
  // another process could start listening there.
  const uint16_t port = ntohs(a.sin_port);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  try {
    runtime.block_on(pm::http(url, "GET", {}, ""));
    FAIL() << "connected";
  } catch (const mavu_base::Error& e) {
    EXPECT_EQ(e.to_string(), "connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  }
  ::close(fd);
}

// Accepts every connection and reads its request; answers the n-th with
// the n-th scripted answer, or keeps it open without answering (nullopt, and
// every connection past the script).
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::optional<std::string>> answers) : answers_(std::move(answers)) {
    fd_ = listen_loopback(8, port_);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread looks at stop_ at least every 10 ms while it waits for connections. held_fds_ has
  // no lock, so it may be walked here only once the thread has been joined.
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    for (int c : held_fds_) ::close(c);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> requests() const {
    // Returns a copy made under the lock, since the server thread may append while the test is
    // reading.
    std::lock_guard lk(mu_);
    return requests_;
  }
  // Connections read to the end of their request and left unanswered.
  int held() const { return held_.load(); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout bounds how long a set stop_ goes unnoticed between connections.
      if (::poll(&p, 1, 10) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      std::size_t want = std::string::npos;
      while (request.size() < want) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
        std::size_t blank = request.find("\r\n\r\n");
        if (want == std::string::npos && blank != std::string::npos) {
          std::size_t at = request.find("Content-Length: ");
          // As in OneShotServer: head, the four bytes of the blank line, then the announced body
          // length.
          want = blank + 4 + std::stoul(request.substr(at + 16));
        }
      }
      std::size_t n;
      {
        std::lock_guard lk(mu_);
        // The position in requests_ is also the index into the script, so both count connections
        // in the order they were accepted. The request is stored before the answer goes out, so a
        // client that has its answer will find its request in requests().
        n = requests_.size();
        requests_.push_back(request);
      }
      if (n < answers_.size() && answers_[n]) {
        const std::string& answer = *answers_[n];
        ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
      } else {
        // The descriptor is kept so that the client sees an open, silent connection; closing it
        // would end the read at once where a timeout is wanted.
        held_fds_.push_back(c);
        // Raised last, so a test that sees held() grow can rely on the request being recorded
        // already.
        ++held_;
      }
    }
  }

  std::vector<std::optional<std::string>> answers_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;  // guarded by mu_
  std::vector<int> held_fds_;          // the server thread's
  std::atomic<int> held_{0};
  std::atomic<bool> stop_{false};
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// The description holds "7250" whatever the code is. A client that searched the whole body for
// "725" would take fault(402) for a 725.
std::string fault(int code) {
  return "HTTP/1.1 500 Internal Server Error\r\n\r\n<s:Envelope><s:Body><s:Fault><detail><UPnPError>"
         "<errorCode>" +
         std::to_string(code) + "</errorCode><errorDescription>fault 7250</errorDescription></UPnPError>"
         "</detail></s:Fault></s:Body></s:Envelope>";
}

// Only a fault whose errorCode is 725 asks again for a permanent lease: not a
// failure whose text holds "725" elsewhere (the control URL in a timeout,
// another code, the fault's description).
TEST(UpnpAdd, OnlyTheFaultCode725AsksForAPermanentLease) {
  const std::string ok = "HTTP/1.1 200 OK\r\n\r\n<s:Envelope/>";
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> answers;
    std::string expected;  // {outcome} {leases asked}
  };
  const Case cases[] = {
      {"no answer from a control URL holding 7250", {}, "error: read answer of {url}: timed out 1800"},
      {"fault 402 described with 7250", {fault(402)}, "error: HTTP 500: 402 1800"},
      {"fault 7250", {fault(7250)}, "error: HTTP 500: 7250 1800"},
      {"fault 725", {fault(725), ok}, "lease=0 1800,0"},
      {"fault 725, then no answer", {fault(725)}, "error: read answer of {url}: timed out 1800,0"},
  };
  pm::UpnpTimings timings;
  // A known read limit lets the loop below move the clock by exactly that much. The five seconds
  // pass on the manual clock, not in real time.
  timings.read = std::chrono::seconds(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The runtime shares this clock, so its timers move when the test advances it.
    auto clock = std::make_shared<mavu_base::ManualClock>();
    rt::Runtime runtime({.threads = 2, .clock = clock});
    ScriptedServer server(c.answers);
    // The path puts "7250" into the URL, and so into the text of a read timeout, which names the
    // URL.
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/ctl/7250";
    auto task = runtime.spawn(pm::upnp_add(url, "urn:schemas-upnp-org:service:WANIPConnection:1", {192, 168, 1, 20},
                                           40000, 40000, std::chrono::seconds(1800), timings));
    // Each request left unanswered runs into the read limit once its timer waits.
    for (int timed_out = 0;;) {
      // Both conditions matter before the clock moves. held() > timed_out means a request not yet
      // accounted for is waiting, and watchers() > 0 means a timer is already set. Advancing
      // before the timer exists would be lost on it, and it would then wait for time that no one
      // adds. In the last case the first request is answered, the second is held, held() is 1
      // against 0, and one advance ends the task.
      ASSERT_TRUE(mavu_testing::eventually(
          [&] { return task.is_finished() || (server.held() > timed_out && clock->watchers() > 0); }));
      if (task.is_finished()) break;
      ++timed_out;
      clock->advance(timings.read);
    }
    std::string got;
    try {
      got = "lease=" + std::to_string(task.result().count());
    } catch (const mavu_base::Error& e) {
      got = "error: " + e.to_string();
    }
    std::string leases;
    for (const std::string& r : server.requests()) {
      // The tag is 18 characters long, so at points to the first digit, and the value runs to the
      // next '<'. Two requests give "1800,0", which shows both the number of attempts and their
      // order.
      const std::size_t at = r.find("<NewLeaseDuration>") + 18;
      leases += (leases.empty() ? "" : ",") + r.substr(at, r.find('<', at) - at);
    }
    std::string expected = c.expected;
    // The port is known only at run time, so the table holds the five-character mark {url} and the
    // real URL is put in here.
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    EXPECT_EQ(got + " " + leases, expected);
  }
}

}  // namespace
