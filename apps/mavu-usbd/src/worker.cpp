/*
 * Turns the command line into one of the daemon's modes and runs the accept loops of two of them.
 * main settles usage, version and install before logging starts, then hands over to the
 * supervisor, to worker on a Unix socket for one uid, or to run_tcp on two TCP addresses. Both
 * loops start the daemon before they listen and give each accepted client its own detached thread;
 * those threads share the daemon through a shared_ptr. Neither loop has a way out of its own:
 * worker ends through its watch thread.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "mavu_base/log.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_usbd/connection.hpp"
#include "mavu_usbd/helper.hpp"
#include "mavu_usbd/info.hpp"

namespace mavu_usbd::mac {

constexpr const char* T = "mavu_usbd::mac";
using mavu_usbip::conn::Conn;

// Blocks the caller for good once the socket is bound. A mavu_base::Error thrown before that
// reaches main, which prints it and returns 1.
void worker(const Context& ctx, uint32_t uid, std::shared_ptr<usb::Backend> backend) {
  // Recorded first: a supervisor that dies while we start must still be noticed.
  const pid_t parent = ::getppid();
  const std::string sock = ctx.root.path(WORKER_SOCKET).string();
  MAVU_INFO(T, "mavu-usbd " + std::string(VERSION) + " worker starting", {{"uid", uid}, {"socket", sock}});
  auto daemon = start_daemon(ctx, std::move(backend));
  int listener = bind_private(sock, uid);
  // The watch thread is detached, so it gets its own copy of the context instead of a reference
  // into the caller's.
  Context c = ctx;
  std::thread([c, uid, parent, sock] {
    ::pthread_setname_np(::pthread_self(), "watch");
    for (;;) {
      std::this_thread::sleep_for(c.timings.watch_period);
      auto console = helper::console_uid(c);
      // A process whose parent dies is given a new one, so a changed getppid means the supervisor
      // is gone. Having no console user at all counts as a change too.
      if (::getppid() != parent || !console || *console != uid) {
        MAVU_INFO(T, "supervisor or console user changed: worker exits");
        (void)::unlink(sock.c_str());
        mavu_base::log::flush();
        // _Exit runs no destructors or exit handlers while client threads may still be busy, so
        // the socket file and the log are dealt with by hand first.
        std::_Exit(0);
      }
    }
  }).detach();
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto peer = peer_uid(fd);
    // For uid 501, peers 0 and 501 pass; 502 is closed, and so is a peer whose uid can't be read.
    if (!peer || (*peer != 0 && *peer != uid)) {
      if (peer) {
        MAVU_WARN(T, "refused peer", {{"p", *peer}});
      } else {
        MAVU_WARN(T, "refused peer", {{"p", ""}});
      }
      ::close(fd);
      continue;
    }
    std::thread([fd, daemon] {
      ::pthread_setname_np(::pthread_self(), "usbip-unix");
      Conn conn = Conn::unix_stream(fd);
      try {
        uint8_t first[1];
        // peek leaves the byte in the stream, so the chosen handler still reads its request from
        // the start. A USB/IP request opens with a binary version number, not with a 'G'. A peer
        // that closed at once (n is 0) goes to connection.
        std::size_t n = conn.peek(first);
        if (n == 1 && first[0] == 'G') {
          info::request(std::move(conn), *daemon);
        } else {
          connection(std::move(conn), daemon);
        }
      } catch (const mavu_base::Error& e) {
        // An exception leaving a thread function ends the whole process, so one client's Error has
        // to stop here.
        MAVU_DEBUG(T, "connection ended: " + e.to_string());
      }
    }).detach();
  }
}

// An unset variable and a text that parse rejects both give info, so a bad filter doesn't stop the
// start.
mavu_base::log::Filter log_filter(const mavu_base::Env& env) {
  auto v = env.get("MAVU_USBD_LOG");
  if (v) {
    try {
      return mavu_base::log::Filter::parse(*v);
    } catch (const mavu_base::Error&) {
    }
  }
  return mavu_base::log::Filter(mavu_base::log::Level::info);
}

// The caller must keep the guard: main holds it for as long as the mode runs.
mavu_base::log::Guard init_log(const mavu_base::Env& env) {
  mavu_base::log::Config cfg;
  cfg.filter = log_filter(env);
  return mavu_base::log::init(std::move(cfg));
}

namespace {
// A value that isn't valid UTF-8 is treated as unset. Whether it is an address isn't checked here.
std::string address_of(const mavu_base::Env& env, const char* name, const char* fallback) {
  auto v = env.get(name);
  if (v && mavu_base::utf8::valid(*v)) return *v;
  return fallback;
}
}  // namespace

void run_tcp(const Context& ctx, std::shared_ptr<usb::Backend> backend) {
  const std::string addr = address_of(ctx.env, "MAVU_USBD_ADDR", "127.0.0.1:3240");
  const std::string info_addr = address_of(ctx.env, "MAVU_USBD_INFO_ADDR", "127.0.0.1:3241");
  MAVU_INFO(T, "mavu-usbd " + std::string(VERSION) + " starting",
            {{"addr", addr}, {"info_addr", info_addr}, {"root", ctx.root_user}});
  auto daemon = start_daemon(ctx, std::move(backend));
  // The added context tells which of the two binds failed. Both come before the info thread, so a
  // failed second bind ends the start with no client served.
  int listener = mavu_base::with_context("bind " + addr, [&] { return tcp_listen(addr); });
  int info_listener = mavu_base::with_context("bind " + info_addr, [&] { return tcp_listen(info_addr); });
  std::thread([info_listener, daemon] {
    ::pthread_setname_np(::pthread_self(), "info");
    info::serve(info_listener, daemon);
  }).detach();
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      MAVU_WARN(T, "accept: " + std::string(std::strerror(errno)));
      continue;
    }
    auto peer = loopback_peer(fd);
    // A peer without a value is dropped without a log line; otherwise its text names the thread
    // and marks the debug record.
    if (!peer) {
      ::close(fd);
      continue;
    }
    // Sends small replies at once instead of collecting them. A failure costs only delay, so it is
    // ignored.
    int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string p = *peer;
    std::thread([fd, daemon, p] {
      std::string name = "usbip " + p;
      ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
      try {
        connection(Conn::tcp(fd), daemon);
      } catch (const mavu_base::Error& e) {
        MAVU_DEBUG(T, "connection ended: " + e.to_string(), {{"peer", p}});
      }
    }).detach();
  }
}

// The first "--uid" decides, wherever it stands; the form "--uid=5" doesn't match.
std::optional<uint32_t> parse_uid(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--uid") continue;
    if (i + 1 >= args.size()) return std::nullopt;
    std::string_view v = args[i + 1];
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    // 4294967295 has ten digits, so longer texts can't be needed and n can't overflow 64 bits. A
    // lone "+" is empty by now.
    if (v.empty() || v.size() > 10) return std::nullopt;
    uint64_t n = 0;
    for (char ch : v) {
      if (ch < '0' || ch > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(ch - '0');
    }
    // 4294967296 passes the length check and is refused here, before the cast could turn it into
    // 0.
    if (n > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(n);
  }
  return std::nullopt;
}

}  // namespace mavu_usbd::mac

namespace mavu_usbd {

std::string usage() {
  std::ostringstream u;
  u << "usage: mavu-usbd MODE\n"
       "\n"
       "The USB helper of Mavu Remote: serves this computer's USB devices over USB/IP\n"
       "to the programs of the user in front of it.\n"
       "\n"
       "Modes:\n"
       "  supervisor        the daemon, as root: keeps the control socket\n"
       "                    "
    << CONTROL_SOCKET
    << "\n"
       "                    and one worker for the console user\n"
       "  worker --uid UID  the worker the supervisor starts for user UID: USB/IP on\n"
       "                    "
    << WORKER_SOCKET
    << "\n"
       "  install           as root: installs this program as\n"
       "                    "
    << INSTALLED_HELPER
    << "\n"
       "                    and loads the daemon\n"
       "  --plain           for development: USB/IP and the device list on loopback\n"
       "                    TCP ports, to any local user\n"
       "  --version         prints the version\n"
       "  --help            prints this\n"
       "\n"
       "Environment:\n"
       "  MAVU_USBD_LOG        the log filter (\"info\", \"info,mavu_usbd=debug\", ...);\n"
       "                       \"info\" when unset or not a filter\n"
       "  MAVU_USBD_ADDR       --plain: the USB/IP address (default 127.0.0.1:3240)\n"
       "  MAVU_USBD_INFO_ADDR  --plain: the device-list address (default 127.0.0.1:3241)\n";
  return u.str();
}

int main(const std::vector<std::string>& args, const Context& ctx, std::shared_ptr<usb::Backend> backend) {
  const std::string mode = args.empty() ? "" : args[0];
  // Failures of a mode give status 1, which sets them apart from usage errors with 2.
  auto fail = [](const mavu_base::Error& e) {
    std::cerr << "Error: " << e.to_string() << "\n";
    return 1;
  };
  // Usage errors, as the agent's: the usage on standard error, status 2.
  if (args.empty()) {
    std::cerr << usage();
    return 2;
  }
  if (mode == "--help") {
    std::cout << usage() << std::flush;
    return 0;
  }
  if (mode == "--version") {
    std::cout << VERSION << "\n" << std::flush;
    return 0;
  }
  if (mode == "install") {
    try {
      std::error_code ec;
      // The kernel's link names the running program even when it was started through PATH. The
      // error_code form throws no filesystem_error, so the failure takes the same path as the
      // others.
      auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (ec) throw mavu_base::Error(ec.message()).context("current exe");
      helper::install(ctx, exe.string());
      return 0;
    } catch (const mavu_base::Error& e) {
      return fail(e);
    }
  }
  // Filled only in worker mode, where an empty value returns early; that makes the later *uid
  // valid.
  std::optional<uint32_t> uid;
  if (mode == "worker") {
    uid = mac::parse_uid(args);
    if (!uid) return fail(mavu_base::Error("worker needs --uid"));
  } else if (mode != "supervisor" && mode != "--plain") {
    // Plain mode serves every local user with no check: only when asked by name.
    std::cerr << "Error: unknown command " << mode << "\n\n" << usage();
    return 2;
  }
  auto guard = mac::init_log(ctx.env);
  try {
    if (mode == "supervisor") {
      helper::supervisor(ctx);
    } else if (mode == "worker") {
      mac::worker(ctx, *uid, std::move(backend));
    } else {
      mac::run_tcp(ctx, std::move(backend));
    }
  } catch (const mavu_base::Error& e) {
    return fail(e);
  }
  return 0;
}

}  // namespace mavu_usbd
