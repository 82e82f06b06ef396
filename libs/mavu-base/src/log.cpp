// The process-wide installation behind the logging facade.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "log_outputs.hpp"
#include "mavu_base/log_setup.hpp"

namespace mavu_base::log {

namespace {

// Treated as immutable once published: set_filter() swaps in a modified copy, so a thread holding
// a snapshot from current() can read it without g_mu.
struct Installed {
  Filter filter;
  std::vector<std::shared_ptr<Sink>> sinks;
  std::shared_ptr<const Clock> clock;
};

std::mutex g_mu;
// Null: nothing installed. Destroyed at exit like any static, and its last
// reference stops the file writer after its queue: std::exit, which skips
// the guard, loses no queued line.
std::shared_ptr<const Installed> g_current;

// Publishes `next` (or nothing) under g_mu; call sites see it through the
// generation counter.
void publish(std::shared_ptr<const Installed> next) {
  g_current = std::move(next);
  // Storing 0 when nothing is installed lets enabled() turn away any level above zero without
  // taking g_mu.
  detail::max_level.store(g_current ? static_cast<std::uint8_t>(g_current->filter.max_level()) : 0,
                          std::memory_order_relaxed);
  // Bumped after g_current has changed, so levels that call sites cached under an older generation
  // count as stale.
  detail::generation.fetch_add(1, std::memory_order_acq_rel);
}

// The copied reference keeps the snapshot and its sinks alive after the lock is released, even if
// a Guard uninstalls them meanwhile.
std::shared_ptr<const Installed> current() {
  std::lock_guard lk(g_mu);
  return g_current;
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and fall into
    // the control-character branch.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes become two hex digits: 0x1B is written as \x1b.
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void append_rendered(std::string& out, const Field::Value& v) {
  struct Visitor {
    std::string& out;
    void operator()(std::string_view s) const { append_quoted(out, s); }
    void operator()(const std::string& s) const { append_quoted(out, s); }
    void operator()(std::int64_t i) const { out += std::to_string(i); }
    void operator()(std::uint64_t u) const { out += std::to_string(u); }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(double d) const {
      char buf[32];
      // Gives the shortest text that reads back as the same double, at most 24 characters, so the
      // buffer is always large enough.
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, r.ptr);
    }
  };
  std::visit(Visitor{out}, v);
}

void append_time(std::string& out, Clock::WallTime t) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  auto secs = static_cast<std::time_t>(us / 1'000'000);
  auto frac = us % 1'000'000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 us gives secs 0 and
  // frac -1, which become -1 and 999999, printed as 23:59:59.999999.
  if (frac < 0) {
    frac += 1'000'000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // Room for the widest text any int fields can give, so nothing is ever cut.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(frac));
  out += buf;
}

// Each name is padded to five characters so that the targets after it line up.
std::string_view padded_level(Level l) {
  switch (l) {
    case Level::error: return "ERROR";
    case Level::warn: return " WARN";
    case Level::info: return " INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
    case Level::off: break;
  }
  return "  OFF";
}

}  // namespace

std::string Field::rendered() const {
  std::string out;
  append_rendered(out, value_);
  return out;
}

// For info, target "net", message "up" and a field port of 80, the text after the timestamp is "
// INFO net: up port=80". There is no trailing newline; string values are quoted by
// append_quoted().
std::string format_line(Clock::WallTime time, Level level, std::string_view target, std::string_view message,
                        std::span<const Field> fields) {
  std::string out;
  out.reserve(48 + target.size() + message.size() + fields.size() * 16);
  append_time(out, time);
  out.push_back(' ');
  out += padded_level(level);
  out.push_back(' ');
  out += target;
  out += ": ";
  out += message;
  for (const Field& f : fields) {
    out.push_back(' ');
    out += f.key();
    out.push_back('=');
    append_rendered(out, f.value());
  }
  return out;
}

std::uint64_t Site::refresh() noexcept {
  std::lock_guard lk(g_mu);
  // Read under g_mu, which publish() callers also hold, so the generation and the filter used
  // below belong together.
  std::uint64_t gen = detail::generation.load(std::memory_order_acquire);
  Level level = g_current ? g_current->filter.level_for(target_) : Level::off;
  // The low byte holds the level and the rest the generation: generation 3 with level value 2
  // packs to 0x302.
  std::uint64_t packed = (gen << 8) | static_cast<std::uint8_t>(level);
  cache_.store(packed, std::memory_order_relaxed);
  return packed;
}

bool enabled(Level level, std::string_view target) {
  // Cheap rejection without the lock; max_level is the highest level that any target can have, so
  // nothing wanted is refused here.
  if (static_cast<std::uint8_t>(level) > detail::max_level.load(std::memory_order_relaxed)) return false;
  auto installed = current();
  return installed && installed->filter.enabled(level, target);
}

// Does not consult the filter, only drops Level::off; callers decide beforehand whether the event
// is enabled. Sinks run on the calling thread without g_mu held.
void write(Level level, std::string_view target, std::string_view message, Fields fields) {
  auto installed = current();
  if (!installed || level == Level::off) return;
  Clock::WallTime time = installed->clock ? installed->clock->wall_now() : std::chrono::system_clock::now();
  std::span<const Field> fs(fields.begin(), fields.size());
  std::string line = format_line(time, level, target, message, fs);
  // The event only borrows the fields and the line, which end with this call. A sink that keeps
  // them must copy, as Capture::Store does.
  Event e{time, level, target, message, fs, line};
  for (const auto& sink : installed->sinks) sink->write(e);
}

Guard init(Config config) {
  // Everything that can throw, such as opening the log file, happens before the lock and before
  // publishing, so a failure leaves nothing installed.
  auto next = std::make_shared<Installed>();
  next->filter = std::move(config.filter);
  next->clock = std::move(config.clock);
  if (config.to_stderr) next->sinks.push_back(detail::make_stderr_output());
  if (config.file) next->sinks.push_back(detail::make_file_output(*config.file));
  for (auto& s : config.sinks) next->sinks.push_back(std::move(s));
  std::lock_guard lk(g_mu);
  // Only one installation may exist at a time; a second one ends the process instead of replacing
  // the first.
  if (g_current) {
    std::fputs("failed to set global default subscriber\n", stderr);
    std::abort();
  }
  publish(std::move(next));
  return Guard(true);
}

Guard& Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // Takes over this guard's duty and is destroyed at the end of the block, which uninstalls
    // whatever this guard was holding.
    Guard old(std::move(*this));
    active_ = std::exchange(other.active_, false);
  }
  return *this;
}

