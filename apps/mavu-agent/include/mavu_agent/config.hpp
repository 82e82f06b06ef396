#pragma once
// The agent's persistent settings (agent.json), its data directory, its
// identity key (identity.bin) and the name it shows to controllers.
//
//   Config cfg = Config::load();          // never fails: a bad file gives the default
//   cfg.hosting = false;
//   cfg.save();                           // atomic: temporary file, fsync, rename
//   auto id = load_identity();            // creates identity.bin on the first start
//
// Every setting is optional; the accessors below apply the defaults that all
// consumers share.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mavu_account/account.hpp"
#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_base/root.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_proto/status.hpp"

namespace mavu_agent::config {

// The signalling server used when `server` is absent.
inline constexpr std::string_view kBuiltinServer = "signal.mavuremote.net";
// The product's former service domain: settings that name it are dropped on
// load (a case-sensitive substring test). Ten characters.
inline constexpr std::string_view kRetiredDomain = "mavuhq.com";
inline constexpr std::uint32_t kDefaultBitrateKbps = 50'000;
inline constexpr std::uint32_t kDefaultFps = 60;
inline constexpr std::string_view kDefaultChannel = "stable";
inline constexpr std::size_t kMinPasswordChars = 6;
// The longest permanent password, in characters after trimming: far above
// what a person types, and each one is hashed with 19 MiB of Argon2id.
inline constexpr std::size_t kMaxPasswordChars = 128;

// Throws mavu_proto::text::TextError when `password` cannot be one:
// "agent-password-unusable" for text that is not UTF-8 or holds a control
// character (a line break, a tab, a NUL), "agent-password-too-long" (max)
// beyond kMaxPasswordChars, "agent-password-too-short" (min) below
// kMinPasswordChars; both counted after trimming white space.
void check_password(std::string_view password);

// The data directory: MAVU_AGENT_DATA as given, else
// "$HOME/Library/Application Support/Mavu Host", else the relative
// "mavu-agent-data". Computed at every call; nothing is created.
std::filesystem::path data_dir(const mavu_base::Env& env = mavu_base::Env::process());

// Creates `dir` with its missing parents; the directory itself, when this
// call creates it, gets mode 0700 (it holds secrets). Throws mavu_base::Error.
void ensure_private_dir(const std::filesystem::path& dir);
// Takes group and other access away from the existing folder `dir` when it
// is ours: not through a symbolic link, and never a shared folder (one with
// the sticky bit, such as /tmp). Throws mavu_base::Error when that fails.
void make_private(const std::filesystem::path& dir);

// Writes `bytes` to `target` atomically: a temporary sibling named
// "<stem>.<pid>.tmp" created exclusively with `mode`, written, fsynced,
// renamed over `target`, then the directory fsynced. Throws mavu_base::Error
// (the previous file stays as it was).
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0600);
// The same through the temporary file `tmp`, which is deleted first when it
// is left over and then created exclusively. The caller keeps writers of one
// `tmp` apart.
void write_file_atomic_via(const std::filesystem::path& target, const std::filesystem::path& tmp,
                           std::string_view bytes, unsigned mode = 0600);

// Holds "agent.lock" in `dir` (created 0600) with an exclusive flock for as
// long as the object lives: one agent per data directory. A second holder,
// in this process or another, gets "another agent is running on <dir>".
class DataDirLock {
 public:
  explicit DataDirLock(const std::filesystem::path& dir);
  DataDirLock(DataDirLock&& o) noexcept;
  DataDirLock& operator=(DataDirLock&&) = delete;
  ~DataDirLock();

 private:
  int fd_ = -1;
};

// Removes the temporary files "agent.<pid>.tmp" and "identity.<pid>.tmp" in
// `dir` that a writer killed mid-write left, those of processes that are no
// longer alive; a live process's file is never touched.
void remove_stale_temporaries(const std::filesystem::path& dir);

class ComputerName;

struct Config {
  std::optional<std::string> server;
  std::optional<std::string> fixed_salt;  // 32 hex digits
  std::optional<std::string> fixed_hash;  // 64 hex digits
  std::optional<std::string> device_name;
  std::optional<std::uint32_t> bitrate_kbps;
  std::optional<std::uint32_t> fps;
  std::optional<bool> file_transfer;
  std::optional<bool> file_browse;
  std::optional<bool> audio;
  std::optional<bool> clipboard;
  std::optional<mavu_account::Binding> account;
  std::optional<bool> account_control;
  std::optional<bool> share_wallpaper;
  std::optional<bool> auto_update;
  std::optional<std::string> update_url;
  std::optional<std::string> update_channel;
  std::optional<bool> hosting;
  std::optional<bool> crash_reports;
  std::optional<bool> keep_awake;
  std::optional<bool> port_mapping;
  std::optional<std::string> language;
  std::optional<std::string> server_key;  // read, copied, never written

