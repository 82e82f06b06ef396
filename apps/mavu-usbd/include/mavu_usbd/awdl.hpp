#pragma once
// The AWDL keeper: while at least one hold exists, the peer-to-peer Wi-Fi
// interface "awdl0" is kept down (its up flag cleared), put down again when
// the system revives it, and brought back up at the last release. A marker
// file records that the keeper owes the interface's return, so a crash never
// leaves it down: the next supervisor's watch brings it up.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "mavu_base/clock.hpp"
#include "mavu_base/error.hpp"
#include "mavu_usbd/context.hpp"

namespace mavu_usbd::awdl {

inline constexpr unsigned MAX_HOLDERS = 4;
inline constexpr std::size_t REVIVALS = 20;

// The interface driver.
class Link {
 public:
  virtual ~Link() = default;
  virtual void set(bool up) = 0;   // throws "awdl0: ..." / "set awdl0: ..."
  virtual void mark(bool down) = 0;
  virtual bool is_up() = 0;        // throws "awdl0: ..."
  virtual bool marked() = 0;       // the marker file exists
  // Waits for a change of the system's interfaces, at most the routing wait
  // (then the settle time), or sleeps the polling period without a routing socket.
  virtual void wait() = 0;
};

// "awdl0" through SIOCGIFFLAGS/SIOCSIFFLAGS, the marker below the root
// prefix, a netlink link-change socket as the routing socket.
class Awdl0 final : public Link {
 public:
  explicit Awdl0(const Context& ctx);
  ~Awdl0() override;
  void set(bool up) override;
  void mark(bool down) override;
  bool is_up() override;
  bool marked() override;
  void wait() override;

 private:
  // Link changes wake the watch (a netlink socket standing in for the routing socket).
  void open_route();
  Context ctx_;
  std::once_flag route_once_;
  int route_ = -1;
};

struct Held {
  std::deque<mavu_base::Clock::Instant> times;
  std::optional<mavu_base::Clock::Instant> left_alone_until;
  uint32_t holders = 0;
  uint32_t revived = 0;
  bool down = false;
};

class Keeper {
 public:
  Keeper(std::shared_ptr<Link> link, std::shared_ptr<const mavu_base::Clock> clock, Timings timings);
  void hold();  // throws "too many holders" or the link's error
  void release();
  void give_back();
  // "awdl_held": a hold exists and the keeper has the interface down.
  bool held() const;
  Held state() const;
  // The watch thread's start (the marker of an earlier run) and one check.
  void start();
  void check();
  Link& link() { return *link_; }

 private:
  void restore();  // under the lock
  std::shared_ptr<Link> link_;
  std::shared_ptr<const mavu_base::Clock> clock_;
  Timings timings_;
  mutable std::mutex mu_;
  Held h_;
};

// The process-wide keeper over Awdl0.
Keeper& keeper();

// The body of the "awdl" thread; returns only when `stop` is requested.
void watch(Keeper& keeper, std::stop_token stop = {});

}  // namespace mavu_usbd::awdl
