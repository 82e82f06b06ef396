#pragma once
// Keeping the Wi-Fi on its channel during remote control. The peer-to-peer
// wireless interface (awdl0) makes the radio leave its channel about twice a
// second, which stalls the stream; the privileged USB helper keeps awdl0 down
// for as long as a client holds a connection to its control socket open.
//
// The hold is process-wide and counted: every session that wants a steady
// Wi-Fi turns its own `Steady` handle on. While at least one handle is on, the
// "mavu-wifi" thread keeps one helper connection open (with a keep-alive byte
// every 5 s), and only while the Wi-Fi interface alone carries the computer's
// IPv4 traffic. `ACTIVE` tells whether awdl0 is actually down meanwhile.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/root.hpp"
#include "mavu_base/tool.hpp"

namespace mavu_core::wifi {

// The helper's control socket (a Unix stream socket), below the root prefix.
inline constexpr std::string_view CONTROL_SOCKET = "/var/run/com.mavuremote.usbd-control.sock";
inline constexpr std::string_view HOLD_COMMAND = "awdl hold\n";
// Looked for anywhere in the reply line.
inline constexpr std::string_view OK_MARKER = "\"ok\":true";
inline constexpr std::string_view KEEP_ALIVE = "\n";
// The reply is one line of at most this many bytes.
inline constexpr std::size_t REPLY_BUFFER = 8192;
inline constexpr std::string_view LOOKUP_TOOL = "/usr/sbin/networksetup";
inline constexpr std::string_view LOOKUP_ARG = "-listallhardwareports";
inline constexpr std::string_view WIFI_PORT_LINE = "Hardware Port: Wi-Fi";
inline constexpr std::string_view AIRPORT_PORT_LINE = "Hardware Port: AirPort";
inline constexpr std::string_view DEVICE_PREFIX = "Device: ";
inline constexpr std::string_view AWDL_INTERFACE = "awdl0";
inline constexpr std::string_view THREAD_NAME = "mavu-wifi";
// Where wireless interfaces show when the lookup tool does not exist (Linux).
inline constexpr std::string_view SYSFS_NET = "/sys/class/net";

struct Timings {
  std::chrono::milliseconds keep_alive{5000};
  std::chrono::milliseconds wake{500};  // the thread's longest sleep between checks
  std::chrono::milliseconds receive_timeout{3000};
  std::chrono::milliseconds send_timeout{1000};
};

enum class AwdlState { Absent, Up, Down };

struct Interfaces {
  // One name per IPv4 address that is not link-local (169.254.0.0/16), in the
  // system's order; a name with two addresses appears twice.
  std::vector<std::string> names;
  AwdlState awdl0 = AwdlState::Absent;
};

// The system's interface addresses (getifaddrs).
Interfaces interfaces();

// The Wi-Fi device from the output of `networksetup -listallhardwareports`:
// the line right after the first Wi-Fi (or AirPort) port line must begin with
// "Device: "; the rest of it is the name. Lines end at "\n", a "\r" before it
// is dropped.
std::optional<std::string> parse_wifi(std::string_view text);

struct Config {
  Timings timings;
  mavu_base::Root root;
  // Runs the lookup tool; null: the process-wide runner. Must outlive the Hold.
  const mavu_base::tool::Runner* runner = nullptr;
  // Lists the interfaces; null: interfaces().
  std::function<Interfaces()> list_interfaces;
  // The keep-alive schedule; null: the system clock.
  std::shared_ptr<const mavu_base::Clock> clock;
};

// The counted hold with its "mavu-wifi" thread. The process has one
// (`Hold::process()`, used by `Steady()` and published as `ACTIVE`); tests
// make their own. A Hold must outlive its handles; destroying it ends its
// thread (closing the helper connection) and waits for that.
class Hold {
 public:
  explicit Hold(Config config = {});
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // The process-wide hold (never destroyed).
  static Hold& process();

  // True while the thread holds the helper connection and awdl0 is present and down.
  bool active() const { return active_.load(std::memory_order_relaxed); }
  uint32_t holders() const;
  bool running() const;
  // The Wi-Fi device, looked up on first use only.
  std::optional<std::string> wifi_name();

 private:
  friend class Steady;
  struct ProcessTag {};
  Hold(Config config, std::atomic<bool>& active, ProcessTag);

  void change(bool on);
  void keep();
  Interfaces list() const;
  std::optional<std::string> lookup_wifi() const;

  // The lock around the count of handles that are on and whether the thread
  // exists; `changed` is signalled on every change of `holders`.
  struct HoldState {
    mutable std::mutex mu;
    std::condition_variable changed;
    uint32_t holders = 0;
    bool running = false;
    bool closing = false;  // the Hold is being destroyed: the thread ends as if holders were 0
    uint32_t threads = 0;  // threads that still use this object
  };

  Config config_;
  std::shared_ptr<const mavu_base::Clock> clock_;
  std::atomic<bool> own_active_{false};
  std::atomic<bool>& active_;
  HoldState HOLD_STATE;
  std::once_flag wifi_once_;
  std::optional<std::string> wifi_name_;
};

// Read by the host session to report the enhancement state: the process-wide
// hold's `active()`.
extern std::atomic<bool> ACTIVE;

// One holder's handle, initially off. Not shared between threads.
class Steady {
 public:
  Steady();  // on the process-wide hold
  explicit Steady(Hold& hold);
  ~Steady();  // set(false)
  Steady(Steady&& other) noexcept;
  Steady& operator=(Steady&& other) noexcept;
  Steady(const Steady&) = delete;
  Steady& operator=(const Steady&) = delete;

  // Takes or releases this handle's hold; nothing when it is already so.
  void set(bool on);
  bool on() const { return on_; }

 private:
  Hold* hold_;
  bool on_ = false;
};

}  // namespace mavu_core::wifi
