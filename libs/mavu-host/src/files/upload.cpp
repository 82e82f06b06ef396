// Receiving uploads into partial files beside their targets, and the
// once-per-transfer choice of the Desktop.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "mavu_base/error.hpp"
#include "mavu_base/fd.hpp"
#include "mavu_base/gcc_warnings.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_core/files.hpp"
#include "mavu_host/files.hpp"
#include "mavu_net/framing.hpp"
#include "share.hpp"

namespace mavu_host::files {

namespace detail {
void add_open_part(const TransferId& id, const fs::path& p);
void drop_open_part(const TransferId& id, const fs::path& p);
fs::path rename_free_at(int from_dfd, const fs::path& from, int dfd, const fs::path& dir, std::string_view name);
}  // namespace detail

namespace {

namespace rt = mavu_rt;
using mavu_proto::text::TextError;

mavu_base::Error sys_error(int err) { return mavu_base::Error(std::strerror(err)); }
std::string text_of(const fs::path& p) { return mavu_base::utf8::lossy(p.string()); }

TextError text_with_path(std::string key, const fs::path& p) {
  return TextError(Text(std::move(key)).with("path", text_of(p)));
}

using mavu_base::Fd;

// The close that completes the file: its error is the upload's.
void close_checked(Fd& fd) {
  if (fd.close() != 0) throw sys_error(errno).context("close");
}

struct Ident {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const Ident&) const = default;
};

// The partial files that live uploads write, by the file itself: one live
// upload per partial file. A claim ends with the last owner of its open file,
// so a write or sync still running for an upload that has ended keeps it.
struct Writing {
  std::mutex mu;
  std::set<Ident> files;                     // guarded by mu
  rt::watch::Sender<uint64_t> released{0};  // counts the claims that ended
};
Writing& writing() {
  static Writing* w = new Writing();  // claims may end on the blocking pool at exit
  return *w;
}

class Claim {
 public:
  // The claim on the file `id`, or nothing while another upload holds it.
  static std::optional<Claim> take(Ident id) {
    auto& w = writing();
    std::lock_guard lk(w.mu);
    if (!w.files.insert(id).second) return std::nullopt;
    return Claim(id);
  }
  Claim(Claim&& o) noexcept : id_(std::exchange(o.id_, std::nullopt)) {}
  Claim& operator=(Claim&&) = delete;
  ~Claim() {
    if (!id_) return;
    auto& w = writing();
    {
      std::lock_guard lk(w.mu);
      w.files.erase(*id_);
    }
    w.released.send_modify([](uint64_t& n) { ++n; });
  }

 private:
  explicit Claim(Ident id) : id_(id) {}
  std::optional<Ident> id_;
};

// A live upload waits this long for another one writing its partial file to
// end (a controller resumes at once after cutting a stream, before the host
// has seen the cut) before it is refused.
constexpr auto kClaimWait = std::chrono::seconds(5);

// An open partial file, shared with the blocking job that writes or syncs
// it: an upload aborted or destroyed while a job runs leaves that job a
// descriptor that stays open (and the chunk it writes) until it is done.
struct OpenFile {
  OpenFile(int f, std::function<ssize_t(int, const void*, size_t)> w) : fd(f), write(std::move(w)) {}
  std::optional<Claim> claim;  // released after the descriptor is closed
  Fd fd;
  std::function<ssize_t(int, const void*, size_t)> write;  // null: write(2)
};

void write_fully(OpenFile& f, std::span<const uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = f.write ? f.write(f.fd.get(), data.data(), data.size()) : ::write(f.fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw sys_error(errno).context("write");
    }
    data = data.subspan(static_cast<size_t>(n));
  }
}

// Writes an upload's bytes in order on the blocking pool while the stream
// goes on being read. The stream is read into a ring of kRingChunks chunks;
// a job on the pool writes out whatever has been read and not yet written,
// and ends when nothing is left. A job is started once half a chunk waits
// (every job wakes a pool thread and costs a write, so each should carry a
// good share), or kFlushAfter after less arrived, so that what came just
// before the stream paused reaches the file promptly. A reader whose ring is
// full waits for the writer.
//
// A file that will be forced to disk is synced as it grows (fdatasync every
// kSyncEvery bytes, beside the writes): each sync writes back what came
// before it and commits the file system's journal, so that the final sync
// waits neither for the whole file nor for a journal that everything else on
// the machine has been filling since the last commit.
class ChunkWriter {
 public:
  // `expected`: the bytes the stream should still bring.
  // `jobs`: the share of the blocking pool the writes and syncs go through.
  ChunkWriter(std::shared_ptr<OpenFile> file, size_t chunk, uint64_t expected, bool synced_as_it_grows,
              rt::BlockingShare jobs)
      : st_(std::make_shared<State>(std::move(file), chunk, expected, synced_as_it_grows, std::move(jobs))) {}
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;
  // An upload that ends without settle() (its task aborted) writes nothing
  // more once the write in flight is done.
  ~ChunkWriter() {
    std::lock_guard lk(st_->mu);
    stop_locked(*st_);
  }

