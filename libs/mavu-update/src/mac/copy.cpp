// Bundle copies and package unpacking done here, for systems without ditto.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mavu_base/fd.hpp"
#include "mavu_update/mac.hpp"

namespace mavu_update::mac {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void copy_failed(const fs::path& from, const fs::path& to, int err) {
  throw mavu_base::Error("copy " + from.string() + " to " + to.string() + ": " + std::strerror(err));
}

}  // namespace

void copy_file_closed_on_exec(const fs::path& from, const fs::path& to) {
  // Both descriptors close on exec: a program the process starts meanwhile
  // (a tool, launchctl) must not keep the new file open for writing, or
  // the file cannot be run while that program lives (ETXTBSY).
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) copy_failed(from, to, errno);
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const int e = errno;
    ::close(in);
    copy_failed(from, to, e);
  }
  ::unlink(to.c_str());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    copy_failed(from, to, e);
  }
  std::vector<char> buf(1 << 16);
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = errno;
        break;
      }
      off += w;
    }
    if (err) break;
  }
  if (!err && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
  ::close(in);
  if (::close(out) != 0 && !err) err = errno;
  if (err) copy_failed(from, to, err);
}

void copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const auto top = fs::symlink_status(from, ec);
  if (ec) throw mavu_base::Error("copy " + from.string() + " to " + to.string() + ": " + ec.message());
  if (!fs::is_directory(top)) {
    copy_file_closed_on_exec(from, to);
    return;
  }
  fs::create_directories(to, ec);
  if (!ec) fs::permissions(to, top.permissions(), ec);
  if (ec) throw mavu_base::Error("copy " + from.string() + " to " + to.string() + ": " + ec.message());
  for (fs::recursive_directory_iterator it(from, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(from);
    const fs::path dst = to / rel;
    const auto st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(st)) {
      fs::copy_symlink(it->path(), dst, ec);
    } else if (fs::is_directory(st)) {
      fs::create_directory(dst, ec);
      if (!ec) fs::permissions(dst, st.permissions(), ec);
    } else if (fs::is_regular_file(st)) {
      copy_file_closed_on_exec(it->path(), dst);
    }
    if (ec) break;
  }
  if (ec) throw mavu_base::Error("copy " + from.string() + " to " + to.string() + ": " + ec.message());
}

namespace {

// A relative name of plain components, no "..", no "." and no empty ones
// except a trailing "/" of a folder entry.
bool safe_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  while (start < name.size()) {
    size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == ".." || part == "." || (part.empty() && slash != std::string_view::npos)) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : "/") + p;
  return s.empty() ? "." : s;
}

using mavu_base::Fd;

bool is_link_at(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Where a link in the real folder `at` (parts below root) with text `target`
// leads in the tree as it stands: links met on the way are followed by their
// own text; below a missing or non-folder part the path is taken by its text
// until ".." climbs back out of it. Whether that stays inside root.
bool link_inside(int root, std::vector<std::string> at, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> todo = components(target);
  std::reverse(todo.begin(), todo.end());
  size_t real = at.size();  // how many leading parts of `at` are real folders
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      real = std::min(real, at.size());
      continue;
    }
    at.push_back(std::move(part));
    if (real + 1 != at.size()) continue;
    // Every part before this one is a real folder, so the lookup follows no link.
    struct stat st;
    const std::string path = joined(at);
    if (::fstatat(root, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ++real;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++links > 40) return false;
    std::string text(PATH_MAX, '\0');
    const ssize_t len = ::readlinkat(root, path.c_str(), text.data(), text.size());
    if (len <= 0 || static_cast<size_t>(len) >= text.size()) return false;
    text.resize(static_cast<size_t>(len));
    if (text.front() == '/') return false;
    at.pop_back();
    std::vector<std::string> more = components(text);
    todo.insert(todo.end(), more.rbegin(), more.rend());
  }
  return true;
}