  friend bool operator==(const Config&, const Config&) = default;

  // agent.json in data_dir(env). Missing, unreadable or invalid: the default.
  static Config load(const mavu_base::Env& env = mavu_base::Env::process());
  static Config load_file(const std::filesystem::path& file);
  // The document's settings, or nullopt when it is invalid (the whole file
  // counts as invalid for one bad value).
  static std::optional<Config> parse(std::string_view text);

  // Writes agent.json in data_dir(env) (mode 0600, directory 0700). A file
  // there that does not read as settings is first kept as
  // "agent.json.invalid", with one warning. Throws mavu_base::Error.
  void save(const mavu_base::Env& env = mavu_base::Env::process()) const;
  void save_file(const std::filesystem::path& file) const;
  // The saved document: pretty, the 21 written keys in order, no final newline.
  std::string serialise() const;

  // The permanent password's salt and hash, when both decode.
  std::optional<std::pair<std::array<std::uint8_t, 16>, std::array<std::uint8_t, 32>>> fixed_secret() const;
  // Absent clears it. A password that check_password refuses throws its
  // TextError and leaves the settings unchanged.
  void set_fixed_password(std::optional<std::string_view> password);

  // Defaults applied.
  mavu_proto::ipc::Features features() const;
  bool hosting_on() const { return hosting.value_or(true); }
  bool keep_awake_on() const { return keep_awake.value_or(true); }
  bool port_mapping_on() const { return port_mapping.value_or(true); }
  bool share_wallpaper_on() const { return share_wallpaper.value_or(true); }
  bool auto_update_on() const { return auto_update.value_or(true); }
  bool crash_reports_on() const { return crash_reports.value_or(false); }
  // Same-account control: off whenever there is no binding.
  bool account_control_on() const { return account && account_control.value_or(true); }
  std::uint32_t bitrate() const { return bitrate_kbps.value_or(kDefaultBitrateKbps); }
  std::uint32_t frame_rate() const { return fps.value_or(kDefaultFps); }
  std::string channel() const { return update_channel.value_or(std::string(kDefaultChannel)); }
};

// --------------------------------------------------------------- the name

// Asks the system for this computer's name; may block or hang. The result is
// the raw answer (decoded and trimmed by ComputerName); nullopt when there is
// none.
class ComputerNameQuery {
 public:
  virtual ~ComputerNameQuery() = default;
  virtual std::optional<std::string> query() = 0;
};
// The platform's query (Linux: PRETTY_HOSTNAME of /etc/machine-info under
// `root`, else the host name).
std::shared_ptr<ComputerNameQuery> system_computer_name(mavu_base::Root root = {});

struct NameTimings {
  std::chrono::milliseconds limit{2000};  // wait for one query
  std::chrono::seconds fresh{60};         // a cached name younger than this is used as is
};

// The computer's name with its cache. Each query runs on a detached thread;
// a caller waits for it at most `limit`.
class ComputerName {
 public:
  ComputerName(std::shared_ptr<ComputerNameQuery> query, std::shared_ptr<const mavu_base::Clock> clock,
               mavu_base::Env env, NameTimings timings = {});
  // The process's: the system query, the system clock and environment.
  static ComputerName& process();
  std::string get();

 private:
  std::shared_ptr<ComputerNameQuery> query_;
  std::shared_ptr<const mavu_base::Clock> clock_;
  mavu_base::Env env_;
  NameTimings timings_;
  std::mutex mu_;
  std::optional<std::pair<std::string, mavu_base::Clock::Instant>> cache_;  // guarded by mu_
};

// The name shown to controllers: the configured `device_name` (an empty one
// included), else the computer's name (may block for the query's limit).
std::string device_name(const Config& config);
std::string device_name(const Config& config, ComputerName& names);

// ------------------------------------------------------------ the identity

// identity.bin in data_dir(env): loaded when it exists (exactly 32 bytes, else
// "bad identity key"); created only when it does not exist (ENOENT). Any other
// read failure is an error and creates nothing.
mavu_crypto::Identity load_identity(const mavu_base::Env& env = mavu_base::Env::process());
mavu_crypto::Identity load_identity_in(const std::filesystem::path& dir);

}  // namespace mavu_agent::config