  // The next bytes of the stream, read into the ring: some bytes, or nullopt
  // at its end. Throws the error of an earlier write.
  awaitable<std::optional<size_t>> read(mavu_net::quic::RecvStream& rx) {
    std::span<uint8_t> into;
    for (;;) {
      {
        std::lock_guard lk(st_->mu);
        if (st_->error) std::rethrow_exception(st_->error);
        const uint64_t held = st_->read - st_->written;
        if (held < st_->ring_size) {
          const size_t at = static_cast<size_t>(st_->read % st_->ring_size);
          const size_t len = std::min({st_->chunk, st_->ring_size - at, static_cast<size_t>(st_->ring_size - held)});
          into = std::span<uint8_t>(st_->ring.get() + at, len);
          break;
        }
        st_->waiting = true;
      }
      co_await st_->changed.notified();
    }
    co_return co_await rx.read(into);
  }

  // Takes the n bytes read last.
  void add(size_t n) {
    {
      std::lock_guard lk(st_->mu);
      st_->read += n;
      if (st_->running || st_->error) return;
      if (st_->read - st_->written >= std::min(st_->chunk, st_->ring_size) / 2) {
        start_locked(st_);
        return;
      }
      if (st_->flush_pending) return;
      st_->flush_pending = true;
    }
    // Outside the lock: the new task may start running on this thread.
    rt::spawn(flush_later(st_));
  }

  // Waits until everything read is written; a sync beside the writes may
  // still run. Throws the first write or sync error.
  awaitable<void> finish() { co_await wait_until(true, false); }

  // Waits until no job of this upload runs any more, and nothing is written
  // after it: with `keep`, everything read is written first, otherwise only
  // the write in flight ends. Throws the first write or sync error.
  awaitable<void> settle(bool keep) { co_await wait_until(keep, true); }

 private:
  static constexpr size_t kRingChunks = 4;
  static constexpr auto kFlushAfter = std::chrono::milliseconds(2);
  static constexpr uint64_t kSyncEvery = 16u << 20;

