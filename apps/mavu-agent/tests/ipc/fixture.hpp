#pragma once
// An agent state on a manual clock and its own data folder, a runtime, and
// the far end of a control connection as a blocking socket the test reads
// and writes itself.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mavu_agent/ipc.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_i18n/i18n.hpp"
#include "mavu_proto/ipc.hpp"
#include "state/fixture.hpp"

namespace ipc_test {

namespace ipc = mavu_agent::ipc;
namespace pipc = mavu_proto::ipc;
namespace ev = mavu_proto::ipc::event;
namespace rt = mavu_rt;
using namespace state_test;

// The client's end: blocking, every read bounded by a 10 s poll.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  Peer(Peer&& o) noexcept : fd_(std::exchange(o.fd_, -1)), buf_(std::move(o.buf_)) {}
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << "send failed";
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void request(const pipc::IpcRequest& r) { send(pipc::write_request(r)); }
  void shut_write() { ::shutdown(fd_, SHUT_WR); }
  // The next line without its "\n"; nullopt at end of input (or after 10 s).
  std::optional<std::string> line() {
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      if (!fill()) return std::nullopt;
    }
  }
  // The next event, failing the test when none comes.
  pipc::IpcEvent event() {
    auto l = line();
    if (!l) {
      ADD_FAILURE() << "no answer";
      return ev::Error{"<none>"};
    }
    return pipc::read_event(*l);
  }
  // True when the other end has closed with nothing more to read.
  bool at_end() { return buf_.empty() && !fill(); }
  // Nothing arrives within `ms`.
  bool quiet(int ms = 100) {
    if (!buf_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
  }

 private:
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) return false;
    char b[4096];
    ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) return false;
    buf_.append(b, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
};

struct IpcFixture : StateFixture {
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .clock = clock}};
  std::shared_ptr<st::AgentState> st;
  ipc::Hooks hooks;

  IpcFixture() {
    env_vars["MAVU_AGENT_DATA"] = dir.path().string();
    mavu_i18n::set_locale("en");
    st = make();
  }
  ~IpcFixture() override { mavu_i18n::set_locale("en"); }

  mavu_base::Env env() { return mavu_base::Env::table(env_vars); }
  Config saved() { return Config::load(env()); }

  // A connection served by `handle` on the runtime; the task's handle is
  // joined with `result`.
  struct Conn {
    Peer peer;
    rt::JoinHandle<void> task;
  };
  Conn connect(std::shared_ptr<st::AgentState> state = nullptr) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto task = runtime.spawn(ipc::handle(sv[0], state ? state : st, hooks));
    return Conn{Peer(sv[1]), std::move(task)};
  }
  // The task's outcome: "" on success, else the error it ended with.
  std::string result(rt::JoinHandle<void>& task) {
    auto join = [](rt::JoinHandle<void>& t) -> rt::awaitable<std::string> {
      try {
        co_await t.join();
      } catch (const std::exception& e) {
        co_return std::string(e.what());
      }
      co_return std::string();
    };
    return runtime.block_on(join(task));
  }
  // One request, one answer.
  pipc::IpcEvent ask(Conn& c, const pipc::IpcRequest& r) {
    c.peer.request(r);
    return c.peer.event();
  }
};

inline std::string tr(std::string_view key) { return mavu_i18n::tr(key); }

}  // namespace ipc_test