Guard::~Guard() {
  if (!active_) return;
  std::shared_ptr<const Installed> old;
  {
    std::lock_guard lk(g_mu);
    // Moved out so that publish() does not drop the last reference under g_mu; flushing and
    // joining the writer thread then happen without blocking other loggers.
    old = std::move(g_current);
    publish(nullptr);
  }
  if (!old) return;
  for (const auto& sink : old->sinks) sink->flush();
  // Dropping the last reference stops the file writer after its queue.
}

void set_filter(Filter filter) {
  std::lock_guard lk(g_mu);
  if (!g_current) return;
  // The copy shares the sinks and clock, so replacing the old snapshot closes no output and loses
  // no queued line.
  auto next = std::make_shared<Installed>(*g_current);
  next->filter = std::move(filter);
  publish(std::move(next));
}

void flush() {
  // Flushing works on a snapshot because it may wait for the file writer, and g_mu must not be
  // held that long.
  auto installed = current();
  if (!installed) return;
  for (const auto& sink : installed->sinks) sink->flush();
}

std::uint64_t dropped_lines() { return detail::dropped.load(std::memory_order_relaxed); }
// The acquire pairs with the file writer's release add, made once per batch after its sink flush.
// Both counters span the whole process and are not reset by a new installation.
std::uint64_t written_lines() { return detail::written.load(std::memory_order_acquire); }

// ------------------------------------------------------------- capture

std::optional<std::string> Record::field(std::string_view key) const {
  for (const auto& [k, v] : fields)
    if (k == key) return v;
  return std::nullopt;
}

class Capture::Store final : public Sink {
 public:
  void write(const Event& e) override {
    // Copies every view in the event, since none outlives write(). The record is built before
    // locking, so the mutex covers only the append.
    Record r{e.time, e.level, std::string(e.target), std::string(e.message), {}, std::string(e.line)};
    for (const Field& f : e.fields) r.fields.emplace_back(std::string(f.key()), f.rendered());
    std::lock_guard lk(mu);
    records.push_back(std::move(r));
  }
  mutable std::mutex mu;
  std::vector<Record> records;
};

// Installs process-wide, so a Capture cannot coexist with another installation: init() would
// abort. A malformed filter throws from the strict parse before anything is installed.
Capture::Capture(std::string_view filter, std::shared_ptr<const Clock> clock)
    : store_(std::make_shared<Store>()),
      guard_(init(Config{Filter::parse(filter), false, std::nullopt, {store_}, std::move(clock)})) {}

Capture::~Capture() = default;

// Returns a copy, so the caller can inspect it while other threads keep logging.
std::vector<Record> Capture::records() const {
  std::lock_guard lk(store_->mu);
  return store_->records;
}

std::vector<std::string> Capture::lines() const {
  std::lock_guard lk(store_->mu);
  std::vector<std::string> out;
  for (const Record& r : store_->records) out.push_back(r.line);
  return out;
}

void Capture::clear() {
  std::lock_guard lk(store_->mu);
  store_->records.clear();
}

}  // namespace mavu_base::log
