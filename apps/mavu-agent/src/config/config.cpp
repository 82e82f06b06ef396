// agent.json: strict load (any fault gives the default), byte-exact save.
#include <cerrno>
#include <fstream>
#include <limits>
#include <sstream>

#include "mavu_agent/config.hpp"
#include "mavu_base/json.hpp"
#include "mavu_base/log.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_crypto/pake.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_agent::config {

namespace fs = std::filesystem;
namespace json = mavu_base::json;

namespace {

// Turns the settings text into a Config and back. parse walks the members of one JSON object
// through a table of names and readers; a reader that throws makes it give nullopt, so one bad
// known value rejects the whole text. load_file turns that nullopt into a default Config, while
// save_file runs the same parse over the old file to decide whether it must be set aside before
// the new text replaces it. The fixed password lives here as two hex strings, which
// set_fixed_password writes as a pair and fixed_secret decodes as a pair.
constexpr std::string_view kFile = "agent.json";

// Thrown by the readers and caught in parse. It carries no detail because each fault ends in the
// same nullopt.
struct Invalid {};

// nullopt means the file could not be opened or read. An empty file still gives an empty string:
// inserting nothing sets the fail bit of ss, which is not looked at.
std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

// null leaves the field unset, so in a fresh Config it reads the same as a missing member. The
// other readers follow this rule too.
void read_string(const json::Value& v, std::optional<std::string>& out) {
  if (v.is_null()) return;
  if (!v.is_string()) throw Invalid{};
  out = v.string();
}
void read_bool(const json::Value& v, std::optional<bool>& out) {
  if (v.is_null()) return;
  if (v.kind() != json::Kind::boolean) throw Invalid{};
  out = v.boolean();
}
void read_u32(const json::Value& v, std::optional<std::uint32_t>& out) {
  if (v.is_null()) return;
  // The range is checked before the cast, which would wrap: 4294967295 is taken, while 4294967296
  // throws instead of becoming 0.
  if (v.kind() != json::Kind::u64 || v.u64() > std::numeric_limits<std::uint32_t>::max()) throw Invalid{};
  out = static_cast<std::uint32_t>(v.u64());
}
// A binding is whole or refused: both members must be present, once each, and null is not accepted
// inside the object. Other member names are ignored.
void read_binding(const json::Value& v, std::optional<mavu_account::Binding>& out) {
  if (v.is_null()) return;
  if (!v.is_object()) throw Invalid{};
  std::optional<std::string> user_id, email;
  bool seen_user = false, seen_email = false;
  for (const auto& m : v.members()) {
    if (m.key == "user_id") {
      if (seen_user || !m.value.is_string()) throw Invalid{};
      seen_user = true;
      user_id = m.value.string();
    } else if (m.key == "email") {
      if (seen_email || !m.value.is_string()) throw Invalid{};
      seen_email = true;
      email = m.value.string();
    }
  }
  if (!user_id || !email) throw Invalid{};
  out = mavu_account::Binding{*user_id, *email};
}

bool names_retired(const std::optional<std::string>& v) {
  // The match may sit anywhere in the value, so a scheme, subdomain or path around the domain does
  // not hide it.
  return v && v->find(kRetiredDomain) != std::string::npos;
}

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// The length test comes first and keeps the indexing in bounds: N = 16 needs exactly 32
// characters. Each pair is high digit first, so "3f" gives 3 << 4 | 15 = 63.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_hex(const std::optional<std::string>& s) {
  if (!s || s->size() != 2 * N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    auto hi = hex_digit((*s)[2 * i]), lo = hex_digit((*s)[2 * i + 1]);
    if (!hi || !lo) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*hi << 4 | *lo);
  }
  return out;
}

std::string to_hex(const std::uint8_t* p, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[p[i] >> 4]);
    out.push_back(kHex[p[i] & 0xF]);
  }
  return out;
}

}  // namespace

