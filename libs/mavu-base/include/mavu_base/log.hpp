#pragma once
// The logging facade every component logs through: structured events with a
// level, a target (the module path, "mavu_net::node"), a short lower-case
// message and named fields.
//
//   MAVU_INFO("mavu_agent", "agent starting", {{"key", fingerprint}, {"version", "1.0.3"}});
//   MAVU_DEBUG("mavu_net::upgrade", "path upgrade: probe sent", {{"ms", elapsed_ms}});
//   MAVU_WARN("mavu_agent::ipc", "ipc client: " + e.to_string());
//
// The macros check the level first: when the filter drops the event, neither
// the message nor the fields are evaluated. The target must be a constant
// expression (a literal or a constexpr string); each call site caches the
// filter's verdict for its target until the filter changes.
//
// Installing outputs and filters is in log_setup.hpp; until then every event
// is dropped.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mavu_base/error.hpp"

namespace mavu_base::log {

// Ordered by verbosity: a filter level passes its own and every lower value.
enum class Level : std::uint8_t { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

std::string_view level_name(Level level);  // "error", ..., "off"
// Case-insensitive: "info", "INFO", "off". Nullopt for anything else.
std::optional<Level> parse_level(std::string_view text);

// A named value rendered after the message: strings in double quotes,
// numbers and booleans bare ("port=5 addr=\"x\" ok=true").
class Field {
 public:
  using Value = std::variant<std::string_view, std::string, std::int64_t, std::uint64_t, double, bool>;

  Field(std::string_view key, const char* v) : key_(key), value_(std::string_view(v ? v : "")) {}
  Field(std::string_view key, std::string_view v) : key_(key), value_(v) {}
  Field(std::string_view key, const std::string& v) : key_(key), value_(std::string_view(v)) {}
  Field(std::string_view key, bool v) : key_(key), value_(v) {}
  template <std::signed_integral I>
    requires(!std::same_as<I, bool>)
  Field(std::string_view key, I v) : key_(key), value_(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral U>
    requires(!std::same_as<U, bool>)
  Field(std::string_view key, U v) : key_(key), value_(static_cast<std::uint64_t>(v)) {}
  template <std::floating_point F>
  Field(std::string_view key, F v) : key_(key), value_(static_cast<double>(v)) {}
  // An error is shown as its whole chain.
  Field(std::string_view key, const Error& e) : key_(key), value_(e.to_string()) {}

  std::string_view key() const { return key_; }
  const Value& value() const { return value_; }
  // The value as it appears in a line: `"x"`, `5`, `true`.
  std::string rendered() const;

 private:
  std::string_view key_;
  Value value_;
};

using Fields = std::initializer_list<Field>;

namespace detail {
// The most verbose level any target passes; a quick refusal for the rest.
inline std::atomic<std::uint8_t> max_level{0};
// Bumped whenever the filter changes; call-site caches compare against it.
inline std::atomic<std::uint64_t> generation{1};
}  // namespace detail

// One call site: its target and its cached verdict.
class Site {
 public:
  constexpr explicit Site(std::string_view target) : target_(target) {}
  std::string_view target() const { return target_; }

  bool enabled(Level level) noexcept {
    if (static_cast<std::uint8_t>(level) > detail::max_level.load(std::memory_order_relaxed)) return false;
    std::uint64_t gen = detail::generation.load(std::memory_order_acquire);
    std::uint64_t cached = cache_.load(std::memory_order_relaxed);
    if ((cached >> 8) != gen) cached = refresh();
    return level != Level::off && static_cast<std::uint8_t>(level) <= (cached & 0xFF);
  }

 private:
  std::uint64_t refresh() noexcept;
  std::string_view target_;
  std::atomic<std::uint64_t> cache_{0};  // generation << 8 | level
};

// For a target known only at run time.
bool enabled(Level level, std::string_view target);
// Writes one event whose level the caller has checked.
void write(Level level, std::string_view target, std::string_view message, Fields fields = {});
inline void emit(Site& site, Level level, std::string_view message, Fields fields = {}) {
  write(level, site.target(), message, fields);
}

}  // namespace mavu_base::log

#define MAVU_LOG_AT(level, target, ...)                                                  \
  do {                                                                                   \
    static constexpr ::std::string_view mavu_log_target_{target};                        \
    static ::mavu_base::log::Site mavu_log_site_{mavu_log_target_};                      \
    if (mavu_log_site_.enabled(level))                                                   \
      ::mavu_base::log::emit(mavu_log_site_, level, __VA_ARGS__);                        \
  } while (0)

#define MAVU_ERROR(target, ...) MAVU_LOG_AT(::mavu_base::log::Level::error, target, __VA_ARGS__)
#define MAVU_WARN(target, ...) MAVU_LOG_AT(::mavu_base::log::Level::warn, target, __VA_ARGS__)
#define MAVU_INFO(target, ...) MAVU_LOG_AT(::mavu_base::log::Level::info, target, __VA_ARGS__)
#define MAVU_DEBUG(target, ...) MAVU_LOG_AT(::mavu_base::log::Level::debug, target, __VA_ARGS__)
#define MAVU_TRACE(target, ...) MAVU_LOG_AT(::mavu_base::log::Level::trace, target, __VA_ARGS__)
