// The terminal connection: opening the terminal stream, the pump's waits and
// the task that serves one connection.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "mavu_base/log.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_core/text.hpp"
#include "mavu_host/console.hpp"
#include "mavu_net/framing.hpp"
#include "stop_pipe.hpp"

namespace mavu_host::console {

namespace rt = mavu_rt;
namespace quic = mavu_net::quic;
namespace framing = mavu_net::framing;
using mavu_proto::SessionMsg;
using mavu_proto::text::Text;

namespace {

constexpr const char* kTarget = "mavu_host::console";
// How long the end of a terminal waits for its output and input threads to
// let go of the pseudo-terminal once told to stop.
constexpr auto kThreadsJoin = std::chrono::seconds(2);

// ------------------------------------------------------------ frames

// With a budget, the next frame is read only once the budget has room, so
// what the stream's consumer has not passed on holds the peer back.
template <class T>
awaitable<void> read_frames(quic::RecvStream rx, rt::mpsc::Sender<Framed<T>> tx, std::shared_ptr<InputBudget> budget,
                            std::function<size_t(const T&)> cost) {
  for (;;) {
    if (budget) co_await budget->room();
    Framed<T> f;
    try {
      f.msg = co_await framing::recv_msg<T>(rx);
    } catch (const rt::TaskAborted&) {
      throw;
    } catch (...) {
      f.error = std::current_exception();
    }
    if (budget && f.msg) f.hold = budget->hold(cost(*f.msg));
    const bool last = !f.msg;
    auto sent = co_await tx.send(std::move(f));
    if (!sent || last) co_return;
  }
}

// A branch that never fires while its source is disabled.
template <class B>
class Gated {
 public:
  using result_type = typename B::result_type;
  explicit Gated(std::optional<B> b) : b_(std::move(b)) {}
  Gated(Gated&&) noexcept = default;
  Gated& operator=(Gated&&) = delete;
  std::optional<result_type> poll(rt::detail::PollCx& cx) {
    if (!b_) return std::nullopt;
    return b_->poll(cx);
  }
  bool stop() { return b_ ? rt::detail::stop_branch(*b_) : false; }
  bool running() const { return b_ ? rt::detail::branch_running(*b_) : false; }

 private:
  std::optional<B> b_;
};

// The latched disconnect as a branch: ready at once when the epoch moved,
// so a source that is always ready cannot hide it; otherwise it waits for
// the signal in a child.
class LatchBranch {
 public:
  using result_type = std::monostate;
  LatchBranch(Signal& signal, uint64_t seen) : signal_(&signal), seen_(seen), wait_(signal.wait_after(seen)) {}
  LatchBranch(LatchBranch&&) noexcept = default;
  LatchBranch& operator=(LatchBranch&&) = delete;
  std::optional<std::monostate> poll(rt::detail::PollCx& cx) {
    if (signal_->epoch() != seen_) return std::monostate{};
    return wait_.poll(cx);
  }
  bool stop() { return wait_.stop(); }
  bool running() const { return wait_.running(); }

 private:
  Signal* signal_;
  uint64_t seen_;
  rt::detail::TaskBranch<void> wait_;
};

// Builds the branch only for an enabled source.
template <class F>
auto gated(bool off, F make) -> Gated<decltype(make())> {
  using G = Gated<decltype(make())>;
  if (off) return G(std::nullopt);
  return G(make());
}

std::string bytes_debug(const Bytes& b) {
  std::string s = "[";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(b[i]);
  }
  return s + "]";
}

// The debug form of what arrived in place of Open.
std::string debug_form(const std::optional<ConsoleIn>& m) {
  if (!m) return "None";
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, mavu_proto::console::Open>)
          return fmt::format("Some(Open {{ cols: {}, rows: {} }})", v.cols, v.rows);
        else if constexpr (std::is_same_v<V, mavu_proto::console::Resize>)
          return fmt::format("Some(Resize {{ cols: {}, rows: {} }})", v.cols, v.rows);
        else
          return fmt::format("Some(Input({}))", bytes_debug(v.data));
      },
      *m);
}

// Puts a chunk into the bounded output channel from a plain thread, holding
// the reader back while the channel is full; false once the task has gone.
// The thread keeps nothing of the runtime, so it may outlive it.
bool blocking_send(rt::mpsc::Sender<Bytes>& tx, Bytes chunk) {
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    auto r = tx.try_send(std::move(chunk));
    if (r) return true;
    if (r.error() != rt::SendError::full) return false;
    chunk = std::move(r).value();
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
}

