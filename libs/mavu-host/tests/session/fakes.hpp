/*
 * Stands in for everything a session waits on, so a test can drive one without a real connection
 * or agent. Input is scripted: frame bodies come from a queue, datagrams and the close from calls
 * the test makes. Output is recorded: written frames, view changes, suggestions and the host's own
 * close stay readable afterwards. Recorders and state that the test and the session both touch sit
 * behind a mutex.
 */
#pragma once
// Fakes of what a session waits on: the host environment, the control-stream
// frames, the connection and the agent's signals.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "mavu_testing/host_signal.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_host/host_env.hpp"
#include "mavu_host/session.hpp"

namespace session_test {

namespace rt = mavu_rt;
namespace hs = mavu_host::session;
using Bytes = std::vector<std::uint8_t>;

// A remembered signal like the agent's.
using FakeSignal = mavu_testing::FiredSignal;

// Calls that carry state lock mu, since the session may run on runtime threads while the test
// looks on. A test that reads view_changes or suggestions during a run has to take mu itself.
class FakeEnv final : public mavu_host::HostEnv {
 public:
  std::mutex mu;
  mavu_proto::ipc::Features feats;                 // guarded by mu
  // Must be set before anything calls ask_control: calling an empty std::function throws
  // std::bad_function_call.
  std::function<rt::awaitable<bool>()> answer;     // ask_control's body
  std::vector<std::pair<std::uint64_t, bool>> view_changes;
  std::vector<mavu_proto::Enhancement> suggestions;
  FakeSignal disconnect, restart;
  // When false, restart_signal() returns null, which lets a test play a host without that signal.
  bool has_restart = true;
  std::optional<std::string> name;
  rt::broadcast::Sender<mavu_host::CopiedFiles> copied{8};
  rt::watch::Sender<mavu_host::ViewSwitch> switches{mavu_host::ViewSwitch{0, false}};

  mavu_proto::ipc::Features features() override {
    std::lock_guard lk(mu);
    return feats;
  }
  void set_features(mavu_proto::ipc::Features f) {
    std::lock_guard lk(mu);
    feats = f;
  }
  void file_received(std::string, std::filesystem::path) override {}
  mavu_host::Signal& disconnect_signal() override { return disconnect; }
  std::optional<rt::broadcast::Receiver<mavu_host::CopiedFiles>> copied_files() override {
    return copied.subscribe();
  }
  std::optional<std::string> device_name() override { return name; }
  mavu_host::Signal* restart_signal() override { return has_restart ? &restart : nullptr; }
  rt::watch::Receiver<mavu_host::ViewSwitch> view_switch() override { return switches.subscribe(); }
  void usb_changed(std::uint64_t, std::string, bool) override {}
  void suggest_setup(std::uint64_t, mavu_proto::Enhancement e) override {
    std::lock_guard lk(mu);
    suggestions.push_back(e);
  }
  void view_changed(std::uint64_t id, bool v) override {
    std::lock_guard lk(mu);
    view_changes.emplace_back(id, v);
  }
  rt::awaitable<bool> ask_control(mavu_core::auth::ApprovalRequest) override { co_return co_await answer(); }
};

// Frame bodies handed out in order; an empty optional item ends cleanly, a
// thrown item breaks the stream.
class FakeFrameIn final : public hs::FrameIn {
 public:
  struct Item {
    std::optional<Bytes> body;
    bool broken = false;
  };
  explicit FakeFrameIn(std::deque<Item> items) : items_(std::move(items)) {}
  rt::awaitable<std::optional<Bytes>> next() override {
    // Running out of items counts as a clean end, so a script needs no closing item.
    if (items_.empty()) co_return std::nullopt;
    Item it = std::move(items_.front());
    items_.pop_front();
    // The item is already off the queue here, so a further call would go on with the item after
    // it.
    if (it.broken) throw mavu_base::Error("stream finished early");
    co_return it.body;
  }

