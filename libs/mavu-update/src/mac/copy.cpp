// Bundle copies and package unpacking done here, for systems without ditto.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <memory>

#include "mavu_update/mac.hpp"

namespace mavu_update::mac {
namespace fs = std::filesystem;

void copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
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

// Where a link at `link` (relative to `root`) with `target` would point, and
// whether that stays inside root.
bool link_inside(const fs::path& link_rel, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  fs::path resolved = (link_rel.parent_path() / fs::path(target)).lexically_normal();
  return !resolved.empty() && *resolved.begin() != "..";
}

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
    const fs::path rel = fs::path(name).lexically_normal();
    const fs::path out = into / rel;
    std::error_code ec;
    if (name.back() == '/') {
      fs::create_directories(out, ec);
      if (ec) throw mavu_base::Error("create " + out.string() + ": " + ec.message());
      continue;
    }
    fs::create_directories(out.parent_path(), ec);
    if (ec) throw mavu_base::Error("create " + out.parent_path().string() + ": " + ec.message());
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(z.get(), i, 0), zip_fclose);
    if (!f) throw mavu_base::Error("read zip entry " + name + ": " + zip_strerror(z.get()));
    std::string data;
    char buf[65536];
    zip_int64_t got;
    while ((got = zip_fread(f.get(), buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(got));
    if (got < 0) throw mavu_base::Error("read zip entry " + name + ": " + zip_file_strerror(f.get()));
    if (S_ISLNK(mode)) {
      if (!link_inside(rel, data)) throw mavu_base::Error("refused link " + name + " -> " + data);
      fs::create_symlink(data, out, ec);
      if (ec) throw mavu_base::Error("link " + out.string() + ": " + ec.message());
      continue;
    }
    // A file may not be written through a link an earlier entry made.
    fs::path real_parent = fs::weakly_canonical(out.parent_path(), ec);
    fs::path real_root = fs::weakly_canonical(into, ec);
    auto rp = real_parent.lexically_relative(real_root);
    if (rp.empty() || *rp.begin() == "..") throw mavu_base::Error("refused zip entry " + name);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    (mode & 07777) ? (mode & 0777) : 0644);
    if (fd < 0) throw mavu_base::Error("write " + out.string() + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < data.size()) {
      ssize_t w = ::write(fd, data.data() + done, data.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        throw mavu_base::Error("write " + out.string() + ": " + std::strerror(errno));
      }
      done += static_cast<size_t>(w);
    }
    ::close(fd);
  }
}

}  // namespace mavu_update::mac