// A message on its way to the shell, with its share of the input budget.
struct ToShell {
  ConsoleIn msg;
  std::shared_ptr<void> hold;
};

// The input channel: sent from the task without waiting, taken by the
// "console-in" thread with blocking waits. It holds no more than the input
// budget lets the terminal stream's reader take.
class InputQueue {
 public:
  void push(ToShell m) {
    std::lock_guard lk(mu_);
    q_.push_back(std::move(m));
    cv_.notify_one();
  }
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_one();
  }
  // Closes it and drops what waits: at the end of the terminal nobody is
  // left to see what that input would do, and a write the shell never takes
  // must not keep the rest.
  void discard() {
    std::deque<ToShell> dropped;
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      dropped.swap(q_);
      cv_.notify_one();
    }
  }
  // Whether the thread is still taking input.
  bool taking() const {
    std::lock_guard lk(mu_);
    return !gone_;
  }
  void gone() {
    std::deque<ToShell> dropped;
    std::lock_guard lk(mu_);
    gone_ = true;
    dropped.swap(q_);
  }
  // Moves the next message into `out`; false once closed and empty.
  bool take(ToShell& out) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || !q_.empty(); });
    if (q_.empty()) return false;
    out = std::move(q_.front());
    q_.pop_front();
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ToShell> q_;
  bool closed_ = false;
  bool gone_ = false;
};

// The task's end of the input channel: closes it when dropped.
struct InputSender {
  std::shared_ptr<InputQueue> q;
  InputSender() = default;
  explicit InputSender(std::shared_ptr<InputQueue> queue) : q(std::move(queue)) {}
  InputSender(InputSender&&) noexcept = default;
  InputSender& operator=(InputSender&& o) noexcept {
    reset();
    q = std::move(o.q);
    return *this;
  }
  ~InputSender() { reset(); }
  void reset() {
    if (q) q->discard();
    q.reset();
  }
  bool send(ToShell m) {
    if (!q || !q->taking()) return false;
    q->push(std::move(m));
    return true;
  }
};

// Stops a terminal thread however the task ends, an abort included. The
// output thread is told to stop reading: a process that escaped the shell's
// session may hold the terminal open forever, so the end of the terminal
// cannot wait for the read to fail.
struct StopOnDrop {
  std::shared_ptr<detail::StopPipe> stop;
  ~StopOnDrop() { stop->stop(); }
};

// The writer likewise: a shell that never reads would hold its write.
struct StopWriterOnDrop {
  std::weak_ptr<TermWrite> writer;
  void stop() {
    if (auto w = writer.lock()) w->stop();
  }
  ~StopWriterOnDrop() { stop(); }
};

void start_thread(const char* name, std::function<void()> body) {
  try {
    std::thread t([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name);
      body();
    });
    t.detach();
  } catch (const std::system_error& e) {
    throw mavu_base::Error(e.what()).context(fmt::format("failed to start thread {}", name));
  }
}

awaitable<void> send_close(quic::SendStream& tx, const Text& text) {
  const SessionMsg msg{mavu_proto::session::Close{mavu_proto::text::render(text, mavu_proto::text::Lang::Peer)}};
  co_await framing::send_text(tx, msg, text);
}

}  // namespace

template <class T>
Frames<T>::Frames(quic::RecvStream rx) : Frames(std::move(rx), nullptr, nullptr) {}

template <class T>
Frames<T>::Frames(quic::RecvStream rx, std::shared_ptr<InputBudget> budget, std::function<size_t(const T&)> cost) {
  auto [tx, r] = rt::mpsc::channel<Framed<T>>(1);
  rx_ = std::move(r);
  reader_ = rt::TaskGuard(rt::spawn(read_frames<T>(std::move(rx), std::move(tx), std::move(budget), std::move(cost))));
}

template class Frames<ConsoleIn>;
template class Frames<SessionMsg>;

uint16_t clamp_size(uint16_t n) { return std::clamp<uint16_t>(n, 2, 1000); }

// ------------------------------------------------------------ input budget

size_t input_cost(const ConsoleIn& m) {
  const auto* in = std::get_if<mavu_proto::console::Input>(&m);
  return kInputMessageCost + (in ? in->data.size() : 0);
}

size_t InputBudget::held() const {
  std::lock_guard lk(mu_);
  return held_;
}

size_t InputBudget::peak() const {
  std::lock_guard lk(mu_);
  return peak_;
}

awaitable<void> InputBudget::room() {
  for (;;) {
    bool free = false;
    {
      std::lock_guard lk(mu_);
      free = held_ < bound_;
    }
    if (free) co_return;
    // notify_all keeps its wake when it comes between the look and the wait.
    co_await room_.notified();
  }
}

