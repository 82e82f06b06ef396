#pragma once
// The signalling client: one logical connection to the signalling server,
// made of a sequence of signed-in WebSocket links.
//
//   sign_in      connect (routes, families, addresses raced), challenge,
//                signed hello, welcome -> SignedIn
//   Signal       the handle the agent holds: a send queue, reply waiters,
//                attentiveness; the supervisor task behind it runs one link
//                at a time and moves to a replacement when a link stalls or dies
//   Way, WAYS    per-address lateness scores that order the connect attempts
//
// The WebSocket itself (Beast) lives in one source file; this header only
// sees it as a write half (WsSink) and a read half (WsStream).
#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/error.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_rt/mpsc.hpp"
#include "mavu_rt/notify.hpp"
#include "mavu_rt/oneshot.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/route.hpp"
#include "mavu_net/signal_frames.hpp"
#include "mavu_net/signal_wire.hpp"
#include "mavu_net/tls_config.hpp"
#include "mavu_proto/signal.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_net::signal {

using Clock = mavu_base::Clock;
using Instant = Clock::Instant;
using Duration = std::chrono::nanoseconds;
using IpAddr = boost::asio::ip::address;

// ---------------------------------------------------------------------------
// Server address scores.

struct Way {
  std::string route;          // Via::to_string() of the route
  std::optional<IpAddr> ip;   // absent on a proxy route
  friend bool operator==(const Way&, const Way&) = default;
  // "Some(192.0.2.1)" or "None".
  std::string ip_debug() const;
};

struct WayStat {
  Way way;
  Instant noted;
  float score = 0.15f;
};

// A score list; WAYS is the process's. Every operation holds the list's lock
// for its own computation only.
class WayScores {
 public:
  static constexpr float kPrior = 0.15f;
  static constexpr size_t kCapacity = 32;

  void know_ways(const std::vector<Way>& ways, Instant now);
  float way_late(const Way& way, Instant now) const;
  void note_way(const Way& way, bool late, Instant now);
  bool better_way(const Way& way, Instant now) const;
  // Stable sort by way_late, lowest first (IEEE total order).
  void sort(std::vector<Way>& ways, Instant now) const;
  std::vector<WayStat> snapshot() const;
  // Replaces the entry of stat.way, or appends it (tests seed scores so).
  void put(WayStat stat);
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<WayStat> stats_;  // guarded by mu_, in creation order
};

extern WayScores WAYS;

// On WAYS at the runtime clock's present.
void know_ways(const std::vector<Way>& ways);
float way_late(const Way& way);
void note_way(const Way& way, bool late);
bool better_way(const Way& way);

// The decayed score of `stat` at `now`, in 32-bit arithmetic.
float decayed(const WayStat& stat, Instant now);

// ---------------------------------------------------------------------------
// Timings and settings.

struct SignalTimings {
  Duration replacement_wait{std::chrono::seconds(10)};
  Duration ping_interval{std::chrono::seconds(5)};
  Duration silence_limit{std::chrono::seconds(45)};
  Duration probe_interval{std::chrono::seconds(15)};
  Duration probe_deadline{std::chrono::seconds(5)};
  Duration send_limit{std::chrono::seconds(10)};
  Duration urgent_deadline{std::chrono::seconds(3)};
  Duration stall_attentive{std::chrono::milliseconds(1200)};
  Duration stall_normal{std::chrono::milliseconds(2500)};
  Duration ping_attentive{std::chrono::seconds(1)};
  // The agent's values.
  static SignalTimings agent() { return {}; }
};

// One event of the connect phase, for tests that check the plan.
struct ConnectTrace {
  enum class Kind { attempt, address } kind = Kind::attempt;
  route::Via via;
  bool ipv6 = false;
  uint32_t try_index = 0;
  uint32_t try_number = 0;
  std::chrono::milliseconds offset{0};  // attempt: planned offset; address: start delay
  std::optional<Way> way;               // address only
};

