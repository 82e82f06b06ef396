/*
 * Keeps connection records in memory and in a JSON file that is rewritten after changes. start()
 * opens a record and returns a handle, and end() closes it, if asked with a window in which a
 * later "resume" start continues the same record; over() takes that window away, and denied()
 * looks a key up in the deny list. They all hold the log's mu while they touch saved, and the
 * three that change it then notify wake, on which the reporting loop sleeps. The overloads without
 * a log use one process-wide log.
 */
#include <arpa/inet.h>

#include <fstream>
#include <sstream>

#include "mavu_agent/config.hpp"
#include "mavu_agent/connlog.hpp"
#include "mavu_base/log.hpp"
#include "mavu_crypto/bytes.hpp"

namespace mavu_agent::connlog {

using mavu_base::json::Json;
using mavu_base::json::Kind;
namespace acl = mavu_account::connlog;

namespace {

std::string key_hex(const Key32& k) { return mavu_crypto::to_hex(k); }

// The first `n` characters (not bytes) of a UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  // A UTF-8 continuation byte has the form 10xxxxxx, so only the other bytes start a character.
  // The cut falls before the character after the last one kept: "aéb" with n = 2 is cut at i = 3,
  // behind both bytes of the é.
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

std::mutex global_mu;
std::shared_ptr<Log> global;  // guarded by global_mu

}  // namespace

std::uint64_t unix_secs(mavu_base::Clock::WallTime t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // A wall time before 1970 becomes 0 instead of wrapping to a huge unsigned number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string mask_remote(const mavu_net::SocketAddr& addr) {
  if (auto v4 = addr.as_ip4())
    return std::to_string((*v4)[0]) + "." + std::to_string((*v4)[1]) + "." + std::to_string((*v4)[2]) + ".0/24";
  auto ip = addr.ip6();
  // A /48 keeps the first 6 bytes, so bytes 6 to 15 are zeroed before formatting and do not reach
  // the record.
  for (std::size_t i = 6; i < 16; ++i) ip[i] = 0;
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
  return std::string(buf) + "/48";
}

std::string via_for(std::string_view method, bool same_account) {
  if (method == "account") return "account";
  if (method == "approval") return "approval";
  // The accept path says "permanent password"; both names are the fixed one.
  if (method == "fixed password" || method == "permanent password") return "fixed";
  if (method == "temporary password") return "temporary";
  // Any other method, "resume" included, is judged by whether both sides share an account.
  // end_now() compares the result with "fixed" and "temporary", so those two strings must stay the
  // same in both places.
  return same_account ? "account" : "resume";
}

std::string_view kind_name(mavu_proto::SessionKind kind) {
  switch (kind) {
    case mavu_proto::SessionKind::Control: return "control";
    case mavu_proto::SessionKind::View: return "view";
    case mavu_proto::SessionKind::Files: return "files";
    case mavu_proto::SessionKind::Console: return "console";
    case mavu_proto::SessionKind::Ports: return "ports";
    case mavu_proto::SessionKind::Manage: return "manage";
  }
  return "control";
}

// ---- the file

std::string serialise(const Saved& saved) {
  // Only the event and on_server are stored for a record. The killer, the armed flag and the
  // resume window exist in memory alone, which is why load() has to set a new window.
  Json recs = Json::array();
  for (const auto& r : saved.recs) {
    Json j = acl::to_json(r.ev);
    j["on_server"] = r.on_server;
    recs.push_back(std::move(j));
  }
  Json deny = Json::array();
  for (const auto& [k, until] : saved.deny) deny.push_back(Json::array({k, until}));
  Json doc = Json::object();
  doc["recs"] = std::move(recs);
  doc["alive_at"] = saved.alive_at;
  doc["deny"] = std::move(deny);
  return mavu_base::json::write(doc);
}

// All or nothing: one malformed element rejects the whole text. recs must be there exactly once,
// alive_at and deny may be absent or null, and unknown keys are skipped.
std::optional<Saved> parse(std::string_view text) {
  mavu_base::json::Value doc;
  try {
    // Duplicate keys are kept so that the loop below meets each of them: a second recs is refused,
    // a second alive_at replaces the first, and a second deny adds to the list.
    doc = mavu_base::json::parse(text, mavu_base::json::Duplicates::keep);
  } catch (const mavu_base::Error&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  Saved out;
  bool have_recs = false;
  for (const auto& m : doc.members()) {
    const auto& v = m.value;
    if (m.key == "recs") {
      if (!v.is_array() || have_recs) return std::nullopt;
      have_recs = true;
      for (const auto& e : v.array()) {
        auto ev = acl::from_json(e);
        if (!ev) return std::nullopt;
        Rec r;
        r.ev = std::move(*ev);
        if (const auto* on = e.find("on_server"); on && !on->is_null()) {
          if (on->kind() != Kind::boolean) return std::nullopt;
          r.on_server = on->boolean();
        }
        out.recs.push_back(std::move(r));
      }
    } else if (m.key == "alive_at") {
      if (v.is_null()) continue;
      if (v.kind() != Kind::u64) return std::nullopt;
      out.alive_at = v.u64();
    } else if (m.key == "deny") {
      if (v.is_null()) continue;
      if (!v.is_array()) return std::nullopt;
      for (const auto& e : v.array()) {
        if (!e.is_array() || e.array().size() != 2 || !e.array()[0].is_string() || e.array()[1].kind() != Kind::u64)
          return std::nullopt;
        out.deny.emplace_back(e.array()[0].string(), e.array()[1].u64());
      }
    }
  }
  if (!have_recs) return std::nullopt;
  return out;
}

Saved load(const std::filesystem::path& file, std::uint64_t now, Instant mono_now) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  auto saved = parse(ss.str());
  if (!saved) return {};
  // A record still open in the file comes from a run that stopped without ending it. alive_at is
  // the last moment that run is known to have been up, so it serves as the end; 0 means there is
  // none, and now is used.
  const std::uint64_t cutoff = saved->alive_at != 0 ? saved->alive_at : now;
  for (auto& r : saved->recs) {
    if (!r.open()) continue;
    // Never before the start: with started_at 1000 and alive_at 900 the end is 1000.
    r.ev.ended_at = std::max(r.ev.started_at, cutoff);
    // A monotonic time means nothing in another run, so the window starts afresh at loading.
    r.resume_until = mono_now + kResumeWindow;
  }
  std::erase_if(saved->deny, [&](const auto& e) { return e.second <= now; });
  return std::move(*saved);
}

// Failures are logged and returned, not thrown, so a caller in the middle of a change goes on with
// what it has in memory.
bool save(const std::filesystem::path& file, const Saved& saved) {
  try {
    auto tmp = file;
    // The old extension is replaced, so connections.json gives connections.json.tmp in the same
    // directory.
    tmp.replace_extension("json.tmp");
    config::write_file_atomic_via(file, tmp, serialise(saved), 0600);
    return true;
  } catch (const std::exception& e) {
    MAVU_WARN("mavu_agent::connlog", std::string("saving connection records: ") + e.what());
    return false;
  }
}

// ---- the log

Log::Log(std::filesystem::path file, std::shared_ptr<mavu_base::Clock> clock)
    : file_(std::move(file)), clock_(std::move(clock)) {
  saved = load(file_, unix_now(), clock_->now());
}

// The caller must hold mu, as the whole of saved is read here.
void Log::save_locked() const { save(file_, saved); }

// The first call reads the file while global_mu is held, so callers racing for it end up with the
// same log.
std::shared_ptr<Log> log() {
  std::lock_guard lk(global_mu);
  if (!global)
    global = std::make_shared<Log>(config::data_dir() / "connections.json", mavu_base::Clock::system());
  return global;
}

#ifdef MAVU_TEST_HOOKS
// Test builds only: release builds cannot reset or widen what is computed once.
namespace testing {
void use_log(std::shared_ptr<Log> l) {
  std::lock_guard lk(global_mu);
  global = std::move(l);
}
}  // namespace testing
#endif

// ---- records

Record::~Record() {
  // The exchange lets only one side end the record. end() clears the flag, and a resumed record
  // gets a new one, so an old handle that is destroyed late cannot close the connection that
  // followed it.
  if (log_ && armed_ && armed_->exchange(false)) end(*log_, ref_, false);
}

// Stores the means by which end_now() can cut this connection. If no record has the ref any more,
// the killer is dropped on return.
void Record::set_killer(Killer killer) {
  std::optional<Killer> old;  // released after the lock
  {
    std::lock_guard lk(log_->mu);
    for (auto& r : log_->saved.recs)
      if (r.ev.ref == ref_) {
        old = std::move(r.killer);
        r.killer = std::move(killer);
        return;
      }
  }
}

std::optional<Record> start(const std::shared_ptr<Log>& log, const state::AgentState& st, const Details& d) {
  {
    std::lock_guard lk(st.config_mu);
    // Without a bound account nothing is recorded. config_mu is released before the log's mu is
    // taken, so the two are not held together here.
    if (!st.config.account) return std::nullopt;
  }
  const std::string hex = key_hex(d.key);
  const std::string kind(kind_name(d.kind));
  const Instant mono = log->clock()->now();
  auto armed = std::make_shared<std::atomic<bool>>(true);
  std::string ref;
  {
    std::lock_guard lk(log->mu);
    Rec* resumed = nullptr;
    // Only the same key and kind may continue a record, while its window is open and the owner has
    // not ended it. The first match is taken.
    if (d.method == "resume") {
      for (auto& r : log->saved.recs)
        if (r.ev.peer_pubkey == hex && r.ev.kind == kind && r.ev.ended_at && r.resume_until && *r.resume_until > mono &&
            !r.owner_ended) {
          resumed = &r;
          break;
        }
    }
    // The ref, the start time and on_server stay as they were, so the service goes on seeing one
    // connection.
    if (resumed) {
      resumed->ev.ended_at.reset();
      resumed->resume_until.reset();
      resumed->armed = armed;
      ref = resumed->ev.ref;
    } else {
      Rec r;
      r.ev.ref = acl::new_ref();
      r.ev.peer_pubkey = hex;
      r.ev.peer_device_id = d.device_id;
      r.ev.peer_name = first_chars(d.name, 64);
      r.ev.same_account = d.same_account;
      r.ev.via = via_for(d.method, d.same_account);
      r.ev.kind = kind;
      r.ev.path = d.relayed ? "relay" : "direct";
      if (!d.relayed) r.ev.remote = mask_remote(d.addr);
      r.ev.started_at = log->unix_now();
      r.armed = armed;
      ref = r.ev.ref;
      log->saved.recs.push_back(std::move(r));
    }
    // Stored with each start, so that load() has an end time even if the process dies before the
    // next report.
    log->saved.alive_at = log->unix_now();
    log->save_locked();
  }
  log->wake.notify_one();
  return Record(log, std::move(ref), std::move(armed));
}

void end(Log& log, const std::string& ref, bool resumable) {
  std::optional<Killer> old;
  {
    std::lock_guard lk(log.mu);
    for (auto& r : log.saved.recs) {
      if (r.ev.ref != ref) continue;
      // The wall clock may have been set back since the start; the end is never put before it.
      r.ev.ended_at = std::max(r.ev.started_at, log.unix_now());
      // Moved out so that the killer is destroyed after mu is released.
      old = std::move(r.killer);
      r.killer.reset();
      // An explicit end disarms the handle, whose own end would take the
      // resume window away again.
      if (r.armed) r.armed->store(false);
      // A record ended by the owner gets no window, whatever the caller asks for.
      if (resumable && !r.owner_ended)
        r.resume_until = log.clock()->now() + kResumeWindow;
      else
        r.resume_until.reset();
      break;
    }
    log.save_locked();
  }
  log.wake.notify_one();
}

void over(Log& log, const Key32& key) {
  const std::string hex = key_hex(key);
  bool changed = false;
  {
    std::lock_guard lk(log.mu);
    for (auto& r : log.saved.recs)
      if (r.ev.peer_pubkey == hex && r.resume_until) {
        r.resume_until.reset();
        changed = true;
      }
    if (changed) log.save_locked();
  }
  if (changed) log.wake.notify_one();
}

bool denied(Log& log, const Key32& key) {
  const std::string hex = key_hex(key);
  const std::uint64_t now = log.unix_now();
  std::lock_guard lk(log.mu);
  for (const auto& [k, until] : log.saved.deny)
    if (k == hex && until > now) return true;
  return false;
}

std::optional<Record> start(const state::AgentState& st, const Details& d) { return start(log(), st, d); }
void end(const std::string& ref, bool resumable) { end(*log(), ref, resumable); }
void over(const Key32& key) { over(*log(), key); }
bool denied(const Key32& key) { return denied(*log(), key); }

}  // namespace mavu_agent::connlog