std::shared_ptr<void> InputBudget::hold(size_t n) {
  {
    std::lock_guard lk(mu_);
    held_ += n;
    peak_ = std::max(peak_, held_);
  }
  class Held {
   public:
    Held(std::shared_ptr<InputBudget> budget, size_t n) : budget_(std::move(budget)), n_(n) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { budget_->release(n_); }

   private:
    std::shared_ptr<InputBudget> budget_;
    size_t n_;
  };
  return std::make_shared<Held>(shared_from_this(), n);
}

void InputBudget::release(size_t n) {
  bool freed = false;
  {
    std::lock_guard lk(mu_);
    freed = held_ >= bound_ && held_ - n < bound_;
    held_ -= n;
  }
  if (freed) room_.notify_all();
}

// ------------------------------------------------------------ waits

awaitable<Terminal> open_terminal(quic::Connection conn, Timings timings) {
  auto open = [conn]() mutable -> awaitable<Terminal> {
    auto [tx, rx] = co_await conn.accept_bi();
    auto first = co_await framing::recv_msg<ConsoleIn>(rx);
    if (first) {
      if (auto* o = std::get_if<mavu_proto::console::Open>(&*first))
        co_return Terminal{std::move(tx), std::move(rx), o->cols, o->rows};
    }
    throw mavu_base::Error(fmt::format("expected Open, got {}", debug_form(first)));
  };
  co_return co_await rt::timeout(timings.open, open());
}

awaitable<ConsoleEvent> next_event(Sources s, Disabled off) {
  auto b0 = gated(off[0], [&] { return rt::on::recv(*s.output); });
  auto b1 = gated(off[1], [&] { return rt::on::recv(*s.exit); });
  auto b2 = gated(off[2], [&] { return rt::on::recv(s.input->receiver()); });
  auto b3 = gated(off[3], [&] { return rt::on::recv(s.control->receiver()); });
  auto b4 = gated(off[4], [&] { return LatchBranch(*s.disconnect, s.seen); });
  auto r = co_await rt::select(std::move(b0), std::move(b1), std::move(b2), std::move(b3), std::move(b4));
  switch (r.index()) {
    case 0:
      co_return ConsoleEvent{ConsoleEvent::Output{std::move(std::get<0>(r))}};
    case 1: {
      std::optional<int32_t> status;
      if (auto& v = std::get<1>(r)) status = *v;
      co_return ConsoleEvent{ConsoleEvent::ShellExited{status}};
    }
    case 2: {
      auto& f = std::get<2>(r);
      co_return ConsoleEvent{ConsoleEvent::Input{f ? std::move(*f) : Framed<ConsoleIn>{}}};
    }
    case 3: {
      auto& f = std::get<3>(r);
      co_return ConsoleEvent{ConsoleEvent::Control{f ? std::move(*f) : Framed<SessionMsg>{}}};
    }
    default:
      co_return ConsoleEvent{ConsoleEvent::Disconnect{}};
  }
}

awaitable<DrainEvent> next_drain_event(rt::mpsc::Receiver<Bytes>& output,
                                       std::chrono::steady_clock::time_point deadline) {
  auto r = co_await rt::select(rt::on::recv(output), rt::on::sleep_until(deadline));
  if (r.index() == 0) co_return DrainEvent{DrainEvent::Output{std::move(std::get<0>(r))}};
  co_return DrainEvent{DrainEvent::TimeUp{}};
}

// ------------------------------------------------------------ the task

namespace {

awaitable<void> pause(Duration d) { co_await rt::sleep(d); }

struct Pump {
  quic::Connection conn;
  quic::SendStream& ctl_tx;
  Terminal& term;
  Frames<ConsoleIn>& input;
  Frames<SessionMsg>& control;
  Signal& disconnect;
  uint64_t seen;
  const Timings& timings;
  rt::mpsc::Receiver<Bytes> output;
  rt::oneshot::Receiver<std::optional<int32_t>> exit;
  InputSender to_term;

  enum class End { ShellExited, ConnectionEnded };

  awaitable<void> forward(Bytes chunk) {
    const ConsoleOut m{mavu_proto::console::Output{std::move(chunk)}};
    co_await framing::send_msg(term.tx, m);
  }