 private:
  std::deque<Item> items_;
};

// Records written frames; fails from write number `fail_at` on (0: never).
struct FrameLog {
  std::mutex mu;
  std::vector<Bytes> frames;
  bool finished = false;
};
class FakeFrameOut final : public hs::FrameOut {
 public:
  FakeFrameOut(std::shared_ptr<FrameLog> log, std::size_t fail_at = 0) : log_(std::move(log)), fail_at_(fail_at) {}
  rt::awaitable<void> write(std::span<const std::uint8_t> frame) override {
    std::lock_guard lk(log_->mu);
    // A refused frame is not recorded, so the count stays put and later writes fail too. With
    // fail_at 3, two frames are kept and the third write throws, as 2 + 1 >= 3.
    if (fail_at_ && log_->frames.size() + 1 >= fail_at_) throw mavu_base::Error("stream reset by peer");
    log_->frames.emplace_back(frame.begin(), frame.end());
    co_return;
  }
  void finish() override {
    std::lock_guard lk(log_->mu);
    log_->finished = true;
  }

 private:
  std::shared_ptr<FrameLog> log_;
  std::size_t fail_at_;
};

// A connection whose datagrams a test pushes and whose close it triggers.
class FakeLink final : public hs::Link {
 public:
  FakeLink() {
    auto [tx, rx] = rt::mpsc::unbounded_channel<Bytes>();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  void push(Bytes d) { (void)tx_.send(std::move(d)); }
  // The close as the session sees it coming from the connection. The reason is stored before the
  // flag flips, because woken waiters go straight to reason(), which dereferences why_. The inner
  // scope frees mu_ first, so they can take it.
  void close(mavu_net::quic::CloseReason r) {
    {
      std::lock_guard lk(mu_);
      why_ = r;
    }
    closed_.send_modify([](bool& b) { b = true; });
  }
  // The host's side of closing only leaves a record for closed_by_host(). It wakes no waiter:
  // closed(), accept_bi() and read_datagram() still need the test's close with a CloseReason. A
  // second call overwrites the first.
  void close(std::uint64_t code, std::string_view reason) override {
    std::lock_guard lk(mu_);
    closed_with = std::pair<std::uint64_t, std::string>(code, std::string(reason));
  }
  std::optional<hs::PathKey> path_key() const override { return key; }
  std::optional<hs::PathKey> key;  // the path the controller is on, when it has a key

  std::optional<std::pair<std::uint64_t, std::string>> closed_by_host() {
    std::lock_guard lk(mu_);
    return closed_with;
  }
  rt::awaitable<Bytes> read_datagram() override {
    auto v = co_await on_datagram();
    co_return v;
  }
  // Yields no stream at all: it stays pending until the test closes the link, then throws the
  // reason.
  rt::awaitable<hs::StreamPair> accept_bi() override {
    co_await wait_closed();
    throw mavu_net::quic::ConnectionError(reason());
  }
  rt::awaitable<hs::LinkClosed> closed() override {
    co_await wait_closed();
    co_return hs::link_closed(reason());
  }

 private:
  rt::awaitable<Bytes> on_datagram() {
    auto gone = closed_.subscribe();
    // A link already closed on entry throws at once, even if pushed datagrams are still queued.
    if (!gone.borrow()) {
      auto r = co_await rt::select(rt::on::recv(rx_), rt::on::changed(gone));
      if (r.index() == 0 && std::get<0>(r)) co_return std::move(*std::get<0>(r));
    }
    // Reached when the close won the select or had come earlier, so this wait returns without
    // delay and why_ is set.
    co_await wait_closed();
    throw mavu_net::quic::ConnectionError(reason());
  }
  rt::awaitable<void> wait_closed() {
    // The value is looked at before each wait, so a close made before this call is noticed too.
    auto rx = closed_.subscribe();
    while (!rx.borrow()) co_await rx.changed();
  }
  // Call only after closed_ has turned true; before that why_ is empty and must not be
  // dereferenced.
  mavu_net::quic::CloseReason reason() {
    std::lock_guard lk(mu_);
    return *why_;
  }
  std::mutex mu_;
  std::optional<mavu_net::quic::CloseReason> why_;
  std::optional<std::pair<std::uint64_t, std::string>> closed_with;
  rt::watch::Sender<bool> closed_{false};
  rt::mpsc::UnboundedSender<Bytes> tx_;
  rt::mpsc::Receiver<Bytes> rx_;
};

}  // namespace session_test
