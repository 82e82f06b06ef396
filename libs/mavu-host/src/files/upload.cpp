// Receiving uploads into partial files beside their targets, and the
// once-per-transfer choice of the Desktop.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"
#include "mavu_base/rt/all.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_core/files.hpp"
#include "mavu_host/files.hpp"
#include "mavu_net/framing.hpp"

namespace mavu_host::files {

namespace detail {
void add_open_part(const TransferId& id, const fs::path& p);
void drop_open_part(const TransferId& id, const fs::path& p);
}  // namespace detail

namespace {

namespace rt = mavu_base::rt;
using mavu_proto::text::TextError;

mavu_base::Error sys_error(int err) { return mavu_base::Error(std::strerror(err)); }
std::string text_of(const fs::path& p) { return mavu_base::utf8::lossy(p.string()); }

TextError text_with_path(std::string key, const fs::path& p) {
  return TextError(Text(std::move(key)).with("path", text_of(p)));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The close that completes the file: its error is the upload's.
  void close_checked() {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) throw sys_error(errno).context("close");
  }

 private:
  int fd_;
};

void write_fully(int fd, std::span<const uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw sys_error(errno).context("write");
    }
    data = data.subspan(static_cast<size_t>(n));
  }
}

void create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw mavu_base::Error(ec.message()).context("create " + text_of(dir));
}

awaitable<void> sync_file(int fd) {
  auto job = [](int f) {
    if (::fsync(f) != 0) throw sys_error(errno).context("sync");
  };
  co_await rt::spawn_blocking(job, fd);
}

bool is_dir(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- the Desktop choice

using Instant = mavu_base::Clock::Instant;

struct Desktop {
  std::atomic<bool> deciding{false};
  rt::Notify decided;
  std::mutex mu;
  std::map<TransferId, std::pair<std::optional<fs::path>, Instant>> chosen;
  std::atomic<bool> probing{false};
};
Desktop& desktop() {
  static Desktop* d = new Desktop();  // probes may outlive everything else
  return *d;
}

bool list_folder(const fs::path& p) {
  DIR* d = ::opendir(p.c_str());
  if (!d) return false;
  (void)::readdir(d);
  ::closedir(d);
  return true;
}

}  // namespace

namespace detail {
void forget_desktop_choices() {
  auto& d = desktop();
  std::lock_guard lk(d.mu);
  d.chosen.clear();
}
}  // namespace detail

awaitable<bool> fs_as(std::function<bool()> probe) {
  auto job = [](std::function<bool()> p) { return p(); };
  co_return co_await rt::spawn_blocking(job, std::move(probe));
}