  // The pump loop; returns how it ended and the exit status.
  awaitable<std::pair<End, std::optional<int32_t>>> loop() {
    bool output_open = true;
    bool exited = false;
    std::optional<int32_t> status;
    for (;;) {
      Disabled off;
      off[0] = !output_open;
      off[1] = exited;
      auto ev = co_await next_event(Sources{&output, &exit, &input, &control, &disconnect, seen}, off);
      switch (ev.v.index()) {
        case 0: {
          auto& o = std::get<0>(ev.v);
          if (o.chunk) {
            co_await forward(std::move(*o.chunk));
          } else {
            output_open = false;
            if (exited) co_return std::pair{End::ShellExited, status};
          }
          break;
        }
        case 1: {
          exited = true;
          status = std::get<1>(ev.v).status;
          if (output_open) {
            const auto deadline = rt::current_clock()->now() + timings.drain;
            for (;;) {
              auto d = co_await next_drain_event(output, deadline);
              if (d.v.index() == 1) break;
              auto& chunk = std::get<0>(d.v).chunk;
              if (!chunk) break;
              co_await forward(std::move(*chunk));
            }
          }
          co_return std::pair{End::ShellExited, status};
        }
        case 2: {
          auto& f = std::get<2>(ev.v).frame;
          if (!f.msg) co_return std::pair{End::ConnectionEnded, status};
          if (!to_term.send(ToShell{std::move(*f.msg), std::move(f.hold)}))
            MAVU_DEBUG(kTarget, "console: input closed");
          break;
        }
        case 3: {
          auto& f = std::get<3>(ev.v).frame;
          if (!f.msg) co_return std::pair{End::ConnectionEnded, status};
          if (auto* p = std::get_if<mavu_proto::session::TimeProbe>(&*f.msg)) {
            const SessionMsg reply{mavu_proto::session::TimeReply{p->value, mavu_proto::now_us(*rt::current_clock())}};
            co_await framing::send_msg(ctl_tx, reply);
          } else if (std::holds_alternative<mavu_proto::session::Close>(*f.msg)) {
            co_return std::pair{End::ConnectionEnded, status};
          }
          break;
        }
        default: {
          try {
            co_await send_close(ctl_tx, Text("host-ended"));
          } catch (const std::exception&) {
            // the controller may be gone already; the end goes on
          }
          co_await pause(timings.host_ended);
          co_return std::pair{End::ConnectionEnded, status};
        }
      }
    }
  }
};

}  // namespace

