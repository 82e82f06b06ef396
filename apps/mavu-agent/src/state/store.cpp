// The resume store: sessions.bin, one compact JSON document.
#include <fstream>
#include <sstream>

#include "internal.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_base/json.hpp"
#include "mavu_base/log.hpp"

namespace mavu_agent::state {

namespace json = mavu_base::json;
using detail::add_capped;

namespace {

// The values of via that use_store takes over from the file; any other text there is replaced by
// "resume".
const std::string_view kViaLabels[] = {"account", "approval", "temporary password", "permanent password"};

// A wall clock set before 1970 gives 0 rather than a negative count wrapped to a huge unsigned
// number.
std::uint64_t unix_now(const mavu_base::Clock& clock) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// Rounds down, so 90.5 seconds become 90. The caller must make sure that to is not before from,
// since a negative difference would wrap on the cast.
std::uint64_t whole_seconds(Instant from, Instant to) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

// Tells a value of the wrong type from a string that is not 64 digits. It counts on fail_at not
// returning, as k is dereferenced straight after the check.
void read_hex32(const json::Value& v, json::Where w, Key32& out) {
  if (!v.is_string()) json::fail_at(v, json::fault::invalid_type(v.unexpected(), "64 hexadecimal digits"), w);
  auto k = parse_hex32(v.string());
  if (!k) json::fail_at(v, json::fault::invalid_value(v.unexpected(), "64 hexadecimal digits"), w);
  out = *k;
}

}  // namespace

// Accepts exactly 64 digits in upper or lower case, without prefix or blanks. hex32 writes lower
// case, so its output always reads back to the same key.
std::optional<Key32> parse_hex32(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Key32 out{};
  for (std::size_t i = 0; i < 64; ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    // An even position sets the high half of the byte and the odd one after it adds the low half:
    // "3f" first stores 0x30, then 0x30 | 15 = 0x3f.
    out[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? d << 4 : out[i / 2] | d);
  }
  return out;
}

std::string hex32(const Key32& key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (auto b : key) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

// The until values are Unix seconds, as filled in by kept_snapshot. The member names must match
// those in read_kept, or the file cannot be read back.
std::string write_kept(const Kept& kept) {
  json::Json doc = json::Json::object();
  doc["saved"] = kept.saved;
  doc["temp_password"] = json::or_null(kept.temp_password);
  json::Json resume = json::Json::array();
  for (const auto& r : kept.resume) {
    json::Json e = json::Json::object();
    e["token"] = hex32(r.token);
    e["peer"] = hex32(r.peer);
    e["until"] = r.until;
    e["account"] = r.account;
    resume.push_back(std::move(e));
  }
  doc["resume"] = std::move(resume);
  json::Json tickets = json::Json::array();
  for (const auto& t : kept.tickets) {
    json::Json e = json::Json::object();
    e["token"] = hex32(t.token);
    e["peer"] = hex32(t.peer);
    e["via"] = t.via;
    e["until"] = t.until;
    tickets.push_back(std::move(e));
  }
  doc["tickets"] = std::move(tickets);
  return json::write(doc);
}

// Builds a local value and returns it only when the whole document has been read, so a caller
// never gets a half-filled one. A repeated member is refused rather than letting one of the two
// win.
Kept read_kept(std::string_view text) {
  const json::Value doc = json::parse(text, json::Duplicates::refuse);
  Kept kept;
  json::read_members(
      doc, "struct Kept",
      {json::field("saved", kept.saved), json::field("temp_password", kept.temp_password),
       json::field_by("resume",
                      [&](const json::Value& v, json::Where w) {
                        if (!v.is_array()) json::fail_at(v, json::fault::invalid_type(v.unexpected(), "a sequence"), w);
                        for (const auto& item : v.array()) {
                          KeptResume r;
                          json::read_members(item, "struct KeptResume",
                                             {json::field_by("token", [&](const json::Value& x, json::Where ww) {
                                                read_hex32(x, ww, r.token);
                                              }),
                                              json::field_by("peer", [&](const json::Value& x, json::Where ww) {
                                                read_hex32(x, ww, r.peer);
                                              }),
                                              json::field("until", r.until), json::field("account", r.account)},
                                             w);
                          kept.resume.push_back(std::move(r));
                        }
                      }),
       json::field_by("tickets", [&](const json::Value& v, json::Where w) {
         if (!v.is_array()) json::fail_at(v, json::fault::invalid_type(v.unexpected(), "a sequence"), w);
         for (const auto& item : v.array()) {
           KeptTicket t;
           json::read_members(item, "struct KeptTicket",
                              {json::field_by("token",
                                              [&](const json::Value& x, json::Where ww) { read_hex32(x, ww, t.token); }),
                               json::field_by("peer",
                                              [&](const json::Value& x, json::Where ww) { read_hex32(x, ww, t.peer); }),
                               json::field("via", t.via), json::field("until", t.until)},
                              w);
           kept.tickets.push_back(std::move(t));
         }
       })});
  return kept;
}

// Turns deadlines on the running clock into Unix seconds, since an Instant means nothing to the
// next process. The three locks are taken one after another, not together.
Kept AgentState::kept_snapshot() {
  const std::uint64_t now_unix = unix_now(*options_.clock);
  const Instant now = options_.clock->now();
  const auto live_resume = static_cast<std::uint64_t>(options_.timings.kept_resume_live.count());
  const auto live_ticket = static_cast<std::uint64_t>(options_.timings.kept_ticket_live.count());
  Kept kept;
  kept.saved = now_unix;
  {
    std::lock_guard lk(resume_mu_);
    for (const auto& e : resume_) {
      // An entry without a deadline gets the full kept_resume_live counted from now. One with a
      // deadline keeps only what is left of it: at Unix time 1000 with 90.5 seconds to go, until
      // becomes 1090. Entries already past are left out.
      if (!e.deadline) {
        kept.resume.push_back(KeptResume{e.token, e.peer, now_unix + live_resume, e.account});
      } else if (*e.deadline > now) {
        kept.resume.push_back(KeptResume{e.token, e.peer, now_unix + whole_seconds(now, *e.deadline), e.account});
      }
    }
  }
  {
    std::lock_guard lk(tickets_mu_);
    for (const auto& t : tickets_) {
      // A ticket in use is given the full kept_ticket_live from now, whatever its deadline says;
      // an unused one keeps its remaining time or is dropped.
      if (t.uses > 0) {
        kept.tickets.push_back(KeptTicket{t.token, t.peer, t.via, now_unix + live_ticket});
      } else if (t.deadline > now) {
        kept.tickets.push_back(KeptTicket{t.token, t.peer, t.via, now_unix + whole_seconds(now, t.deadline)});
      }
    }
  }
  {
    std::lock_guard lk(status_mu_);
    kept.temp_password = status_.temp_password;
  }
  return kept;
}

// Does nothing until use_store has set a path. The caller must not hold the resume, ticket or
// status lock, as the snapshot takes all three.
void AgentState::persist() {
  std::filesystem::path path;
  {
    std::lock_guard lk(store_path_mu_);
    if (!store_path_) return;
    path = *store_path_;
  }
  // Taken before the snapshot, not just around the write. Otherwise a thread with an older
  // snapshot could write last and undo a newer state on disk.
  std::lock_guard write_lock(store_lock_);
  const Kept kept = kept_snapshot();
  try {
    cfg::ensure_private_dir(path.parent_path());
    const std::string bytes = write_kept(kept);
    // The temporary file lies beside the target, for instance sessions.tmp for sessions.bin, so
    // putting it in place does not cross file systems.
    std::filesystem::path tmp = path;
    tmp.replace_extension("tmp");
    cfg::write_file_atomic_via(path, tmp, bytes, 0600);
  } catch (const mavu_base::Error& e) {
    // A failed write is logged and goes no further: the state in memory stays valid and the next
    // persist tries again.
    MAVU_WARN("mavu_agent::state", "keeping resume tokens: " + e.to_string());
  } catch (const std::exception& e) {
    MAVU_WARN("mavu_agent::state", std::string("keeping resume tokens: ") + e.what());
  }
}

// Sets the path, takes over what an earlier run kept, then writes the store anew. That last write
// drops expired entries and needs the path to be set already.
void AgentState::use_store(const std::filesystem::path& path) {
  {
    std::lock_guard lk(store_path_mu_);
    store_path_ = path;
  }
  std::optional<Kept> kept;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      if (!in.bad()) {
        try {
          kept = read_kept(ss.str());
        } catch (const mavu_base::Error&) {
          kept.reset();  // unreadable: replaced by the write below
        }
      }
    }
  }
  if (kept) {
    const std::uint64_t now_unix = unix_now(*options_.clock);
    const Instant now = options_.clock->now();
    std::size_t restored = 0;
    {
      std::lock_guard lk(resume_mu_);
      for (const auto& r : kept->resume) {
        if (r.until <= now_unix) continue;
        // A later entry for the same peer replaces an earlier one, so restoring leaves one resume
        // entry for each peer in the file.
        std::erase_if(resume_, [&](const ResumeEntry& e) { return e.peer == r.peer; });
        // Converts back to the running clock: until 1090 read at Unix time 1060 leaves 30 seconds.
        // The entry now has a deadline, so further restarts use up the same time instead of
        // renewing it.
        resume_.push_back(ResumeEntry{r.token, r.peer, add_capped(now, r.until - now_unix), r.account});
        ++restored;
      }
    }
    {
      std::lock_guard lk(tickets_mu_);
      for (const auto& t : kept->tickets) {
        if (t.until <= now_unix) continue;
        std::erase_if(tickets_, [&](const FilesTicket& x) { return x.peer == t.peer; });
        std::string via = "resume";
        for (auto label : kViaLabels)
          if (t.via == label) via = t.via;
        // Restored with no uses, so the next snapshot keeps the remaining time rather than
        // granting a full new span.
        tickets_.push_back(FilesTicket{add_capped(now, t.until - now_unix), std::move(via), t.token, t.peer, 0});
      }
    }
    // A missing or empty password leaves the one generated in the constructor in force.
    if (kept->temp_password && !kept->temp_password->empty()) {
      std::lock_guard lk(status_mu_);
      status_.temp_password = *kept->temp_password;
    }
    if (restored > 0)
      MAVU_INFO("mavu_agent::state", "resume tokens from before the restart", {{"n", static_cast<std::uint64_t>(restored)}});
  }
  persist();
}

}  // namespace mavu_agent::state
