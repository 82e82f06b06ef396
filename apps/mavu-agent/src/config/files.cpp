// Data directory and atomic file writes shared by every stored file of the agent.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "mavu_agent/config.hpp"
#include "mavu_base/error.hpp"

namespace mavu_agent::config {

namespace fs = std::filesystem;

namespace {

// Finds the agent's data directory, replaces files in it so that a reader sees the old content or
// the new but no mixture, and locks it against a second agent. write_file_atomic names a temporary
// file after the process and hands it to write_file_atomic_via, which writes, flushes, closes,
// renames and then syncs the directory, in that order. remove_stale_temporaries reads the pid back
// out of such names to delete what dead processes left. System call failures that matter are
// thrown as errors built from errno.
mavu_base::Error os_error(const std::string& what, int err) {
  return mavu_base::Error(std::system_category().message(err)).context(what);
}

void fsync_dir(const fs::path& dir) {
  // The parent path of a bare file name is empty and stands for the current directory.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // durability only; the rename already happened
  ::fsync(fd);
  ::close(fd);
}

// write may take fewer bytes than asked, so done tracks the progress. The flush belongs here
// because the contents must be on disk before the rename makes them visible.
void write_all(int fd, std::string_view bytes, const fs::path& tmp) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error("cannot write " + tmp.string(), errno);
    }
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) throw os_error("cannot flush " + tmp.string(), errno);
  }
}

// Writers in one process that share the pid-named temporary file take turns.
std::mutex& pid_tmp_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

// The explicit override wins over the home directory; with neither set, the path is relative to
// the working directory.
fs::path data_dir(const mavu_base::Env& env) {
  if (auto d = env.get("MAVU_AGENT_DATA")) return fs::path(*d);
  if (auto home = env.get("HOME")) return fs::path(*home) / "Library" / "Application Support" / "Mavu Host";
  return fs::path("mavu-agent-data");
}

// Mode 0700 goes to the last directory only, and only when it is created here. An existing one
// keeps its mode; make_private tightens that.
void ensure_private_dir(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  const fs::path parent = dir.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) throw os_error("cannot create " + parent.string(), ec.value());
  }
  // EEXIST is accepted because another process may create the directory after the check above. The
  // next line still refuses a plain file of that name.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw os_error("cannot create " + dir.string(), errno);
  if (!fs::is_directory(dir, ec)) throw os_error("cannot create " + dir.string(), ENOTDIR);
}

void make_private(const fs::path& dir) {
  // Checking and changing through one descriptor keeps both on the same directory, even if the
  // path is swapped in between.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;  // a link, or gone: not ours to change
  struct stat st{};
  // Directories of another user and sticky ones, such as /tmp, are left alone.
  const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && !(st.st_mode & S_ISVTX);
  int err = 0;
  // Clears the group and other bits: 0755 becomes 0700.
  if (ours && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) != 0) err = errno;
  ::close(fd);
  if (err) throw os_error("cannot make " + dir.string() + " private", err);
}

void write_file_atomic(const fs::path& target, std::string_view bytes, unsigned mode) {
  // Must be beside the target, since rename cannot cross file systems. agent.json written by pid
  // 123 goes through agent.123.tmp.
  const fs::path tmp = target.parent_path() /
                       (target.stem().string() + "." + std::to_string(::getpid()) + ".tmp");
  std::lock_guard lk(pid_tmp_mutex());
  ::unlink(tmp.c_str());  // a leftover of this pid from an earlier run
  write_file_atomic_via(target, tmp, bytes, mode);
}

void write_file_atomic_via(const fs::path& target, const fs::path& tmp, std::string_view bytes, unsigned mode) {
  ::unlink(tmp.c_str());  // a leftover of an interrupted write; errors do not matter
  // O_EXCL refuses a name that exists, a symbolic link included.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw os_error("cannot create " + tmp.string(), errno);
  try {
    // The umask may have taken bits away; it must not have added any.
    ::fchmod(fd, mode);
    write_all(fd, bytes, tmp);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  // Outside the try block, so the descriptor is not closed twice. errno is saved before unlink can
  // overwrite it.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw os_error("cannot write " + tmp.string(), err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw os_error("cannot replace " + target.string(), err);
  }
  fsync_dir(target.parent_path());
}

// The lock lasts as long as the descriptor stays open. LOCK_NB makes a second agent fail at once
// instead of waiting.
DataDirLock::DataDirLock(const fs::path& dir) {
  ensure_private_dir(dir);
  const fs::path file = dir / "agent.lock";
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) throw os_error("cannot open " + file.string(), errno);
  int rc;
  while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    if (err == EWOULDBLOCK) throw mavu_base::Error("another agent is running on " + dir.string());
    throw os_error("cannot lock " + file.string(), err);
  }
}

// The source gives up its descriptor; otherwise its destructor would close it and drop the lock.
DataDirLock::DataDirLock(DataDirLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

void remove_stale_temporaries(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string_view rest;
    for (std::string_view prefix : {"agent.", "identity."}) {
      if (name.rfind(prefix, 0) == 0) rest = std::string_view(name).substr(prefix.size());
    }
    if (rest.size() <= 4 || rest.substr(rest.size() - 4) != ".tmp") continue;
    rest.remove_suffix(4);
    // At most nine digits, so the number fits a pid_t and stol cannot overflow. agent.123.tmp
    // passes with 123; agent.json was skipped above.
    if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const long pid = std::stol(std::string(rest));
    // kill with pid 0 would address the caller's own process group.
    if (pid <= 0) continue;
    // Only a process that is surely gone: EPERM is somebody's live process.
    if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) ::unlink(it->path().c_str());
  }
}

}  // namespace mavu_agent::config
