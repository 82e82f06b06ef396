/*
 * Drives FakeUsbdControl over its Unix socket with a small blocking client and compares the
 * replies with the state the fake records. A client connects, sends a request line, reads one
 * reply line and then keeps its hold by staying connected and sending line feeds. Connections are
 * looked up by index in the order they were made, so the order in which clients are constructed
 * matters.
 */
#include "mavu_testing/fake_usbd_control.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mavu_testing/temp_dir.hpp"

using mavu_testing::FakeUsbdControl;
using End = FakeUsbdControl::End;
using State = FakeUsbdControl::State;

namespace {

class Client {
 public:
  explicit Client(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The struct is zeroed and the last byte is left alone, so the path stays NUL-terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    // A reply that does not come ends a read after 10 seconds instead of hanging the test.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() { close(); }
  // The ASSERT leaves only this function, so the calling test goes on after a failed send.
  // MSG_NOSIGNAL turns a closed peer into an error rather than a SIGPIPE.
  void send(std::string_view s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // Everything up to and with the first line feed, or up to end of file.
  std::string line() {
    std::string out;
    char c;
    // Reading one byte at a time leaves whatever follows the line feed in the socket for at_eof.
    while (::recv(fd_, &c, 1, 0) == 1) {
      out += c;
      if (c == '\n') break;
    }
    return out;
  }
  bool at_eof() {
    char c;
    // Only an orderly close gives 0; a timeout gives -1 and a waiting byte gives 1, and both count
    // as not at the end.
    return ::recv(fd_, &c, 1, 0) == 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the number lets the destructor run after an explicit close without closing a
    // descriptor that has since been reused.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace

TEST(FakeUsbdControl, GrantsUpToTheLimitThenRefusesAndCountsKeepAlives) {
  mavu_testing::TempDir dir;
  FakeUsbdControl fake(dir / "var/run/helper.sock", {.max_holds = 2, .version = "9.8.7"});
  Client a(fake.path()), b(fake.path()), c(fake.path());
  a.send("awdl hold\n");
  EXPECT_EQ(a.line(), "{\"ok\":true,\"version\":\"9.8.7\"}\n");
  b.send("awdl hold\n\n");  // a keep-alive byte right behind the request
  EXPECT_EQ(b.line(), "{\"ok\":true,\"version\":\"9.8.7\"}\n");
  c.send("awdl hold\n");
  EXPECT_EQ(c.line(), "{\"error\":\"too many holders\",\"ok\":false}\n");
  EXPECT_TRUE(c.at_eof());

  a.send("\n");
  a.send("\n\n");
  // One byte and then two make 3. The fake reads them in its own time, so the test waits for the
  // count rather than reading it at once.
  ASSERT_TRUE(fake.wait_for([](const State& s) { return s.connections.size() == 3 && s.connections[0].keep_alive_bytes == 3; }));
  State s = fake.state();
  EXPECT_EQ(s.holds, 2u);
  EXPECT_EQ(s.grants(), 2u);
  EXPECT_EQ(s.refusals(), 1u);
  EXPECT_EQ(s.connections[1].keep_alive_bytes, 1u);
  EXPECT_EQ(s.connections[2].end, End::Refused);
  EXPECT_EQ(s.connections[0].request, "awdl hold");

  // Closing a hold frees its place.
  a.close();
  ASSERT_TRUE(fake.wait_for([](const State& s) { return s.connections[0].end == End::Eof && s.holds == 1; }));
  Client d(fake.path());
  d.send("awdl hold\n");
  EXPECT_EQ(d.line(), "{\"ok\":true,\"version\":\"9.8.7\"}\n");
}

TEST(FakeUsbdControl, SilenceReleasesAHoldAndUnknownRequestsAreRefused) {
  mavu_testing::TempDir dir;
  FakeUsbdControl fake(dir / "h.sock", {.silence = std::chrono::milliseconds(150),
                                        .request_wait = std::chrono::milliseconds(150)});
  Client quiet(fake.path());
  quiet.send("awdl hold\n");
  EXPECT_EQ(quiet.line(), "{\"ok\":true,\"version\":\"1.0.0\"}\n");
  EXPECT_TRUE(quiet.at_eof());  // the fake closes it after the silence
  // Read without waiting, so the fake must have recorded the end before the client saw the
  // connection close.
  EXPECT_EQ(fake.state().connections[0].end, End::Silence);
  EXPECT_EQ(fake.state().holds, 0u);

  Client other(fake.path());
  other.send("status\n");
  EXPECT_EQ(other.line(), "{\"error\":\"unknown request\",\"ok\":false}\n");

  // Sends nothing at all, so it is request_wait that runs out here and not silence, which applies
  // to a granted hold.
  Client mute(fake.path());
  EXPECT_TRUE(mute.at_eof());
  ASSERT_TRUE(fake.wait_for([](const State& s) { return s.connections.size() == 3 && s.connections[2].end == End::NoRequest; }));
  EXPECT_EQ(fake.state().connections[1].end, End::BadRequest);
}
