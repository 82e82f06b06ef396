// Start-up arithmetic, opening messages and the small guards of a session.
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "mavu_core/wifi.hpp"
#include "mavu_host/session.hpp"

namespace mavu_host::session {

namespace ps = mavu_proto::session;
namespace vd = mavu_media::macos::virtual_display;

// Raises a configured maximum below 300,000 to that floor, so a limit of 0 still gives a usable
// cap.
std::uint32_t session_cap(std::uint32_t max_bitrate) { return std::max<std::uint32_t>(max_bitrate, 300'000); }

// Starts at an eighth of the cap, but at least 1.5 Mbit/s and never above the cap or 20 Mbit/s. A
// cap of 16,000,000 gives 2,000,000, or 4,000,000 when the round trip is under 10 ms. An unlimited
// prior that carried 10,000,000 raises this to 8,000,000, a limited one to 8,500,000.
std::uint32_t start_bitrate(std::uint32_t cap, std::chrono::microseconds rtt, std::optional<PriorEstimate> prior) {
  const std::uint64_t c = std::min<std::uint64_t>(cap, 20'000'000);
  std::uint64_t base = std::min<std::uint64_t>(std::max<std::uint64_t>(c / 8, 1'500'000), c);
  if (rtt < std::chrono::milliseconds(10)) base = std::max<std::uint64_t>(base, std::min<std::uint64_t>(cap, 4'000'000));
  if (!prior) return static_cast<std::uint32_t>(base);
  const std::uint64_t v = prior->limited ? (prior->carried / 100) * 85 : (prior->carried / 10) * 8;
  // The prior can only raise the base. The upper bound is applied last, so it also wins over the
  // 300,000 floor.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max({v, base, std::uint64_t{300'000}}), c));
}

Text start_failure(const mavu_base::Error& e) {
  for (const auto& link : e.chain()) {
    if (const Text* t = mavu_proto::text::text_of(link); t && t->key == "screen-recording-unavailable")
      return Text("host-mac-screen-permission");
  }
  return Text("host-no-video");
}

// The order of the checks matters: a helper path that cannot be examined gives 3 whatever holding
// says, and the wifi flag counts only while holding.
std::uint8_t enhancements(bool holding, const mavu_base::Root& root) {
  struct stat st {};
  if (::stat(root.path(kHelperPath).c_str(), &st) != 0) return 3;
  if (!holding) return 0;
  return mavu_core::wifi::ACTIVE.load() ? 2 : 1;
}

bool forced_view_only(const mavu_base::Env& env) { return env.get("MAVU_HOST_VIEW_ONLY") == std::string("1"); }

// Each message is gated on the version v by itself, so an older peer gets a shorter list in the
// same order. The reason travels twice: rendered in English inside the message, and as a Text
// beside it.
std::vector<OutItem> opening_messages(std::uint32_t v, const Opening& o) {
  std::vector<OutItem> out;
  if (v >= ps::kEnhancementsSince) {
    ps::Enhancements e{mavu_proto::enhancement_state::Helper{static_cast<mavu_proto::HelperState>(o.enhancement_state)}};
    out.emplace_back(SessionMsg{std::move(e)}, std::nullopt);
  }
  if (v >= ps::kHostPlatformSince) out.emplace_back(SessionMsg{ps::HostPlatform{}}, std::nullopt);
  if (v >= ps::kDeviceNameSince && o.device_name)
    out.emplace_back(SessionMsg{ps::DeviceName{*o.device_name}}, std::nullopt);
  if (v >= ps::kVirtualDisplayStateSince) {
    std::optional<Text> reason;
    if (!o.vd_supported) reason = Text("host-vd-unsupported-system");
    std::optional<std::string> shown;
    if (reason) shown = mavu_proto::text::render(*reason, mavu_proto::text::Lang::English);
    out.emplace_back(SessionMsg{ps::VirtualDisplayState{o.vd_supported, o.vd_count, kMaxVirtual, shown}}, reason);
  }
  return out;
}

bool virtual_supported() {
  for (const char* name : {"CGVirtualDisplay", "CGVirtualDisplayDescriptor", "CGVirtualDisplaySettings",
                           "CGVirtualDisplayMode"}) {
    try {
      vd::class_(name);
    } catch (const mavu_base::Error&) {
      return false;
    }
  }
  return true;
}

// ------------------------------------------------------------- KillOnDrop

KillOnDrop::KillOnDrop(KillOnDrop&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), fd_(std::exchange(o.fd_, -1)), status_(o.status_) {}

// The child held so far is killed and reaped before the new one is taken over. The source is left
// with -1 in both fields, so its destructor neither kills nor closes anything.
KillOnDrop& KillOnDrop::operator=(KillOnDrop&& o) noexcept {
  if (this != &o) {
    kill_and_wait();
    pid_ = std::exchange(o.pid_, -1);
    fd_ = std::exchange(o.fd_, -1);
    status_ = o.status_;
  }
  return *this;
}

KillOnDrop::~KillOnDrop() { kill_and_wait(); }

// Polls without blocking. The status is kept because a child can be reaped only once; later calls
// answer from it.
bool KillOnDrop::try_reap() {
  if (status_) return true;
  if (pid_ <= 0) return false;
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == pid_) {
    status_ = st;
    return true;
  }
  return false;
}

void KillOnDrop::kill_and_wait() {
  // Once reaped, the pid may belong to another process, so no signal is sent when a status is
  // present.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    int st = 0;
    pid_t r;
    do r = ::waitpid(pid_, &st, 0);
    while (r < 0 && errno == EINTR);
    if (r == pid_) status_ = st;
  }
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  pid_ = -1;
}

// ------------------------------------------------------------- VIRTUALS

VirtualList VIRTUALS;

std::size_t virtual_count() {
  std::lock_guard lk(VIRTUALS.mu);
  return VIRTUALS.list.size();
}

// The caller holds the list's mutex as long as the returned lock lives, and must not call
// virtual_count() meanwhile, as that locks the same mutex.
std::unique_lock<std::mutex> virtuals() { return std::unique_lock(VIRTUALS.mu); }

MacVirtual::~MacVirtual() {
  std::list<VirtualEntry> gone;  // the displays are destroyed outside the lock
  {
    std::lock_guard lk(VIRTUALS.mu);
    auto& l = VIRTUALS.list;
    for (auto it = l.begin(); it != l.end();) {
      // Taken before the splice, which moves the node into gone; stepping on from it afterwards
      // would walk the wrong list.
      auto next = std::next(it);
      if (it->session == session_) gone.splice(gone.end(), l, it);
      it = next;
    }
  }
}

}  // namespace mavu_host::session