  struct State {
    State(std::shared_ptr<OpenFile> f, size_t c, uint64_t expected, bool sync, rt::BlockingShare j)
        : file(std::move(f)),
          chunk(c),
          // A small file gets a small ring; a stream that brings more than
          // announced still finds room to show it.
          ring_size(static_cast<size_t>(std::min<uint64_t>(c * kRingChunks, std::max<uint64_t>(expected + 1, 65'536)))),
          ring(new uint8_t[ring_size]),  // left uninitialised: pages come as they are touched
          sync_as_it_grows(sync),
          jobs(std::move(j)) {}
    const std::shared_ptr<OpenFile> file;
    const size_t chunk;
    const size_t ring_size;
    const std::unique_ptr<uint8_t[]> ring;
    const bool sync_as_it_grows;
    rt::BlockingShare jobs;
    uint64_t synced_from = 0;  // the writing job's alone: where the last sync started
    std::mutex mu;
    uint64_t read = 0;           // guarded by mu: bytes read into the ring
    uint64_t written = 0;        // guarded by mu: bytes written from it
    bool running = false;        // guarded by mu: a writing job is started
    bool syncing = false;        // guarded by mu: a sync job is started
    bool flush_pending = false;  // guarded by mu: a delayed start is on its way
    bool stop = false;           // guarded by mu
    bool waiting = false;        // guarded by mu: the reader waits for `changed`
    std::exception_ptr error;    // guarded by mu: the first failure
    rt::BlockingShare::Ticket write_job, sync_job;  // guarded by mu
    rt::Notify changed;
  };

  // Nothing more is written; a job still waiting for room in the share is
  // taken back, so that an upload that ends holds no place in its queue.
  static void stop_locked(State& s) {
    s.stop = true;
    if (s.running && s.jobs.withdraw(s.write_job)) s.running = false;
    if (s.syncing && s.jobs.withdraw(s.sync_job)) s.syncing = false;
  }

  // Holds the state only while it starts a job: a start still waiting when
  // the upload ends must not keep its file (and the file's claim) or its
  // ring, which a resume right after a cut would otherwise wait for.
  static awaitable<void> flush_later(std::weak_ptr<State> weak) {
    co_await rt::sleep(kFlushAfter);
    const auto s = weak.lock();
    if (!s) co_return;
    std::lock_guard lk(s->mu);
    s->flush_pending = false;
    if (!s->running && !s->error && !s->stop && s->read > s->written) start_locked(s);
  }

  awaitable<void> wait_until(bool keep, bool syncs_too) {
    for (;;) {
      {
        std::lock_guard lk(st_->mu);
        if (!keep) stop_locked(*st_);
        if (keep && !st_->running && !st_->error && !st_->stop && st_->read > st_->written) start_locked(st_);
        if (!st_->running && !(syncs_too && st_->syncing)) {
          if (syncs_too) stop_locked(*st_);
          if (st_->error) std::rethrow_exception(st_->error);
          co_return;
        }
        st_->waiting = true;
      }
      co_await st_->changed.notified();
    }
  }

  static void start_locked(const std::shared_ptr<State>& s) {
    s->running = true;
    // Not awaited: a job reports through the state, which it holds (and with
    // it the file and the ring) until it ends.
    s->write_job = s->jobs.submit(rt::detail::Job([s] { write_out(s); }));
  }

  static void wake_locked(State& s) {
    if (std::exchange(s.waiting, false)) s.changed.notify_one();
  }

  static void write_out(const std::shared_ptr<State>& sp) {
    State& s = *sp;
    for (;;) {
      uint64_t from = 0, to = 0;
      {
        std::lock_guard lk(s.mu);
        if (s.stop || s.error || s.read == s.written) {
          s.running = false;
          wake_locked(s);
          return;
        }
        from = s.written;
        to = s.read;
      }
      // The reader never touches [from, to) of the ring until `written` has
      // moved past it.
      std::exception_ptr failed;
      try {
        const size_t at = static_cast<size_t>(from % s.ring_size);
        const size_t len = static_cast<size_t>(to - from);
        const size_t first = std::min(len, s.ring_size - at);
        write_fully(*s.file, std::span<const uint8_t>(s.ring.get() + at, first));
        if (first < len) write_fully(*s.file, std::span<const uint8_t>(s.ring.get(), len - first));
      } catch (...) {
        failed = std::current_exception();
      }
      std::lock_guard lk(s.mu);
      if (failed) {
        if (!s.error) s.error = std::move(failed);
      } else {
        s.written = to;
        if (s.sync_as_it_grows && !s.syncing && !s.stop && s.written - s.synced_from >= kSyncEvery) {
          s.synced_from = s.written;
          s.syncing = true;
          s.sync_job = s.jobs.submit(rt::detail::Job([sp] { sync_part(*sp); }));
        }
      }
      wake_locked(s);
    }
  }

  // A sync's error is the upload's: the final sync on this descriptor would
  // not report it again.
  static void sync_part(State& s) {
    std::exception_ptr failed;
    if (::fdatasync(s.file->fd.get()) != 0) failed = std::make_exception_ptr(sys_error(errno).context("sync"));
    std::lock_guard lk(s.mu);
    if (failed && !s.error) s.error = std::move(failed);
    s.syncing = false;
    wake_locked(s);
  }

  std::shared_ptr<State> st_;
};

void create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw mavu_base::Error(ec.message()).context("create " + text_of(dir));
}

// Uploads with an id are forced to disk from this size on; plain ones always.
constexpr uint64_t kForcedFrom = 67'108'864;

awaitable<void> sync_file(std::shared_ptr<OpenFile> file, rt::BlockingShare jobs) {
  auto job = [](std::shared_ptr<OpenFile>& f) {
    if (::fsync(f->fd.get()) != 0) throw sys_error(errno).context("sync");
  };
  co_await rt::spawn_blocking_in(jobs, job, std::move(file));
}

// The caller's share, or one of this upload's own.
rt::BlockingShare share_or_own(const rt::BlockingShare* share) {
  return share ? *share : rt::BlockingShare(kJobsPerConnection);
}

// ---- partial files, always named relative to their folder's descriptor

int open_dir(const fs::path& dir) { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

bool names(int dfd, const fs::path& name, const Ident& own) {
  struct stat st{};
  return ::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == own.dev &&
         st.st_ino == own.ino;
}

// A new partial file of a plain upload, created by this upload alone: a
// name another upload (or anything else) holds moves the target on to the
// next free name.
std::pair<int, std::string> create_partial(int dfd, const fs::path& folder, const std::string& name) {
  auto taken = [&](const fs::path& c) {
    struct stat st{};
    const std::string base = c.filename().string();
    return ::fstatat(dfd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
           ::fstatat(dfd, (base + ".mavu-part").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  };
  for (int tries = 0; tries < 1000; ++tries) {
    std::string part = mavu_core::files::unique_path_with(folder, name, taken).filename().string() + ".mavu-part";
    int fd = ::openat(dfd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return {fd, std::move(part)};
    if (errno != EEXIST) throw sys_error(errno).context("create file");
  }
  throw mavu_base::Error("no free name for " + name).context("create file");
}

// The partial file of an upload with an id: an existing one is resumed as it
// is, a missing one created. Never through a link, never a file that has
// another name too (a hard link would write into someone's file), never
// anything but a plain file (a FIFO would block the open).
int open_partial(int dfd, const std::string& part) {
  for (int tries = 0; tries < 3; ++tries) {
    int fd = ::openat(dfd, part.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::openat(dfd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;  // created meanwhile: open that one
    }
    if (fd < 0) throw sys_error(errno);
    Fd guard(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0) throw sys_error(errno);
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) throw mavu_base::Error("not a partial file of this upload");
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throw sys_error(errno);
    guard.release();
    return fd;
  }
  throw sys_error(EEXIST);
}

// Gives the finished partial file (the inode `own`) its final name. An
// abandon may have deleted it and a new upload taken the partial name: that
// file is not this upload's to move, and its bytes are not reported as ours.
fs::path move_into_place(int dfd, const std::string& part, const Ident& own, const fs::path& dir,
                         std::string_view name) {
  if (!names(dfd, part, own)) throw mavu_base::Error("the partial file was removed");
  fs::path to = detail::rename_free_at(dfd, part, dfd, dir, name);
  if (names(dfd, to.filename(), own)) return to;
  // Replaced between the check and the move: put the other file back.
  (void)::renameat2(dfd, to.filename().c_str(), dfd, part.c_str(), RENAME_NOREPLACE);
  throw mavu_base::Error("the partial file was replaced");
}

Ident ident_of(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) throw sys_error(errno);
  return Ident{st.st_dev, st.st_ino};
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

awaitable<fs::path> receive(mavu_net::quic::RecvStream& rx, std::string name, uint64_t size,
                            const rt::BlockingShare* share) {
  const rt::BlockingShare jobs = share_or_own(share);
  auto dl = downloads_dir();
  if (!dl) throw TextError(Text("host-no-user"));
  fs::path folder = *dl / "Mavu";
  if (in_data_dir(folder)) throw text_with_path("files-cannot-write", folder);
  create_dirs(folder);
  Fd dir(open_dir(folder));
  if (dir.get() < 0) throw sys_error(errno).context("create file");
  auto [raw, part] = create_partial(dir.get(), folder, mavu_core::files::sanitize(name));
  auto file = std::make_shared<OpenFile>(raw, settings()->upload_write);
  const Ident own = ident_of(file->fd.get());
  ChunkWriter writer(file, 262'144, size, true, jobs);
  std::exception_ptr failed;
  try {
    uint64_t count = 0;
    for (;;) {
      auto n = co_await writer.read(rx);
      if (!n) break;
      count += *n;
      if (count > size) throw mavu_base::Error("more data than announced");
      writer.add(*n);
    }
    if (count != size)
      throw mavu_base::Error("transfer interrupted (" + std::to_string(count) + " of " + std::to_string(size) +
                             " bytes)");
    co_await writer.finish();
    auto syncing = sync_file(file, jobs);
    co_await std::move(syncing);
    co_await writer.settle(true);
    close_checked(file->fd);
    co_return move_into_place(dir.get(), part, own, folder, mavu_core::files::sanitize(name));
  } catch (...) {
    failed = std::current_exception();
  }
  // The partial file goes, so nothing queued needs writing; a write that
  // failed before whatever ended the loop is the upload's error.
  try {
    co_await writer.settle(false);
  } catch (...) {
    failed = std::current_exception();
  }
  if (names(dir.get(), part, own)) ::unlinkat(dir.get(), part.c_str(), 0);
  std::rethrow_exception(failed);
}

awaitable<fs::path> put_file(mavu_net::quic::SendStream& tx, mavu_net::quic::RecvStream& rx, TransferId id,
                             std::string name, uint64_t size, bool clipboard, std::optional<FileMeta> meta,
                             const rt::BlockingShare* share) {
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
  auto receiving = receive_into(tx, rx, folder, id, std::move(name), size, meta, share);
  co_return co_await std::move(receiving);
}

// g++ 12 pairs this coroutine frame's operator delete with the wrong
// allocation function (a false positive of its coroutine lowering).
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")
awaitable<fs::path> receive_into(mavu_net::quic::SendStream& tx, mavu_net::quic::RecvStream& rx, fs::path folder,
                                 TransferId id, std::string name, uint64_t size, std::optional<FileMeta> meta,
                                 const rt::BlockingShare* share) {
  const rt::BlockingShare jobs = share_or_own(share);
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
  const fs::path dir = parent.empty() ? folder : parent;
  const std::string part_name = part.filename().string();
  Fd dfd(open_dir(dir));
  std::shared_ptr<OpenFile> file;
  struct stat st{};
  try {
    if (dfd.get() < 0) throw sys_error(errno);
    // Subscribed before the first look, so that no release is missed.
    auto released = writing().released.subscribe();
    const auto clock = settings()->clock;
    const auto give_up = clock->now() + kClaimWait;
    for (;;) {
      // Opened again after each wait: the other upload may have moved its
      // file to its final name meanwhile.
      auto f = std::make_shared<OpenFile>(open_partial(dfd.get(), part_name), settings()->upload_write);
      if (::fstat(f->fd.get(), &st) != 0) throw sys_error(errno).context("open");
      if (auto claim = Claim::take(Ident{st.st_dev, st.st_ino})) {
        f->claim.emplace(std::move(*claim));
        file = std::move(f);
        break;
      }
      f.reset();
      const auto left = give_up - clock->now();
      if (left <= std::chrono::nanoseconds::zero()) throw mavu_base::Error("another upload is writing this file");
      auto another_ended = rt::on::changed(released);
      auto gave_up = rt::on::sleep(clock, left);
      auto first = rt::select_biased(std::move(another_ended), std::move(gave_up));
      (void)co_await std::move(first);
    }
  } catch (mavu_base::Error& e) {
    throw mavu_proto::text::add_context(e, Text("files-cannot-write").with("path", text_of(folder)));
  }
  Fd& fd = file->fd;
  const Ident own{st.st_dev, st.st_ino};
  // The resume point is the length of the file actually opened.
  const uint64_t resume = static_cast<uint64_t>(st.st_size) <= size ? static_cast<uint64_t>(st.st_size) : 0;
  detail::add_open_part(id, part);
  const FileReply ready{mavu_proto::file_reply::Ready{resume}};
  co_await mavu_net::framing::send_msg(tx, ready);
  if (::ftruncate(fd.get(), static_cast<off_t>(resume)) != 0) throw sys_error(errno).context("truncate");
  if (::lseek(fd.get(), static_cast<off_t>(resume), SEEK_SET) < 0) throw sys_error(errno).context("seek");

  ChunkWriter writer(file, 524'288, size - resume, size >= kForcedFrom, jobs);
  uint64_t count = resume;
  std::exception_ptr failed;
  bool too_much = false;
  try {
    for (;;) {
      auto n = co_await writer.read(rx);
      if (!n) break;
      count += *n;
      if (count > size) {
        too_much = true;
        throw mavu_base::Error("more data than announced");
      }
      writer.add(*n);
    }
    co_await writer.finish();
    if (count != size)
      throw mavu_base::Error("transfer interrupted (" + std::to_string(count) + " of " + std::to_string(size) +
                             " bytes)");
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    // No job may run on once the upload has ended (a resume would race it).
    // What was received is written first, so that a resume goes on from
    // it, unless the partial file goes; a write that failed before whatever
    // ended the loop is the upload's error.
    try {
      co_await writer.settle(!too_much);
    } catch (...) {
      failed = std::current_exception();
    }
    if (too_much) {
      fd.reset();
      if (names(dfd.get(), part_name, own)) ::unlinkat(dfd.get(), part_name.c_str(), 0);
    }
    std::rethrow_exception(failed);
  }
  if (size >= kForcedFrom) {
    auto syncing = sync_file(file, jobs);
    co_await std::move(syncing);
  }
  co_await writer.settle(true);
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
  close_checked(fd);
  fs::path final_path = move_into_place(dfd.get(), part_name, own, dir, target.filename().string());
  detail::drop_open_part(id, part);
  co_return final_path;
}
MAVU_GCC_IGNORE_END

}  // namespace mavu_host::files