// Everything of the connect phase that is not an input of the Parts' calls:
// the route layer's settings, the TLS configuration, the fixed bounds and the
// spacing of attempts. Tests shrink or replace them.
struct SignalSettings {
  route::RouteSettings route = route::RouteSettings::process();
  // Made anew for every connection.
  std::function<std::shared_ptr<const http::TlsConfig>()> tls = [] { return http::tls_config(); };
  // Replaces lookup_blocking for the default and direct routes (tests).
  std::function<std::vector<SocketAddr>(std::string_view host, uint16_t port, bool ipv6, const route::Via&)> resolve;
  std::function<void(const ConnectTrace&)> trace;
  Duration connect_limit{std::chrono::seconds(10)};
  uint32_t rounds = 8;
  std::chrono::milliseconds round_spacing{1200};
  std::chrono::milliseconds address_stagger{200};
  std::chrono::milliseconds holdback{1000};
  Duration hedge_after{std::chrono::milliseconds(2500)};
  Duration loss_wait_cap{std::chrono::seconds(5)};
  Duration closer_limit{std::chrono::seconds(2)};
  Duration switch_spacing{std::chrono::seconds(60)};
  Duration stall_spacing_attentive{std::chrono::seconds(3)};
  Duration stall_spacing{std::chrono::seconds(10)};
  Duration late_answer{std::chrono::seconds(1)};

  static const SignalSettings& process();
};

// ---------------------------------------------------------------------------
// The WebSocket halves.

class WsCore;

// The write half. Writes are serialised by the caller (one at a time).
class WsSink {
 public:
  explicit WsSink(std::shared_ptr<WsCore> core) : core_(std::move(core)) {}
  // One text frame. Throws mavu_base::Error with the WebSocket error.
  mavu_rt::awaitable<void> write_text(std::string text);
  // The close handshake's first half, then a flush.
  mavu_rt::awaitable<void> close();

 private:
  std::shared_ptr<WsCore> core_;
};

// The read half: frames as they come, ending with one `end` frame (or a
// thrown read error).
class WsStream {
 public:
  explicit WsStream(std::shared_ptr<WsCore> core);
  mavu_rt::awaitable<WsFrame> next();
  // For a select over the read half.
  mavu_rt::mpsc::Receiver<WsFrame>& frames() { return *frames_; }

 private:
  std::shared_ptr<WsCore> core_;
  std::shared_ptr<mavu_rt::mpsc::Receiver<WsFrame>> frames_;
};

// ---------------------------------------------------------------------------
// Sign-in.

struct Hello {
  std::string name;
  std::vector<mavu_proto::Candidate> candidates;
  mavu_proto::Platform platform = mavu_proto::Platform::MacOs;
};

struct SignalPath {
  std::string route = "system";  // "system", "proxy", "direct"
  bool ipv6 = false;
  friend bool operator==(const SignalPath&, const SignalPath&) = default;
};

struct SignedIn {
  std::shared_ptr<WsSink> sink;
  std::shared_ptr<WsStream> stream;
  Way way;
  SignalPath path;
  uint64_t device_id = 0;
  std::string observed_ip;
  std::vector<std::string> stun;
  bool trickle = false;
  bool hedge = false;
  bool presence = false;
};

// The server's refusal of a hello; the payload of one link of an error chain,
// whose next link (the cause) carries `text`.
class Refused : public mavu_base::ErrorPayload {
 public:
  std::optional<std::string> code;
  std::string message;
  std::optional<std::string> min_version;
  std::optional<std::string> update_url;
  mavu_proto::text::Text text;

  static Refused with_update(std::optional<std::string> code, std::string message,
                             std::optional<std::string> min_version, std::optional<std::string> update_url);
  // The first Refused of the chain when it demands an update.
  static const Refused* update_required_in(const mavu_base::Error& error);
  // The error value: this refusal as the outer link, its text as the cause.
  mavu_base::Error error() const;
  // Rendered in the calling thread's language.
  std::string display() const override;
  std::string debug() const;
};

// Process-wide override of the version the hello announces; empty at start.
extern std::mutex APP_VERSION_MU;
extern std::optional<std::string> APP_VERSION;  // guarded by APP_VERSION_MU
std::string app_version();

