// The remote terminal fed by its controller: each input is one terminal
// connection on loopback QUIC, whose terminal and control streams carry any
// frames (Open, Input and Resize when they decode), while the shell prints,
// exits, or the local user disconnects everyone. The shell is a stand-in that
// echoes what it is given, as a terminal does, so no command ever runs.
//
// Whatever arrives: the terminal is only ever given sizes of 2 to 1000, the
// shell receives the controller's input bytes in order and nothing else,
// every frame the controller gets back decodes, nothing follows the exit
// report, and the connection always ends.
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "console/fake_env.hpp"
#include "cursor.hpp"
#include "loopback.hpp"
#include "mavu_host/console.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_proto/codec.hpp"
#include "mavu_proto/console.hpp"
#include "mavu_proto/session.hpp"

namespace {

namespace rt = mavu_rt;
namespace quic = mavu_net::quic;
namespace console = mavu_host::console;
namespace pc = mavu_proto::console;
using mavu_proto::SessionMsg;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fault() { __builtin_trap(); }

bool size_ok(std::uint16_t n) { return n >= 2 && n <= 1000; }

// The shell: what the terminal was given, the echo on its output side, and
// its end. A ^D (4) in its input ends it with the status of the byte after.
struct FakeShell {
  std::mutex mu;
  std::condition_variable cv;
  Bytes typed;
  int out_w = -1;
  std::optional<std::int32_t> status;
  bool ended = false;
  bool waited = false;  // wait() has returned
  bool started = false;

  ~FakeShell() { close_output(); }
  void close_output() {
    if (out_w >= 0) ::close(out_w);
    out_w = -1;
  }
  // Under mu.
  void print(std::span<const std::uint8_t> b) {
    // A full terminal drops output rather than hold the input thread; one
    // whose host side has closed gives an error, as a terminal does, not the
    // SIGPIPE of a pipe.
    if (out_w >= 0 && !b.empty()) (void)!::send(out_w, b.data(), b.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  void end(std::optional<std::int32_t> s) {
    std::lock_guard lk(mu);
    if (ended) return;
    ended = true;
    status = s;
    close_output();
    cv.notify_all();
  }
};

class Writer final : public console::TermWrite {
 public:
  explicit Writer(std::shared_ptr<FakeShell> sh) : sh_(std::move(sh)) {}
  void write(std::span<const std::uint8_t> data) override {
    std::optional<std::int32_t> exit;
    {
      std::lock_guard lk(sh_->mu);
      if (sh_->ended) throw mavu_base::Error("write: Input/output error");  // as a terminal whose shell is gone
      sh_->typed.insert(sh_->typed.end(), data.begin(), data.end());
      for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == 4) {
          exit = i + 1 < data.size() ? data[i + 1] : 0;
          break;
        }
      }
      sh_->print(data);
    }
    if (exit) sh_->end(exit);
  }
  void resize(std::uint16_t cols, std::uint16_t rows) override {
    if (!size_ok(cols) || !size_ok(rows)) fault();  // the terminal was given a size out of range
  }

 private:
  std::shared_ptr<FakeShell> sh_;
};

class Child final : public console::ShellChild {
 public:
  explicit Child(std::shared_ptr<FakeShell> sh) : sh_(std::move(sh)) {}
  void kill() override { sh_->end(128 + 1); }
  std::optional<std::int32_t> wait() override {
    std::unique_lock lk(sh_->mu);
    sh_->cv.wait(lk, [&] { return sh_->ended; });
    sh_->waited = true;
    sh_->cv.notify_all();
    return sh_->status;
  }

