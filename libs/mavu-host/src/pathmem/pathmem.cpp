#include "mavu_host/pathmem.hpp"

#include <arpa/inet.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"
#include "mavu_base/utf8.hpp"

namespace mavu_host::pathmem {

namespace {
constexpr std::string_view kTarget = "mavu_host::pathmem";

bool expired(const Stored& s, std::uint64_t now) {
  if (s.stored > now) return true;
  const std::uint64_t life = s.estimate.limited ? kLimitedLife : kUnlimitedLife;
  return now - s.stored >= life;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <class T>
std::optional<T> read_decimal(std::string_view s, bool allow_plus) {
  if (allow_plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto sp = line.find(' ', start);
    if (sp == std::string_view::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, sp - start));
    start = sp + 1;
  }
}

std::string key_hex(const Key& k) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(64);
  for (auto b : k) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}
}  // namespace

std::optional<IpAddr> IpAddr::parse(std::string_view text) {
  const std::string t(text);
  if (t.find('\0') != std::string::npos) return std::nullopt;
  std::array<std::uint8_t, 4> v4{};
  if (::inet_pton(AF_INET, t.c_str(), v4.data()) == 1) return IpAddr{v4};
  std::array<std::uint8_t, 16> v6{};
  if (::inet_pton(AF_INET6, t.c_str(), v6.data()) == 1) return IpAddr{v6};
  return std::nullopt;
}

std::string IpAddr::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (const auto* a = std::get_if<0>(&bytes)) {
    ::inet_ntop(AF_INET, a->data(), buf, sizeof buf);
  } else {
    ::inet_ntop(AF_INET6, std::get<1>(bytes).data(), buf, sizeof buf);
  }
  return buf;
}

std::optional<std::pair<std::pair<Key, IpAddr>, Stored>> read_line(std::string_view line, std::uint64_t now) {
  const auto f = split_spaces(line);
  if (f.size() < 5) return std::nullopt;
  if (f[0].size() != 64) return std::nullopt;
  Key key{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = hex_value(f[0][2 * i]), lo = hex_value(f[0][2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  const auto ip = IpAddr::parse(f[1]);
  if (!ip) return std::nullopt;
  const auto carried = read_decimal<std::uint32_t>(f[2], true);
  if (!carried) return std::nullopt;
  const bool limited = f[3] == "1";
  const auto stored = read_decimal<std::uint64_t>(f[4], false);
  if (!stored) return std::nullopt;
  Stored s{PathEstimate{*carried, limited}, *stored};
  if (expired(s, now)) return std::nullopt;
  return std::make_pair(std::make_pair(key, *ip), s);
}

Memory::Memory(std::shared_ptr<const mavu_base::Clock> clock) : clock_(std::move(clock)) {}

Memory& Memory::process() {
  static Memory m;
  return m;
}

std::uint64_t Memory::now_secs() const {
  const auto since = clock_->wall_now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

void Memory::init(const std::filesystem::path& file) {
  const std::uint64_t now = now_secs();
  std::map<std::pair<Key, IpAddr>, Stored> loaded;
  std::ifstream in(file, std::ios::binary);
  if (in) {
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    if (!in.bad() && mavu_base::utf8::valid(text)) {
      std::size_t accepted = 0, start = 0;
      while (start < text.size() && accepted < kMaxEntries) {
        auto nl = text.find('\n', start);
        std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto e = read_line(line, now)) {
          loaded[e->first] = e->second;
          ++accepted;
        }
      }
    }
  }
  std::lock_guard lk(mu_);
  for (auto& [k, v] : loaded) entries_[k] = v;
  path_ = file;
}

std::optional<PathEstimate> Memory::get(const Key& key, const IpAddr& ip) {
  const std::uint64_t now = now_secs();
  std::lock_guard lk(mu_);
  auto it = entries_.find({key, ip});
  if (it == entries_.end() || expired(it->second, now)) return std::nullopt;
  return it->second.estimate;
}

void Memory::put(const Key& key, const IpAddr& ip, PathEstimate estimate) {
  const std::uint64_t now = now_secs();
  std::lock_guard lk(mu_);
  entries_[{key, ip}] = Stored{estimate, now};
  std::erase_if(entries_, [&](const auto& kv) { return expired(kv.second, now); });
  while (entries_.size() > kMaxEntries) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.stored < oldest->second.stored) oldest = it;
    entries_.erase(oldest);
  }
  if (!path_) return;
  std::string text;
  for (const auto& [k, v] : entries_) {
    text += key_hex(k.first) + ' ' + k.second.to_string() + ' ' + std::to_string(v.estimate.carried) + ' ' +
            (v.estimate.limited ? "1" : "0") + ' ' + std::to_string(v.stored) + '\n';
  }
  auto tmp = *path_;
  tmp.replace_extension("tmp");
  try {
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out) throw mavu_base::Error("create " + tmp.string() + ": " + std::strerror(errno));
      out << text;
      out.flush();
      if (!out) throw mavu_base::Error("write " + tmp.string() + ": " + std::strerror(errno));
    }
    std::error_code ec;
    std::filesystem::rename(tmp, *path_, ec);
    if (ec) throw mavu_base::Error("rename " + tmp.string() + ": " + ec.message());
  } catch (const mavu_base::Error& e) {
    MAVU_WARN(kTarget, "path memory not saved: " + e.to_string());
  }
}

std::size_t Memory::size() {
  std::lock_guard lk(mu_);
  return entries_.size();
}

void init(const std::filesystem::path& file) { Memory::process().init(file); }
std::optional<PathEstimate> get(const Key& key, const IpAddr& ip) { return Memory::process().get(key, ip); }
void put(const Key& key, const IpAddr& ip, PathEstimate estimate) { Memory::process().put(key, ip, estimate); }

}  // namespace mavu_host::pathmem