mavu_rt::awaitable<SignedIn> sign_in(std::string url, mavu_crypto::Identity identity, Hello hello,
                                           SignalTimings timings, uint64_t hedge, std::optional<Way> avoid,
                                           SignalSettings settings = SignalSettings::process());

// Rust's Debug form of a duration: "10s", "1.2s", "250ms", "1.5µs", "7ns".
std::string debug_duration(Duration d);
// Seconds followed by "s": "45s", "0.05s".
std::string seconds_text(Duration d);

// ---------------------------------------------------------------------------
// Connect attempts.

struct WsConnected {
  std::shared_ptr<WsCore> conn;
  route::Via via;
  bool ipv6 = false;
  Way way;
};

// (host without brackets, port).
std::pair<std::string, uint16_t> host_port(std::string_view url);

mavu_rt::awaitable<WsConnected> connect_ws(std::string url, std::optional<Way> avoid,
                                                 SignalSettings settings);
mavu_rt::awaitable<std::vector<Way>> addresses(std::string host, uint16_t port, route::Via via, bool ipv6,
                                                     SignalSettings settings);
mavu_rt::awaitable<std::pair<std::shared_ptr<WsCore>, Way>> connect_once(std::string url, route::Via via,
                                                                               bool ipv6, Way way, Duration delay,
                                                                               SignalSettings settings);
mavu_rt::awaitable<boost::asio::ip::tcp::socket> connect_way(std::string url, route::Via via, bool ipv6,
                                                                    Way way, SignalSettings settings);

// Planned start delays of the chosen addresses of one attempt (index into
// `ways`, delay), `ways` already sorted.
std::vector<std::pair<size_t, std::chrono::milliseconds>> choose_addresses(const std::vector<Way>& ways,
                                                                           uint32_t try_index,
                                                                           const std::optional<Way>& avoid,
                                                                           const SignalSettings& settings,
                                                                           Instant now);

// ---------------------------------------------------------------------------
// The connection and its supervisor.

struct Out {
  enum class Kind { plain, confirmed } kind = Kind::plain;
  mavu_proto::ClientMsg msg;
  static Out plain(mavu_proto::ClientMsg m) { return {Kind::plain, std::move(m)}; }
  static Out confirmed(mavu_proto::ClientMsg m) { return {Kind::confirmed, std::move(m)}; }
};

using ConnectResult = std::variant<mavu_proto::PeerInfo, mavu_proto::ConnectError>;

// What the handle and the supervisor share.
struct SignalShared {
  std::mutex connect_mu;
  std::map<uint64_t, mavu_rt::oneshot::Sender<ConnectResult>> connect_waiters;  // guarded by connect_mu
  std::mutex ice_mu;
  std::vector<mavu_rt::oneshot::Sender<std::vector<mavu_proto::IceServer>>> ice_waiters;  // by ice_mu
  std::mutex path_mu;
  SignalPath path;  // guarded by path_mu
  std::mutex attentive_mu;
  std::vector<std::pair<uint64_t, Instant>> attentive;  // guarded by attentive_mu
  mavu_rt::Notify end;
  std::atomic<bool> ended{false};
  std::mutex reason_mu;
  std::optional<std::string> close_reason;  // guarded by reason_mu
  std::shared_ptr<Clock> clock;
};

class Attentive {
 public:
  Attentive(std::shared_ptr<SignalShared> shared, uint64_t id) : shared_(std::move(shared)), id_(id) {}
  Attentive(Attentive&&) noexcept = default;
  Attentive& operator=(Attentive&&) noexcept = default;
  Attentive(const Attentive&) = delete;
  Attentive& operator=(const Attentive&) = delete;
  ~Attentive();

 private:
  std::shared_ptr<SignalShared> shared_;
  uint64_t id_ = 0;
};

// Set from every successful sign-in's welcome made through connect_with.
extern std::atomic<bool> HEDGE_OK;