// Opens (making it when missing) the folder `parts` below root, one part at
// a time and never through a link, so no entry can reach outside root by a
// link an earlier entry made.
Fd open_folder(int root, const std::vector<std::string>& parts, size_t count, const std::string& entry,
               const fs::path& into) {
  Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (dir.get() < 0) throw mavu_base::Error("open " + into.string() + ": " + std::strerror(errno));
  fs::path shown = into;
  for (size_t k = 0; k < count; ++k) {
    const char* part = parts[k].c_str();
    shown /= parts[k];
    int fd = ::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(dir.get(), part, 0777) != 0 && errno != EEXIST)
        throw mavu_base::Error("create " + shown.string() + ": " + std::strerror(errno));
      fd = ::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      const int e = errno;
      if (is_link_at(dir.get(), parts[k])) throw mavu_base::Error("refused zip entry " + entry);
      throw mavu_base::Error("create " + shown.string() + ": " + std::strerror(e));
    }
    dir = Fd(fd);
  }
  return dir;
}

struct Link {
  std::string name;
  std::vector<std::string> parent;
  std::string target;
};

}  // namespace

void unzip(const fs::path& zip_path, const fs::path& into) {
  int err = 0;
  std::unique_ptr<zip_t, int (*)(zip_t*)> z(zip_open(zip_path.c_str(), ZIP_RDONLY, &err), zip_close);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw mavu_base::Error("open " + zip_path.string() + ": " + msg);
  }
  const Fd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) throw mavu_base::Error("open " + into.string() + ": " + std::strerror(errno));
  std::vector<Link> links;
  const zip_int64_t n = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(z.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) throw mavu_base::Error("bad zip entry");
    const std::string name = st.name;
    if (!safe_name(name)) throw mavu_base::Error("refused zip entry " + name);
    zip_uint8_t os = 0;
    zip_uint32_t attr = 0;
    zip_file_get_external_attributes(z.get(), i, 0, &os, &attr);
    const mode_t mode = os == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attr >> 16) : 0;
    const std::vector<std::string> parts = components(name);
    const fs::path out = into / fs::path(name).lexically_normal();
    if (name.back() == '/') {
      open_folder(root.get(), parts, parts.size(), name, into);
      continue;
    }
    const Fd dir = open_folder(root.get(), parts, parts.size() - 1, name, into);
    const char* last = parts.back().c_str();
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(z.get(), i, 0), zip_fclose);
    if (!f) throw mavu_base::Error("read zip entry " + name + ": " + zip_strerror(z.get()));
    std::string data;
    char buf[65536];
    zip_int64_t got;
    while ((got = zip_fread(f.get(), buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(got));
    if (got < 0) throw mavu_base::Error("read zip entry " + name + ": " + zip_file_strerror(f.get()));
    if (S_ISLNK(mode)) {
      Link link{name, std::vector<std::string>(parts.begin(), parts.end() - 1), data};
      if (data.find('\0') != std::string::npos || !link_inside(root.get(), link.parent, data))
        throw mavu_base::Error("refused link " + name + " -> " + data);
      if (::symlinkat(data.c_str(), dir.get(), last) != 0)
        throw mavu_base::Error("link " + out.string() + ": " + std::strerror(errno));
      links.push_back(std::move(link));
      continue;
    }
    const Fd fd(::openat(dir.get(), last, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                         (mode & 07777) ? (mode & 0777) : 0644));
    if (fd.get() < 0) {
      const int e = errno;
      if (is_link_at(dir.get(), parts.back())) throw mavu_base::Error("refused zip entry " + name);
      throw mavu_base::Error("write " + out.string() + ": " + std::strerror(e));
    }
    size_t done = 0;
    while (done < data.size()) {
      ssize_t w = ::write(fd.get(), data.data() + done, data.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw mavu_base::Error("write " + out.string() + ": " + std::strerror(errno));
      }
      done += static_cast<size_t>(w);
    }
  }
  // A later entry can change where an earlier link leads (a link made
  // through a part that was missing then), so every link is checked again
  // against the finished tree.
  for (const Link& link : links)
    if (!link_inside(root.get(), link.parent, link.target))
      throw mavu_base::Error("refused link " + link.name + " -> " + link.target);
}

}  // namespace mavu_update::mac