awaitable<void> run(quic::Connection conn, quic::SendStream ctl_tx, quic::RecvStream ctl_rx,
                    std::shared_ptr<HostEnv> env, Options options) {
  const Timings& timings = options.timings;
  Signal& disconnect = env->disconnect_signal();
  const uint64_t seen = disconnect.epoch();
  Terminal term;
  try {
    term = co_await open_terminal(conn, timings);
  } catch (const rt::TimedOut&) {
    conn.close(0, "bye");
    throw mavu_base::Error("console: no terminal stream");
  } catch (const rt::TaskAborted&) {
    throw;
  } catch (...) {
    conn.close(0, "bye");
    throw;
  }

  options.spawn.kill_grace = timings.kill_grace;  // one setting for the task's kills and the child's
  const uint16_t cols = clamp_size(term.cols);
  const uint16_t rows = clamp_size(term.rows);
  auto start = [cols, rows, spawn_opts = options.spawn,
                starter = options.start]() -> std::variant<Shell, std::exception_ptr> {
    try {
      return starter ? starter(cols, rows, spawn_opts) : spawn(cols, rows, spawn_opts);
    } catch (const mavu_base::Error&) {
      return std::current_exception();
    }
  };
  auto started = co_await rt::spawn_blocking(std::move(start));
  if (auto* failed = std::get_if<std::exception_ptr>(&started)) {
    Text text;
    try {
      std::rethrow_exception(*failed);
    } catch (const mavu_base::Error& e) {
      MAVU_WARN(kTarget, fmt::format("console: {}", e.to_string()));
      // The controller is told the start's own Text, not the whole chain.
      text = mavu_core::text::error_text(e);
      for (const auto& link : e.chain())
        if (const Text* t = mavu_proto::text::text_of(link)) {
          text = *t;
          break;
        }
    }
    try {
      co_await send_close(ctl_tx, text);
    } catch (const std::exception&) {
      // nobody left to tell
    }
    ctl_tx.finish();
    co_await pause(timings.failed_close);
    conn.close(0, "bye");
    co_return;
  }
  Shell shell = std::move(std::get<Shell>(started));
  MAVU_INFO(kTarget, "console started",
            {{"shell", shell.shell}, {"user", shell.user}, {"cols", term.cols}, {"rows", term.rows}});

  std::optional<KillOnDrop> guard;
  guard.emplace(shell.child);
  auto [out_tx, out_rx] = rt::mpsc::channel<Bytes>(16);
  auto [done_tx, done_rx] = rt::oneshot::channel<std::monostate>();
  StopOnDrop out_stop{std::make_shared<detail::StopPipe>()};
  {
    auto reader = std::shared_ptr<TermRead>(std::move(shell.reader));
    auto done = std::make_shared<rt::oneshot::Sender<std::monostate>>(std::move(done_tx));
    start_thread("console-out", [reader, tx = std::move(out_tx), stop = out_stop.stop, done]() mutable {
      std::vector<uint8_t> buf(65536);
      while (stop->wait_readable(reader->fd())) {
        const auto n = reader->read(buf);
        if (!n) continue;  // nothing there after all
        if (*n == 0) break;
        if (!blocking_send(tx, Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n)))) break;
      }
      reader.reset();  // the last share: closes the master's read side
      *done = {};      // tells the task the thread let go of the terminal
    });
  }
  auto queue = std::make_shared<InputQueue>();
  InputSender in_tx(queue);
  StopWriterOnDrop in_stop;
  auto [in_done_tx, in_done_rx] = rt::oneshot::channel<std::monostate>();
  {
    auto writer = std::shared_ptr<TermWrite>(std::move(shell.writer));
    in_stop.writer = writer;
    auto done = std::make_shared<rt::oneshot::Sender<std::monostate>>(std::move(in_done_tx));
    start_thread("console-in", [writer, queue, done]() mutable {
      try {
        ToShell m;
        while (queue->take(m)) {
          if (auto* in = std::get_if<mavu_proto::console::Input>(&m.msg)) {
            writer->write(in->data);
          } else if (auto* r = std::get_if<mavu_proto::console::Resize>(&m.msg)) {
            writer->resize(clamp_size(r->cols), clamp_size(r->rows));
          }
          m = {};  // written: its share of the budget goes back now, not at the next take
        }
      } catch (const std::exception&) {
        // a failed write or resize ends the input side
      }
      queue->gone();
      writer.reset();  // closes its descriptor
      *done = {};
    });
  }
  auto [exit_tx, exit_rx] = rt::oneshot::channel<std::optional<int32_t>>();
  {
    auto child = shell.child;
    auto tx = std::make_shared<rt::oneshot::Sender<std::optional<int32_t>>>(std::move(exit_tx));
    start_thread("console-wait", [child, tx] { (void)tx->send(child->wait()); });
  }
  {
    const ConsoleOut m{mavu_proto::console::Started{shell.shell, shell.user}};
    co_await framing::send_msg(term.tx, m);
  }

  auto budget = options.input ? options.input : InputBudget::make();
  Frames<ConsoleIn> input(std::move(term.rx), budget, input_cost);
  Frames<SessionMsg> control(std::move(ctl_rx));
  Pump pump{conn,     ctl_tx, term, input, control, disconnect, seen, timings, std::move(out_rx), std::move(exit_rx),
            std::move(in_tx)};
  auto [end, status] = co_await pump.loop();
  if (end == Pump::End::ShellExited) {
    MAVU_INFO(kTarget, "console: shell exited",
              {{"code", status ? std::to_string(*status) : std::string("None")}});
    try {
      const ConsoleOut m{mavu_proto::console::Exit{status}};
      co_await framing::send_msg(term.tx, m);
    } catch (const std::exception&) {
      // the controller may have gone; the end goes on
    }
    term.tx.finish();
    co_await pause(timings.after_exit);
  } else {
    MAVU_INFO(kTarget, "console: connection ended, ending the shell");
  }
  // Teardown: the input thread ends with its channel (input still waiting is
  // dropped, and a write the shell does not take is stopped); the shell's whole
  // session is hung up (and killed after the grace), since a background job
  // would otherwise keep running and hold the terminal; the output thread
  // stops and closes the master; both threads are waited for within a bound.
  pump.to_term = {};
  in_stop.stop();
  conn.close(0, "bye");
  { auto gone = std::move(pump.exit); }
  { auto gone = std::move(pump.output); }
  guard.reset();
  out_stop.stop->stop();
  const auto join_by = rt::current_clock()->now() + kThreadsJoin;
  for (auto* ended : {&done_rx, &in_done_rx}) {
    const auto left = std::max<Duration>(join_by - rt::current_clock()->now(), Duration::zero());
    try {
      (void)co_await rt::timeout(left, rt::on::recv(*ended));
    } catch (const rt::TimedOut&) {
      MAVU_WARN(kTarget, "console: a terminal thread did not end");
      break;
    }
  }
  co_return;
}

}  // namespace mavu_host::console