std::optional<Config> Config::parse(std::string_view text) {
  Config c;
  try {
    // Repeated names have to reach the loop below, where the seen flags refuse them.
    const json::Value doc = json::parse(text, json::Duplicates::keep);
    if (!doc.is_object()) return std::nullopt;
    struct Known {
      std::string_view name;
      std::function<void(const json::Value&)> read;
      bool seen = false;
    };
    // The readers write straight into c through the reference capture. A failure halfway leaves c
    // partly filled, which does no harm because c is then dropped.
    Known known[] = {
        {"server", [&](const json::Value& v) { read_string(v, c.server); }},
        {"fixed_salt", [&](const json::Value& v) { read_string(v, c.fixed_salt); }},
        {"fixed_hash", [&](const json::Value& v) { read_string(v, c.fixed_hash); }},
        {"device_name", [&](const json::Value& v) { read_string(v, c.device_name); }},
        {"bitrate_kbps", [&](const json::Value& v) { read_u32(v, c.bitrate_kbps); }},
        {"fps", [&](const json::Value& v) { read_u32(v, c.fps); }},
        {"file_transfer", [&](const json::Value& v) { read_bool(v, c.file_transfer); }},
        {"file_browse", [&](const json::Value& v) { read_bool(v, c.file_browse); }},
        {"audio", [&](const json::Value& v) { read_bool(v, c.audio); }},
        {"clipboard", [&](const json::Value& v) { read_bool(v, c.clipboard); }},
        {"account", [&](const json::Value& v) { read_binding(v, c.account); }},
        {"account_control", [&](const json::Value& v) { read_bool(v, c.account_control); }},
        {"share_wallpaper", [&](const json::Value& v) { read_bool(v, c.share_wallpaper); }},
        {"auto_update", [&](const json::Value& v) { read_bool(v, c.auto_update); }},
        {"update_url", [&](const json::Value& v) { read_string(v, c.update_url); }},
        {"update_channel", [&](const json::Value& v) { read_string(v, c.update_channel); }},
        {"hosting", [&](const json::Value& v) { read_bool(v, c.hosting); }},
        {"crash_reports", [&](const json::Value& v) { read_bool(v, c.crash_reports); }},
        {"keep_awake", [&](const json::Value& v) { read_bool(v, c.keep_awake); }},
        {"port_mapping", [&](const json::Value& v) { read_bool(v, c.port_mapping); }},
        {"language", [&](const json::Value& v) { read_string(v, c.language); }},
        {"server_key", [&](const json::Value& v) { read_string(v, c.server_key); }},
    };
    for (const auto& m : doc.members()) {
      for (auto& k : known) {
        // A name outside the table is passed over without a fault. Config does not hold it, so the
        // next save drops it.
        if (k.name != m.key) continue;
        if (k.seen) return std::nullopt;
        // Marked before the value is read, so a null counts as well: "fps": null followed by
        // "fps": 30 is refused.
        k.seen = true;
        k.read(m.value);
      }
    }
  } catch (const Invalid&) {
    return std::nullopt;
  } catch (const mavu_base::Error&) {
    return std::nullopt;
  }
  // A retired address clears its own field and leaves the other settings in force, unlike a fault
  // in the loop above.
  if (names_retired(c.server)) c.server.reset();
  if (names_retired(c.update_url)) c.update_url.reset();
  return c;
}

Config Config::load_file(const fs::path& file) {
  auto text = read_whole(file);
  if (!text) return {};
  return parse(*text).value_or(Config{});
}

Config Config::load(const mavu_base::Env& env) { return load_file(data_dir(env) / kFile); }

std::string Config::serialise() const {
  json::Json doc = json::Json::object();
  doc["server"] = json::or_null(server);
  doc["fixed_salt"] = json::or_null(fixed_salt);
  doc["fixed_hash"] = json::or_null(fixed_hash);
  doc["device_name"] = json::or_null(device_name);
  doc["bitrate_kbps"] = json::or_null(bitrate_kbps);
  doc["fps"] = json::or_null(fps);
  doc["file_transfer"] = json::or_null(file_transfer);
  doc["file_browse"] = json::or_null(file_browse);
  doc["audio"] = json::or_null(audio);
  doc["clipboard"] = json::or_null(clipboard);
  // A set account becomes an object with the two members read_binding demands. An unset one
  // becomes null, which read_binding takes as unset.
  if (account) {
    json::Json a = json::Json::object();
    a["user_id"] = account->user_id;
    a["email"] = account->email;
    doc["account"] = std::move(a);
  } else {
    doc["account"] = nullptr;
  }
  doc["account_control"] = json::or_null(account_control);
  doc["share_wallpaper"] = json::or_null(share_wallpaper);
  doc["auto_update"] = json::or_null(auto_update);
  doc["update_url"] = json::or_null(update_url);
  doc["update_channel"] = json::or_null(update_channel);
  doc["hosting"] = json::or_null(hosting);
  doc["crash_reports"] = json::or_null(crash_reports);
  doc["keep_awake"] = json::or_null(keep_awake);
  doc["port_mapping"] = json::or_null(port_mapping);
  doc["language"] = json::or_null(language);
  return json::write_pretty(doc);
}

