// The listener of the control socket.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mavu_agent/config.hpp"
#include "mavu_agent/ipc.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_rt/time.hpp"

namespace mavu_agent::ipc {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace rt = mavu_rt;
using asio::local::stream_protocol;

fs::path socket_path(const mavu_base::Env& env) { return config::data_dir(env) / "agent.sock"; }

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
  throw mavu_base::Error(what + " " + path.string() + ": " + std::strerror(err));
}

bool fits(const fs::path& path) { return path.native().size() < sizeof(sockaddr_un{}.sun_path); }

// Binds and listens at `path` without the socket being reachable by anybody
// else for an instant: it is bound inside a fresh 0700 folder beside its
// place, set to 0600 there, and only then renamed into place (replacing a
// socket an earlier run left). Returns the listening descriptor.
int bind_private(const fs::path& path) {
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  config::ensure_private_dir(dir);
  if (!fits(path)) fail("socket path too long for a Unix socket address:", path, ENAMETOOLONG);
  // ".aXXXXXX/s" is no longer than "agent.sock", so it fits whenever the path does.
  std::string tmpl = (dir / ".aXXXXXX").string();
  if (!::mkdtemp(tmpl.data())) fail("cannot create a folder beside", path, errno);
  const fs::path tmpdir = tmpl;
  const fs::path tmp = tmpdir / "s";
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto undo = [&](int err, const std::string& what) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    ::rmdir(tmpdir.c_str());
    fail(what, path, err);
  };
  if (fd < 0) undo(errno, "cannot create the socket for");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, tmp.c_str(), tmp.native().size() + 1);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) undo(errno, "cannot bind");
  if (::chmod(tmp.c_str(), 0600) != 0) undo(errno, "cannot set the mode of");
  if (::listen(fd, SOMAXCONN) != 0) undo(errno, "cannot listen at");
  // A stale file of that name goes; a failure shows in the rename.
  ::unlink(path.c_str());
  if (::rename(tmp.c_str(), path.c_str()) != 0) undo(errno, "cannot put the socket in place at");
  ::rmdir(tmpdir.c_str());
  return fd;
}

// The uid of the process at the other end, or -1 when unknown.
long peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return -1;
  return static_cast<long>(cred.uid);
}

// Connections served at once. Only our own user gets in, so this is a
// fence against a runaway client, far above the panel, the app and a few
// subcommands; one beyond it is closed unanswered.
constexpr std::size_t kMaxClients = 64;

// Counts a connection while it is served (also when its task is dropped).
rt::awaitable<void> counted(std::shared_ptr<std::atomic<std::size_t>> live, rt::awaitable<void> work) {
  struct Leave {
    std::atomic<std::size_t>& n;
    ~Leave() { --n; }
  } leave{*live};
  co_await std::move(work);
}

// Out of descriptors or memory, the listening socket stays readable and every
// accept fails at once: the loop waits before the next one, longer while the
// failures go on, and the channel comes back once the process recovers.
constexpr std::chrono::milliseconds kFirstBackoff{100};
constexpr std::chrono::milliseconds kMaxBackoff{2000};

rt::awaitable<void> accept_loop(AgentPtr st, Hooks hooks, fs::path path, std::function<void()> ready) {
  auto ex = co_await asio::this_coro::executor;
  stream_protocol::acceptor acceptor(ex);
  {
    int fd = bind_private(path);
    boost::system::error_code ec;
    acceptor.assign(stream_protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      throw mavu_base::Error("cannot register the socket " + path.string() + ": " + ec.message());
    }
  }
  if (ready) ready();
  const long own = static_cast<long>(::geteuid());
  auto live = std::make_shared<std::atomic<std::size_t>>(0);
  bool refusing = false;  // warned for this run of refusals
  bool failing = false;   // warned for this run of accept errors
  std::chrono::milliseconds backoff = kFirstBackoff;
  for (;;) {
    boost::system::error_code ec;
    stream_protocol::socket sock = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;  // the task was stopped
    if (ec) {
      if (!failing) {
        MAVU_WARN("mavu_agent::ipc", "cannot accept control clients: retrying", {{"error", ec.message()}});
      }
      failing = true;
      try {
        co_await rt::sleep(backoff);  // on the runtime's clock
      } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) co_return;
        throw;
      }
      backoff = std::min(backoff * 2, kMaxBackoff);
      continue;
    }
    if (failing) MAVU_INFO("mavu_agent::ipc", "accepting control clients again");
    failing = false;
    backoff = kFirstBackoff;
    const long uid = peer_uid(sock.native_handle());
    if (uid != own) {
      // The mode keeps others out; this is the check should it ever be widened.
      MAVU_WARN("mavu_agent::ipc", "control client of another user closed", {{"uid", static_cast<int64_t>(uid)}});
      continue;  // the socket closes unanswered
    }
    if (live->load() >= kMaxClients) {
      if (!refusing) {
        MAVU_WARN("mavu_agent::ipc", "too many control clients: new ones are closed",
                  {{"limit", static_cast<int64_t>(kMaxClients)}});
      }
      refusing = true;
      continue;
    }
    refusing = false;
    int fd = sock.release(ec);
    if (ec) throw mavu_base::Error("accept: " + ec.message());
    ++*live;
    rt::spawn(counted(live, serve(fd, st, hooks)));
  }
}

}  // namespace

rt::awaitable<void> listen(AgentPtr st, Hooks hooks, fs::path path, std::function<void()> ready) {
  try {
    auto work = accept_loop(std::move(st), std::move(hooks), std::move(path), std::move(ready));
    co_await std::move(work);
  } catch (const mavu_base::Error& e) {
    MAVU_ERROR("mavu_agent", "ipc server: " + e.to_string());
  } catch (const std::exception& e) {
    MAVU_ERROR("mavu_agent", std::string("ipc server: ") + e.what());
  }
}

rt::awaitable<void> listen(AgentPtr st, Hooks hooks) {
  fs::path path = socket_path(st->options().env);
  auto work = listen(std::move(st), std::move(hooks), std::move(path));
  co_await std::move(work);
}

}  // namespace mavu_agent::ipc