awaitable<std::optional<fs::path>> desktop_for(TransferId id) {
  auto& d = desktop();
  while (d.deciding.exchange(true)) co_await d.decided.notified();
  struct Release {
    Desktop& d;
    ~Release() {
      d.deciding.store(false);
      d.decided.notify_one();
    }
  } release{d};

  {
    std::lock_guard lk(d.mu);
    if (auto it = d.chosen.find(id); it != d.chosen.end()) co_return it->second.first;
  }
  const auto cfg = settings();
  std::optional<fs::path> answer;
  if (auto desk = desktop_dir(); desk && !d.probing.load()) {
    d.probing.store(true);
    auto probe = cfg->desktop_probe ? cfg->desktop_probe : std::function<bool(const fs::path&)>(list_folder);
    // The probe clears the flag itself, however late it returns.
    auto job = [](std::function<bool(const fs::path&)> p, fs::path dir) {
      struct Clear {
        ~Clear() { desktop().probing.store(false); }
      } clear;
      return p(dir);
    };
    auto waiting = rt::spawn_blocking(job, probe, *desk);
    auto clock = cfg->clock;
    auto r = co_await rt::select_biased(rt::on::task(std::move(waiting)), rt::on::sleep(clock, std::chrono::seconds(4)));
    if (r.index() == 0) {
      if (std::get<0>(r)) answer = *desk;
    } else {
      MAVU_WARN("mavu_host::files", "no answer about the desktop folder (permission prompt?): saving in Downloads");
    }
  }
  const auto now = cfg->clock->now();
  std::lock_guard lk(d.mu);
  std::erase_if(d.chosen, [&](const auto& kv) { return now - kv.second.second >= std::chrono::seconds(86'400); });
  d.chosen[id] = {answer, now};
  co_return answer;
}

// ---- uploads

awaitable<fs::path> receive(mavu_net::quic::RecvStream& rx, std::string name, uint64_t size) {
  auto dl = downloads_dir();
  if (!dl) throw TextError(Text("host-no-user"));
  fs::path folder = *dl / "Mavu";
  if (in_data_dir(folder)) throw text_with_path("files-cannot-write", folder);
  create_dirs(folder);
  fs::path target = mavu_core::files::unique_path(folder, mavu_core::files::sanitize(name));
  fs::path part(target.string() + ".mavu-part");
  int raw = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (raw < 0) throw sys_error(errno).context("create file");
  Fd fd(raw);
  try {
    std::vector<uint8_t> buf(262'144);
    uint64_t count = 0;
    for (;;) {
      auto n = co_await rx.read(buf);
      if (!n) break;
      count += *n;
      if (count > size) throw mavu_base::Error("more data than announced");
      write_fully(fd.get(), std::span<const uint8_t>(buf.data(), *n));
    }
    if (count != size)
      throw mavu_base::Error("transfer interrupted (" + std::to_string(count) + " of " + std::to_string(size) +
                             " bytes)");
    co_await sync_file(fd.get());
    fd.close_checked();
    co_return rename_free(part, folder, mavu_core::files::sanitize(name));
  } catch (...) {
    fd.close();
    ::unlink(part.c_str());
    throw;
  }
}

awaitable<fs::path> put_file(mavu_net::quic::SendStream& tx, mavu_net::quic::RecvStream& rx, TransferId id,
                             std::string name, uint64_t size, bool clipboard, std::optional<FileMeta> meta) {
  auto dl = downloads_dir();
  if (!dl) throw TextError(Text("host-no-user"));
  fs::path base = *dl / "Mavu";
  fs::path folder;
  if (clipboard) {
    fs::path stage = base / ".clipboard";
    folder = stage / hex_id(id);
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) {
      prune_stage(stage);
      create_dirs(folder);
    }
  } else {
    auto desk = co_await desktop_for(id);
    if (desk) {
      folder = *desk;
    } else {
      folder = base;
      if (in_data_dir(folder)) throw text_with_path("files-cannot-write", folder);
      create_dirs(folder);
    }
  }
  co_return co_await receive_into(tx, rx, folder, id, std::move(name), size, meta);
}

awaitable<fs::path> receive_into(mavu_net::quic::SendStream& tx, mavu_net::quic::RecvStream& rx, fs::path folder,
                                 TransferId id, std::string name, uint64_t size, std::optional<FileMeta> meta) {
  if (!is_dir(folder) || in_data_dir(folder)) throw text_with_path("files-folder-missing", folder);
  fs::path target = put_target(folder, id, name);
  fs::path parent = target.parent_path();
  {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      auto e = mavu_base::Error(ec.message());
      throw mavu_proto::text::add_context(e, Text("files-cannot-create-path").with("path", text_of(parent)));
    }
  }
  if (in_data_dir(target)) throw text_with_path("files-cannot-write", folder);
  fs::path part = part_path(target, id);
  uint64_t resume = 0;
  {
    struct stat st{};
    if (::stat(part.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) <= size)
      resume = static_cast<uint64_t>(st.st_size);
  }
  int raw = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (raw < 0) {
    auto e = sys_error(errno);
    throw mavu_proto::text::add_context(e, Text("files-cannot-write").with("path", text_of(folder)));
  }
  Fd fd(raw);
  detail::add_open_part(id, part);
  const FileReply ready{mavu_proto::file_reply::Ready{resume}};
  co_await mavu_net::framing::send_msg(tx, ready);
  if (::ftruncate(fd.get(), static_cast<off_t>(resume)) != 0) throw sys_error(errno).context("truncate");
  if (::lseek(fd.get(), static_cast<off_t>(resume), SEEK_SET) < 0) throw sys_error(errno).context("seek");

  std::vector<uint8_t> buf(524'288);
  uint64_t count = resume;
  for (;;) {
    auto n = co_await rx.read(buf);
    if (!n) break;
    count += *n;
    if (count > size) {
      fd.close();
      ::unlink(part.c_str());
      throw mavu_base::Error("more data than announced");
    }
    write_fully(fd.get(), std::span<const uint8_t>(buf.data(), *n));
  }
  if (count != size)
    throw mavu_base::Error("transfer interrupted (" + std::to_string(count) + " of " + std::to_string(size) +
                           " bytes)");
  if (size >= 67'108'864) co_await sync_file(fd.get());
  if (meta && meta->mtime_secs >= 1) {
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(meta->mtime_secs);
    ts[1].tv_nsec = static_cast<long>(std::min<uint32_t>(meta->mtime_nanos, 999'999'999));
    if (::futimens(fd.get(), ts) != 0) {
      auto e = sys_error(errno);
      MAVU_DEBUG("mavu_host::files", "keep modification time: " + e.to_string(), {{"rel", name}});
    }
  }
  fd.close_checked();
  fs::path dir = parent.empty() ? folder : parent;
  fs::path final_path = rename_free(part, dir, target.filename().string());
  detail::drop_open_part(id, part);
  co_return final_path;
}

}  // namespace mavu_host::files