class Signal {
 public:
  struct Connected;
  // Signs in (with a hedged second sign-in when HEDGE_OK) and starts the
  // supervisor.
  static mavu_rt::awaitable<Connected> connect_with(std::string url, Hello hello, mavu_crypto::Secret32 secret,
                                                          SignalTimings timings,
                                                          SignalSettings settings = SignalSettings::process());

  void send(mavu_proto::ClientMsg msg) const;
  void send_confirmed(mavu_proto::ClientMsg msg) const;
  std::optional<std::string> close_reason() const;
  Attentive attentive(Duration d) const;
  SignalPath path() const;
  bool ended() const { return shared_->ended.load(); }
  mavu_rt::Notify& end_notify() const { return shared_->end; }
  const std::shared_ptr<SignalShared>& shared() const { return shared_; }

  Signal(std::shared_ptr<SignalShared> shared, std::shared_ptr<mavu_rt::mpsc::UnboundedSender<Out>> tx)
      : shared_(std::move(shared)), tx_(std::move(tx)) {}

 private:
  std::shared_ptr<SignalShared> shared_;
  std::shared_ptr<mavu_rt::mpsc::UnboundedSender<Out>> tx_;
};

struct Signal::Connected {
  Signal signal;
  mavu_rt::mpsc::Receiver<mavu_proto::ServerMsg> messages;
  SignedIn welcome;  // without its halves
};

// The end of one sign-in run as a task.
struct SignInResult {
  std::optional<SignedIn> ok;
  std::optional<mavu_base::Error> err;
};

// sign_in as a task whose result arrives through the one-shot; dropping the
// guard stops it.
std::pair<std::shared_ptr<void>, mavu_rt::oneshot::Receiver<std::shared_ptr<SignInResult>>> spawn_sign_in(
    std::string url, mavu_crypto::Identity identity, Hello hello, SignalTimings timings, uint64_t hedge,
    std::optional<Way> avoid, SignalSettings settings);

struct LinkOutcome {
  enum class Kind { lost, final_, switch_ } kind = Kind::lost;
  std::string reason;
  std::optional<SignedIn> next;
};

// The supervisor's state.
class Io {
 public:
  struct Replacement {
    std::shared_ptr<void> guard;  // the running sign-in task
    mavu_rt::oneshot::Receiver<std::shared_ptr<SignInResult>> result;
  };

  std::string url;
  mavu_crypto::Identity identity;
  Hello hello;
  uint64_t hedge = 0;
  SignalTimings timings;
  SignalSettings settings;

  std::optional<mavu_proto::client_msg::Watch> last_watch;
  std::optional<std::pair<mavu_proto::client_msg::Trickle, Instant>> last_trickle;
  std::vector<std::pair<uint64_t, mavu_proto::client_msg::Connect>> connects;
  std::vector<std::pair<uint64_t, mavu_proto::ClientMsg>> confirmed;
  std::deque<Out> resend;

  mavu_rt::mpsc::Receiver<Out> rx;
  mavu_rt::mpsc::UnboundedSender<mavu_proto::ServerMsg> to_agent;
  std::shared_ptr<SignalShared> shared;

  // Link-spanning times (Part of the link's inputs).
  Instant started{};
  Instant last_switch{};
  std::optional<Instant> last_stall;
  std::optional<Replacement> slot;

  Io(std::string url, mavu_crypto::Identity identity, Hello hello, uint64_t hedge, SignalTimings timings,
     SignalSettings settings);

  bool attentive() const;
  void repeat();
  Replacement replacement(const Way& avoid);
  mavu_rt::awaitable<LinkOutcome> run_link(SignedIn& link);
  // The supervisor; returns the reason the connection ended, and leaves
  // the last link's write half in `last_sink`.
  mavu_rt::awaitable<std::string> run(SignedIn first);
  std::shared_ptr<WsSink> last_sink;
};

// Runs the supervisor over an already signed-in link (Signal::connect_with
// does this after its sign-in); for tests that sign in themselves.
Signal::Connected start_supervisor(SignedIn first, std::string url, mavu_crypto::Identity identity, Hello hello,
                                   uint64_t hedge, SignalTimings timings, SignalSettings settings);

}  // namespace mavu_net::signal