void Config::save_file(const fs::path& file) const {
  // Comes first because write_file_atomic creates its temporary file in this same directory.
  ensure_private_dir(file.parent_path());
  // A file that does not read as settings was refused by every load; keep it
  // aside instead of overwriting what someone may still want to repair.
  if (auto old = read_whole(file); old && !parse(*old)) {
    fs::path aside = file;
    aside += ".invalid";
    std::error_code ec;
    fs::rename(file, aside, ec);
    MAVU_WARN("mavu_agent::config", "settings file was unreadable; kept as agent.json.invalid",
              {{"path", aside.string()}});
  }
  // Mode 0600 limits the password salt and hash to the owner. A failed write throws out of
  // save_file.
  write_file_atomic(file, serialise(), 0600);
}

void Config::save(const mavu_base::Env& env) const { save_file(data_dir(env) / kFile); }

// Both halves must decode, 32 hex characters for the salt and 64 for the hash. One missing or
// malformed half counts as no fixed password.
std::optional<std::pair<std::array<std::uint8_t, 16>, std::array<std::uint8_t, 32>>> Config::fixed_secret() const {
  auto salt = decode_hex<16>(fixed_salt);
  auto hash = decode_hex<32>(fixed_hash);
  if (!salt || !hash) return std::nullopt;
  return std::pair{*salt, *hash};
}

// Control characters are refused anywhere in the password, even at its ends, so a trailing tab
// (0x09) is an error and is not trimmed away. The length limits then apply to the trimmed text,
// counted in code points: "é" is two bytes but one character. Trimming serves the count alone;
// set_fixed_password derives the hash from the password as given.
void check_password(std::string_view password) {
  using mavu_proto::text::Text;
  using mavu_proto::text::TextError;
  if (!mavu_base::utf8::valid(password)) throw TextError(Text("agent-password-unusable"));
  for (std::size_t i = 0; i < password.size();) {
    char32_t cp = 0;
    // decode returns the bytes it used, which is what moves i on; the earlier validity check keeps
    // malformed input away from it.
    i += mavu_base::utf8::decode(password, i, cp);
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) throw TextError(Text("agent-password-unusable"));
  }
  const std::string_view trimmed = mavu_base::utf8::trim_white_space(password);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++chars) {
    char32_t cp = 0;
    i += mavu_base::utf8::decode(trimmed, i, cp);
  }
  if (chars > kMaxPasswordChars)
    throw TextError(Text("agent-password-too-long", {{"max", static_cast<std::int64_t>(kMaxPasswordChars)}}));
  if (chars < kMinPasswordChars)
    throw TextError(Text("agent-password-too-short", {{"min", static_cast<std::int64_t>(kMinPasswordChars)}}));
}

// nullopt removes the password by clearing both halves.
void Config::set_fixed_password(std::optional<std::string_view> password) {
  if (!password) {
    fixed_salt.reset();
    fixed_hash.reset();
    return;
  }
  // Runs before any field changes, so a refused password leaves the old one working.
  check_password(*password);
  // A new salt for each call, so setting the same password again still gives a different hash.
  const mavu_crypto::Bytes salt = mavu_crypto::random_bytes(16);
  // Secret32 wipes itself when it goes.
  const mavu_crypto::Secret32 hash = mavu_crypto::derive_secret(*password, salt);
  // Both strings are built before either field is assigned. If an allocation throws here, the old
  // salt and hash still belong together.
  std::string salt_hex = to_hex(salt.data(), salt.size());
  std::string hash_hex = to_hex(hash.data(), hash.size());
  fixed_salt = std::move(salt_hex);
  fixed_hash = std::move(hash_hex);
}

mavu_proto::ipc::Features Config::features() const {
  // A switch that was never set counts as on. The values are positional and must keep the member
  // order of Features.
  return mavu_proto::ipc::Features{clipboard.value_or(true), audio.value_or(true), file_transfer.value_or(true),
                                   file_browse.value_or(true)};
}

}  // namespace mavu_agent::config