 private:
  std::shared_ptr<FakeShell> sh_;
};

using fuzz_input::Cursor;

Bytes frame_of(std::span<const std::uint8_t> body) {
  Bytes f(4);
  mavu_proto::detail::put_frame_len(f.data(), body.size());
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// Everything one stream brings until it ends or fails.
rt::awaitable<Bytes> read_all(quic::RecvStream& rx) {
  Bytes all;
  std::vector<std::uint8_t> buf(65536);
  try {
    while (auto n = co_await rx.read(buf)) {
      all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
      if (all.size() > (16u << 20)) fault();
    }
  } catch (const std::exception&) {
  }
  co_return all;
}

template <class T>
std::vector<T> frames(std::span<const std::uint8_t> b) {
  std::vector<T> out;
  while (b.size() >= 4) {
    const std::uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    if (n > mavu_net::framing::kMaxFrame) fault();
    if (b.size() < 4 + static_cast<std::size_t>(n)) break;  // cut by the connection's end
    out.push_back(mavu_proto::decode_tail<T>(b.subspan(4, n)).msg);
    b = b.subspan(4 + n);
  }
  return out;
}

struct Script {
  std::vector<Bytes> terminal;  // frames, in order
  std::vector<Bytes> control;
  Bytes typed;                  // the Input bytes of the terminal frames after the first
  bool opens = false;           // the first terminal frame is an Open
  bool finish_terminal = true, finish_control = true;
  std::optional<std::size_t> disconnect_after;  // terminal frames written before the local user disconnects
};

Script script_of(Cursor& c) {
  Script s;
  const std::uint8_t how = c.u8();
  s.finish_terminal = !(how & 1);
  s.finish_control = !(how & 2);
  if (how & 4) s.disconnect_after = how >> 4;
  while (!c.done()) {
    const std::uint8_t op = c.u8();
    const auto body = c.bytes(op & 0x3f);
    if (op & 0x80) {
      s.control.push_back(frame_of(body));
      continue;
    }
    s.terminal.push_back(frame_of(body));
    std::optional<pc::ConsoleIn> in;
    try {
      in = mavu_proto::decode_tail<pc::ConsoleIn>(body).msg;
    } catch (const mavu_proto::DecodeError&) {
    }
    if (s.terminal.size() == 1) {
      s.opens = in && std::holds_alternative<pc::Open>(*in);
    } else if (in) {
      if (const auto* i = std::get_if<pc::Input>(&*in)) s.typed.insert(s.typed.end(), i->data.begin(), i->data.end());
    }
  }
  return s;
}

rt::awaitable<void> session(fuzz_loop::Pair pair, Script s, std::shared_ptr<FakeShell> shell,
                            std::shared_ptr<fake::Env> env, Bytes* terminal_out, Bytes* control_out) {
  // The control stream, as the accept path leaves it after the hello.
  auto [ctl_tx, ctl_rx] = co_await pair.ctrl.open_bi();
  const SessionMsg hello{mavu_proto::session::TimeProbe{0}};
  co_await mavu_net::framing::send_msg(ctl_tx, hello);
  auto [htx, hrx] = co_await pair.host.accept_bi();
  (void)co_await mavu_net::framing::recv_msg<SessionMsg>(hrx);

  console::Options o;
  o.timings.after_exit = o.timings.host_ended = o.timings.failed_close = std::chrono::milliseconds(0);
  o.start = [shell](std::uint16_t cols, std::uint16_t rows, const console::SpawnOptions&) {
    if (!size_ok(cols) || !size_ok(rows)) fault();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw mavu_base::Error("socketpair");
    {
      std::lock_guard lk(shell->mu);
      shell->out_w = fds[1];
      shell->started = true;
      shell->print(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("$ "), 2));
    }
    console::Shell sh;
    sh.shell = "/bin/fake";
    sh.user = "fuzz";
    sh.writer = std::make_unique<Writer>(shell);
    sh.reader = std::make_unique<console::TermRead>(fds[0]);
    sh.child = std::make_shared<Child>(shell);
    return sh;
  };
  // The terminal's own failures (no Open, no stream) end it with an error.
  auto quiet = [](rt::awaitable<void> a) -> rt::awaitable<void> {
    try {
      co_await std::move(a);
    } catch (const mavu_base::Error&) {
    }
  };
  auto served = rt::spawn(quiet(console::run(pair.host, std::move(htx), std::move(hrx), env, std::move(o))));

  if (s.terminal.empty()) {
    // No terminal stream: the host gives up once its wait has passed.
    if (s.disconnect_after) env->disconnect.fire();
    auto clock = fuzz_loop::Loopback::get().clock;
    while (!served.is_finished()) {
      clock->advance(std::chrono::seconds(1));
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    *control_out = co_await read_all(ctl_rx);
    co_await served.join();
    co_return;
  }
  auto [tx, rx] = co_await pair.ctrl.open_bi();
  try {
    for (std::size_t i = 0; i < s.terminal.size(); ++i) {
      if (s.disconnect_after && *s.disconnect_after == i) env->disconnect.fire();
      co_await tx.write_all(s.terminal[i]);
    }
    for (const auto& f : s.control) co_await ctl_tx.write_all(f);
    if (s.finish_terminal) tx.finish();
    if (s.finish_control) ctl_tx.finish();
  } catch (const std::exception&) {
    // the host ended the terminal first
  }
  if (s.disconnect_after && *s.disconnect_after >= s.terminal.size()) env->disconnect.fire();
  // A controller that keeps both streams open goes away with its connection.
  if (!s.finish_terminal && !s.finish_control && !s.disconnect_after) pair.ctrl.close(0, "gone");
  *terminal_out = co_await read_all(rx);
  *control_out = co_await read_all(ctl_rx);
  // The terminal's end closes the connection, whatever the controller left open.
  (void)co_await pair.ctrl.closed();
  co_await served.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Cursor c{std::span<const std::uint8_t>(data, size)};
  Script s = script_of(c);
  auto& lb = fuzz_loop::Loopback::get();
  auto shell = std::make_shared<FakeShell>();
  auto env = std::make_shared<fake::Env>();
  Bytes terminal, control;
  try {
    lb.run(session(lb.connect(), s, shell, env, &terminal, &control));
  } catch (const quic::ConnectionError& e) {
    // Only a loopback connection that timed out (QUIC keeps real time, and
    // a loaded machine can stall past it) leaves nothing to judge.
    if (e.reason().kind != quic::CloseReason::Kind::TimedOut) throw;
    return 0;
  }
  {
    // The shell never outlives its connection.
    std::unique_lock lk(shell->mu);
    if (shell->started) shell->cv.wait(lk, [&] { return shell->waited; });
    if (shell->started && !s.opens) fault();  // started without an Open
    // Its input is the controller's, in order, possibly cut short.
    if (shell->typed.size() > s.typed.size() || !std::equal(shell->typed.begin(), shell->typed.end(), s.typed.begin()))
      fault();
  }
  const auto outs = frames<pc::ConsoleOut>(terminal);
  for (std::size_t i = 0; i < outs.size(); ++i) {
    if (std::holds_alternative<pc::Started>(outs[i]) != (i == 0)) fault();
    if (std::holds_alternative<pc::Exit>(outs[i]) && i + 1 != outs.size()) fault();  // output after the exit report
  }
  (void)frames<SessionMsg>(control);
  return 0;
}
