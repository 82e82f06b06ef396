#pragma once
// The connection log: one record per accepted controller connection while
// this computer is bound to an account, kept in connections.json in the data
// directory, with the handles that let the account owner stop a live
// connection and the deny list of controllers the owner ended.
//
// All operations are short and synchronous (the log's lock and a file
// write) and may run on any task or thread.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mavu_account/connlog.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_base/clock.hpp"
#include "mavu_rt/notify.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_proto/auth.hpp"

namespace mavu_agent::connlog {

using mavu_account::connlog::ConnEvent;
using state::Instant;
using state::Key32;

// What an owner action stops.
struct Killer {
  struct Session {
    std::uint64_t id = 0;  // a viewing or controlling session, ended by the agent state
  };
  struct Connection {
    mavu_net::quic::Connection conn;  // a shared handle; releasing it does not close
  };
  std::variant<Session, Connection> what;
};

inline constexpr std::chrono::seconds kResumeWindow{125};

struct Rec {
  ConnEvent ev;
  bool on_server = false;
  // In memory only; empty after loading.
  std::optional<Killer> killer;
  std::optional<Instant> resume_until;
  bool owner_ended = false;
  std::shared_ptr<std::atomic<bool>> armed;  // the open handle's, cleared by an explicit end

  bool open() const { return !ev.ended_at; }
  bool live(Instant now) const { return open() || (resume_until && *resume_until > now); }
  bool finished(Instant now) const { return !live(now); }
};

struct Saved {
  std::vector<Rec> recs;
  std::uint64_t alive_at = 0;
  std::vector<std::pair<std::string, std::uint64_t>> deny;  // key hex, refused until (Unix s)
};

// Compact JSON: recs, alive_at, deny.
std::string serialise(const Saved& saved);
// None when `recs` is missing or anything is malformed.
std::optional<Saved> parse(std::string_view text);

// "203.0.113.0/24", "2001:db8:abcd::/48"; a mapped IPv4 as IPv4.
std::string mask_remote(const mavu_net::SocketAddr& addr);
// The `via` of a new record for the accept path's admission label.
std::string via_for(std::string_view method, bool same_account);
std::string_view kind_name(mavu_proto::SessionKind kind);

// Unix seconds of a wall time, 0 before 1970.
std::uint64_t unix_secs(mavu_base::Clock::WallTime t);

class Log {
 public:
  // Loads `file` (see load).
  Log(std::filesystem::path file, std::shared_ptr<mavu_base::Clock> clock);
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Wakes the uploader; keeps one wake-up while it is busy.
  mavu_rt::Notify wake;
  // Set by the rendezvous loop on a Nudge, cleared when a report begins.
  std::atomic<bool> nudged{false};
  // Reports the uploader has finished (after their outcome set its next
  // deadline); for tests and diagnostics.
  std::atomic<std::uint64_t> rounds{0};

  std::mutex mu;
  Saved saved;  // guarded by mu

  const std::filesystem::path& file() const { return file_; }
  const std::shared_ptr<mavu_base::Clock>& clock() const { return clock_; }
  std::uint64_t unix_now() const { return unix_secs(clock_->wall_now()); }
  // Call with mu held.
  void save_locked() const;

 private:
  std::filesystem::path file_;
  std::shared_ptr<mavu_base::Clock> clock_;
};

// The process's log: connections.json in the data directory, loaded on first use.
std::shared_ptr<Log> log();
#ifdef MAVU_TEST_HOOKS
// Test builds only: release builds cannot reset or widen what is computed once.
namespace testing {
// Replaces the process's log (none: the next use loads it afresh); tests only.
void use_log(std::shared_ptr<Log> log);
}  // namespace testing
#endif

// Reads `file` as of `now`: open records are closed at the cut-off (alive_at,
// or now when 0) with a resume window from `mono_now`; expired deny entries
// go. Unreadable or invalid: empty. Never writes.
Saved load(const std::filesystem::path& file, std::uint64_t now, Instant mono_now);
// Writes through "connections.json.tmp" (0600); a failure is logged and
// returned as false.
bool save(const std::filesystem::path& file, const Saved& saved);

// The accept path's handle of an open record. Dropping it ends the record
// as not resumable, unless the record was ended explicitly first.
class Record {
 public:
  Record(std::shared_ptr<Log> log, std::string ref, std::shared_ptr<std::atomic<bool>> armed)
      : log_(std::move(log)), ref_(std::move(ref)), armed_(std::move(armed)) {}
  Record(Record&&) noexcept = default;
  Record& operator=(Record&&) = delete;
  Record(const Record&) = delete;
  ~Record();
  const std::string& ref() const { return ref_; }
  void set_killer(Killer killer);

 private:
  std::shared_ptr<Log> log_;
  std::string ref_;
  std::shared_ptr<std::atomic<bool>> armed_;
};

struct Details {
  mavu_net::SocketAddr addr;
  std::string method;  // the admission label of the accept path
  std::string name;
  Key32 key{};
  std::uint64_t device_id = 0;
  bool same_account = false;
  bool relayed = false;
  mavu_proto::SessionKind kind = mavu_proto::SessionKind::Control;
};

// None when the computer is not bound to an account.
std::optional<Record> start(const state::AgentState& st, const Details& d);
void end(const std::string& ref, bool resumable);
void over(const Key32& key);
bool denied(const Key32& key);

// The same on a given log.
std::optional<Record> start(const std::shared_ptr<Log>& log, const state::AgentState& st, const Details& d);
void end(Log& log, const std::string& ref, bool resumable);
void over(Log& log, const Key32& key);
bool denied(Log& log, const Key32& key);

// ---- the upload to the account service

inline constexpr std::size_t kBatch = 100;
inline constexpr std::chrono::seconds kDenyFor{7200};

// The outcome of one report: an error text, and whether the report listed
// open connections or was answered "not bound" (the alive moment).
struct FlushOutcome {
  std::optional<std::string> error;
  bool alive = false;
};
// One report (used by run).
mavu_rt::awaitable<FlushOutcome> flush(std::shared_ptr<state::AgentState> st, std::shared_ptr<Log> log);
// The uploader; never returns. Waits on the log's clock.
mavu_rt::awaitable<void> run(std::shared_ptr<state::AgentState> st);
mavu_rt::awaitable<void> run(std::shared_ptr<state::AgentState> st, std::shared_ptr<Log> log);
// Ends a record for the account owner: resume entries revoked, the session
// or connection stopped, a password it used withdrawn.
void end_now(state::AgentState& st, const ConnEvent& ev, std::optional<Killer> killer);

}  // namespace mavu_agent::connlog
