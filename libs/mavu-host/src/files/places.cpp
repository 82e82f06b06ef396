// Where files live, the data-directory fence, listings, trees, upload
// targets and folders.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_core/files.hpp"
#include "mavu_host/files.hpp"

namespace mavu_host::files {

namespace {

using mavu_proto::text::TextError;

// Answers where files live and what the controller may see of them: it checks paths against the
// data directory, builds listings and trees, and picks names for uploads. Three pieces of shared
// state sit behind a mutex each: the settings, the upload targets and the open partial files. An
// upload is tied together by its TransferId: put_target fixes its top name, part_path derives the
// name for the unfinished file, and abandon deletes recorded parts and gives the name up. Failures
// are thrown as errors carrying a Text key, which failed turns into a reply.
std::mutex& settings_mu() {
  static std::mutex mu;
  return mu;
}
// Starts with a default Settings and is only ever replaced by a new object, so settings() never
// returns null. Hold settings_mu while touching the slot.
std::shared_ptr<Settings>& settings_slot() {
  static std::shared_ptr<Settings> s = std::make_shared<Settings>();
  return s;
}

mavu_base::Error sys_error(int err) { return mavu_base::Error(std::strerror(err)); }

// An operating-system error under a Text with the argument path.
mavu_base::Error sys_under(int err, std::string key, const fs::path& p) {
  auto e = sys_error(err);
  mavu_proto::text::add_context(e, Text(std::move(key)).with("path", mavu_base::utf8::lossy(p.string())));
  return e;
}

TextError text_with_path(std::string key, const fs::path& p) {
  return TextError(Text(std::move(key)).with("path", mavu_base::utf8::lossy(p.string())));
}

std::string text_of(const fs::path& p) { return mavu_base::utf8::lossy(p.string()); }

bool stat_follow(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }
bool lstat_ok(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// Times before 1970 become 0, because the result is unsigned.
uint64_t secs_of(const struct timespec& ts) { return ts.tv_sec > 0 ? static_cast<uint64_t>(ts.tv_sec) : 0; }

}  // namespace

void configure(Settings s) {
  std::lock_guard lk(settings_mu());
  // The whole object is swapped, not edited. A caller still holding the old pointer keeps a
  // consistent set of settings until it lets go.
  settings_slot() = std::make_shared<Settings>(std::move(s));
}

std::shared_ptr<const Settings> settings() {
  std::lock_guard lk(settings_mu());
  return settings_slot();
}

// ---- locations

fs::path local_path(std::string_view text) {
  // The path must be absolute. A NUL inside it is refused because C calls stop there: "/a\0b"
  // would pass as one name and be opened as "/a".
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos)
    throw TextError(Text("files-bad-path").with("path", mavu_base::utf8::lossy(text)));
  return fs::path(std::string(text));
}

std::optional<fs::path> home_dir() {
  // HOME comes from the configured environment, not from getenv, so configure decides it for the
  // folders below too.
  auto h = settings()->env.get("HOME");
  if (!h) return std::nullopt;
  return fs::path(*h);
}
std::optional<fs::path> desktop_dir() {
  auto h = home_dir();
  if (!h) return std::nullopt;
  return *h / "Desktop";
}
std::optional<fs::path> downloads_dir() {
  auto h = home_dir();
  if (!h) return std::nullopt;
  return *h / "Downloads";
}
std::optional<fs::path> clipboard_stage() {
  auto d = downloads_dir();
  if (!d) return std::nullopt;
  return *d / "Mavu" / ".clipboard";
}

std::string hex_id(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High half first: the byte 0x3f gives "3f", two digits for each byte.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Deletes direct entries of the stage that were last modified more than a day ago. A stage that
// can't be opened, for instance because it does not exist yet, is left without an error.
void prune_stage(const fs::path& stage) {
  std::error_code ec;
  fs::directory_iterator it(stage, ec);
  if (ec) return;
  const auto now = std::chrono::system_clock::to_time_t(settings()->clock->wall_now());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st{};
    // lstat judges a link by its own age, not by that of the file it points to.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    // An entry dated in the future is kept; its age would be negative.
    if (st.st_mtim.tv_sec > now) continue;
    if (now - st.st_mtim.tv_sec > 86'400) {
      std::error_code rm;
      fs::remove_all(it->path(), rm);
    }
  }
}

// True for the data directory itself and for everything below it. Both sides are resolved through
// symbolic links first, and weakly_canonical also accepts a path whose last parts do not exist
// yet, which make_dir relies on.
bool in_data_dir(const fs::path& p) {
  const auto cfg = settings();
  const auto& dd = cfg->data_dir;
  if (!dd) return false;
  std::error_code ec;
  auto root = fs::weakly_canonical(*dd, ec);
  if (ec) return false;
  auto real = fs::weakly_canonical(p, ec);
  if (ec) return false;
  auto r = root.begin(), re = root.end();
  auto q = real.begin(), qe = real.end();
  for (; r != re; ++r, ++q) {
    if (r->empty() && std::next(r) == re) break;  // a trailing separator
    // Whole components are compared, not characters, so with the root "/x/data" the path
    // "/x/data/a" is inside and "/x/data2" is not.
    if (q == qe || *q != *r) return false;
  }
  return true;
}

// ---- replies

std::pair<FileReply, Tail> failed(const Text& t) {
  // The text goes out twice: rendered in the reply itself, and as the Text in the tail, which
  // encode_reply then encodes along with it.
  return {FileReply{mavu_proto::file_reply::Failed{mavu_proto::text::render(t, mavu_proto::text::Lang::Peer)}}, t};
}

mavu_proto::Bytes encode_reply(const FileReply& r, const Tail& tail) {
  // The type held by the tail picks the encoding. With neither a Text nor labels, as for a plain
  // folder listing, the reply is encoded alone.
  if (auto* t = std::get_if<Text>(&tail)) return mavu_proto::encode_with(r, *t);
  if (auto* l = std::get_if<mavu_proto::RootLabels>(&tail)) return mavu_proto::encode_with(r, *l);
  return mavu_proto::encode(r);
}

// ---- listing

bool hidden_name(std::string_view name) {
  if (!name.empty() && name.front() == '.') return true;
  static constexpr std::string_view kPart = ".mavu-part";
  // Hides the unfinished uploads named by part_path. The length test must come first, since the
  // subtraction would wrap around on a shorter name.
  return name.size() >= kPart.size() && name.substr(name.size() - kPart.size()) == kPart;
}

std::string lower_name(std::string_view name) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // The root locale keeps the order the same on every machine; under a Turkish locale "I" would
  // become a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// An empty path asks for the starting places, any other for the contents of that folder.
std::pair<FileReply, Tail> list(std::string_view path) {
  using mavu_proto::RemoteEntry;
  if (path.empty()) {
    auto home = home_dir();
    if (!home) throw mavu_base::Error("no home folder");
    mavu_proto::file_reply::Listing out;
    mavu_proto::RootLabels labels;
    // Adds the entry and its label together, so that the label at an index belongs to the entry at
    // the same index.
    auto add = [&](const fs::path& p, const char* label) {
      Text t(label);
      out.entries.push_back(RemoteEntry{mavu_proto::text::render(t, mavu_proto::text::Lang::Peer), text_of(p), true,
                                        0, 0});
      labels.emplace_back(std::move(t));
    };
    const std::pair<const char*, const char*> roots[] = {{"Desktop", "files-root-desktop"},
                                                         {"Documents", "files-root-documents-mac"},
                                                         {"Downloads", "files-root-downloads"},
                                                         {nullptr, "files-root-home"}};
    for (auto [sub, label] : roots) {
      fs::path p = sub ? *home / sub : *home;
      struct stat st{};
      // stat follows links here, so a Documents folder that is a link to a directory still shows.
      // Places that do not exist are left out.
      if (stat_follow(p, st) && S_ISDIR(st.st_mode) && !in_data_dir(p)) add(p, label);
    }
    add("/", "files-root-disk");
    return {FileReply{std::move(out)}, std::move(labels)};
  }
  fs::path dir = local_path(path);
  // The data directory is answered with ENOENT, the same error as a folder that does not exist.
  if (in_data_dir(dir)) throw sys_under(ENOENT, "files-cannot-open", dir);
  DIR* d = ::opendir(dir.c_str());
  if (!d) throw sys_under(errno, "files-cannot-open", dir);
  // Closes the folder on every way out, exceptions included. The descriptor from dirfd belongs to
  // it and must not be closed separately.
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);

  mavu_proto::file_reply::Listing out;
  out.path = std::string(mavu_base::utf8::lossy(path));
  {
    // "/srv/a" has the parent "/srv". "/srv/a/" has an empty last name, so one parent_path only
    // drops the slash and a second is needed. "/" gets an empty parent, which leads back to the
    // starting places when listed.
    fs::path rel = dir.relative_path();
    if (!rel.empty() && !dir.filename().empty()) {
      out.parent = text_of(dir.parent_path());
    } else if (!rel.empty()) {  // a trailing "/": the parent of the last name
      out.parent = text_of(dir.parent_path().parent_path());
    } else {
      out.parent = std::string();
    }
  }
  // Needs the path and the parent filled in, so it can't move further up.
  auto budget = mavu_proto::listing_budget(out.path, out.parent);
  std::vector<std::pair<std::string, RemoteEntry>> entries;  // (lower-cased name, entry)
  const int dfd = ::dirfd(d);
  while (auto* e = ::readdir(d)) {
    std::string_view raw(e->d_name);
    if (raw == "." || raw == "..") continue;
    if (hidden_name(raw)) continue;
    struct stat st{};
    // Links are not followed: a link to a folder is listed as a non-folder with the link's own
    // size. An entry that vanished since readdir is skipped.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    RemoteEntry re;
    re.name = mavu_base::utf8::lossy(raw);
    re.path = text_of(dir / e->d_name);
    re.is_dir = S_ISDIR(st.st_mode);
    re.size = re.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
    re.modified = secs_of(st.st_mtim);
    // Entries are cut off in the order readdir gives them, before sorting, so a truncated listing
    // is not the alphabetical beginning. Exactly 3000 entries are not marked as truncated; the
    // 3001st sets the flag.
    if (entries.size() >= 3000 || !budget.add(re)) {
      out.truncated = true;
      break;
    }
    // The key is made once per entry instead of at each comparison, and before the entry is moved
    // away on the next line.
    std::string key = lower_name(re.name);
    entries.emplace_back(std::move(key), std::move(re));
  }
  // Folders come first. Names that differ only in case have equal keys and keep the order they
  // were read in.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.second.is_dir != b.second.is_dir) return a.second.is_dir;
    return a.first < b.first;  // byte order of the lower-cased UTF-8
  });
  out.entries.reserve(entries.size());
  for (auto& [k, e] : entries) out.entries.push_back(std::move(e));
  return {FileReply{std::move(out)}, std::monostate{}};
}

// Walks the folder with a stack of its own instead of recursion and returns a flat list of files
// with paths relative to the root. Empty folders leave no trace. The root may be a link, but links
// below it are skipped, so the walk can't loop through them.
FileReply tree(std::string_view path) {
  fs::path root = local_path(path);
  if (in_data_dir(root)) throw sys_under(ENOENT, "files-cannot-open", root);
  struct stat st{};
  if (!stat_follow(root, st)) throw sys_under(errno, "files-cannot-open", root);
  if (!S_ISDIR(st.st_mode)) throw text_with_path("files-not-a-folder", root);

  mavu_proto::file_reply::Tree out;
  {
    fs::path name = root.filename();
    // "/srv/a/" has an empty last name, so "a" is taken from the parent path. "/" has no name at
    // all and becomes "folder".
    if (name.empty() && root.has_relative_path()) name = root.parent_path().filename();
    out.root = (name.empty() || name == "." || name == "..") ? std::string("folder") : text_of(name);
  }
  // The data directory is recognised by its identity, so no walk step
  // resolves a path.
  std::optional<std::pair<dev_t, ino_t>> fence;
  const auto cfg = settings();
  if (const auto& dd = cfg->data_dir) {
    struct stat ds{};
    if (stat_follow(*dd, ds)) fence = std::pair{ds.st_dev, ds.st_ino};
  }
  auto budget = mavu_proto::tree_budget(out.root);
  // Each item is a folder to open and its path relative to the root, which is empty for the root
  // itself.
  std::vector<std::pair<fs::path, std::string>> stack{{root, std::string()}};
  while (!stack.empty()) {
    auto [dir, prefix] = std::move(stack.back());
    stack.pop_back();
    DIR* d = ::opendir(dir.c_str());
    // One unreadable folder does not end the walk.
    if (!d) continue;
    std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
    const int dfd = ::dirfd(d);
    while (auto* e = ::readdir(d)) {
      std::string_view raw(e->d_name);
      if (raw == "." || raw == "..") continue;
      // Saves the fstatat for a known link. Some file systems report DT_UNKNOWN instead, so the
      // mode is checked again below.
      if (e->d_type == DT_LNK) continue;
      struct stat es{};
      if (::fstatat(dfd, e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(es.st_mode)) continue;
      if (hidden_name(raw)) continue;
      std::string name = mavu_base::utf8::lossy(raw);
      // With the prefix "a/b" and the name "c.txt" this gives "a/b/c.txt"; directly under the root
      // it is just the name.
      std::string rel = prefix.empty() ? name : prefix + "/" + name;
      if (S_ISDIR(es.st_mode)) {
        // Both numbers must match, as an inode number is unique only within its device.
        if (fence && fence->first == es.st_dev && fence->second == es.st_ino) continue;
        stack.emplace_back(dir / e->d_name, std::move(rel));
        continue;
      }
      // Whatever is neither a folder nor a link gets here, a FIFO too; open_for_download refuses
      // those that are not regular files.
      mavu_proto::TreeFile f{std::move(rel), text_of(dir / e->d_name), static_cast<uint64_t>(es.st_size)};
      if (out.files.size() >= 20'000 || !budget.add(f)) {
        out.truncated = true;
        return FileReply{std::move(out)};
      }
      out.files.push_back(std::move(f));
    }
  }
  return FileReply{std::move(out)};
}

// ---- upload targets

namespace {

using Instant = mavu_base::Clock::Instant;

// For each transfer, the top path it was given and when put_target last used it. Only the top is
// kept, not the files beneath it.
struct Targets {
  std::mutex mu;
  std::map<TransferId, std::pair<fs::path, Instant>> map;
};
Targets& targets() {
  static Targets t;
  return t;
}

// For each transfer, the partial files that abandon has to delete.
struct Parts {
  std::mutex mu;
  std::map<TransferId, std::vector<fs::path>> map;
};
Parts& parts() {
  static Parts p;
  return p;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

namespace detail {
// Recording the same path twice keeps one entry, so a repeated call does no harm.
void add_open_part(const TransferId& id, const fs::path& p) {
  auto& ps = parts();
  std::lock_guard lk(ps.mu);
  auto& v = ps.map[id];
  if (std::find(v.begin(), v.end(), p) == v.end()) v.push_back(p);
}
void forget_desktop_choices();
void drop_open_part(const TransferId& id, const fs::path& p) {
  auto& ps = parts();
  std::lock_guard lk(ps.mu);
  auto it = ps.map.find(id);
  if (it == ps.map.end()) return;
  std::erase(it->second, p);
}
}  // namespace detail

// Returns a copy, so the caller can go through it without the lock.
std::vector<fs::path> open_parts(const TransferId& id) {
  auto& ps = parts();
  std::lock_guard lk(ps.mu);
  auto it = ps.map.find(id);
  return it == ps.map.end() ? std::vector<fs::path>{} : it->second;
}

// The first call for an id chooses a free top name in the folder; later calls reuse it and ignore
// both the folder and the first part of the name. Files of one uploaded folder thus stay together
// even when its name had to be changed.
fs::path put_target(const fs::path& folder, const TransferId& id, std::string_view name) {
  auto cleaned = mavu_core::files::sanitize_rel(name);
  if (cleaned.empty() || cleaned.size() > 64)
    throw TextError(Text("files-bad-name").with("name", mavu_base::utf8::lossy(name)));
  auto& t = targets();
  const auto now = settings()->clock->now();
  std::lock_guard lk(t.mu);
  // A target unused for a day is forgotten and its name is free again. Each call renews the time.
  std::erase_if(t.map, [&](const auto& kv) { return now - kv.second.second >= std::chrono::seconds(86'400); });
  fs::path top;
  if (auto it = t.map.find(id); it != t.map.end()) {
    top = it->second.first;
  } else {
    // A dangling final link counts as taken: nothing is written where it points.
    top = mavu_core::files::unique_path_with(folder, cleaned.front(), [&](const fs::path& c) {
      if (lstat_ok(c)) return true;
      // Names promised to other transfers count as taken though nothing may be on disk yet. The
      // lock is held from this check until the entry is stored, so two transfers can't get the
      // same name.
      for (const auto& [k, v] : t.map)
        if (same_path(v.first, c)) return true;
      return false;
    });
  }
  // Stored before the rest of the name is added: for "photos/x/a.jpg" the map keeps the path of
  // "photos", while the caller gets the full path.
  t.map[id] = {top, now};
  for (size_t i = 1; i < cleaned.size(); ++i) top /= cleaned[i];
  return top;
}

fs::path part_path(const fs::path& target, const TransferId& id) {
  // Six id bytes give twelve hex digits, which keep apart partial files of different transfers for
  // one target. The suffix is what hidden_name and abandon look for.
  return fs::path(target.string() + "." + hex_id(std::span<const uint8_t>(id.data(), 6)) + ".mavu-part");
}

void abandon(const TransferId& id) {
  std::vector<fs::path> list;
  {
    auto& ps = parts();
    std::lock_guard lk(ps.mu);
    if (auto it = ps.map.find(id); it != ps.map.end()) {
      // The list is taken out under the lock and the files are deleted after it is released, so
      // slow disk work does not hold up other transfers.
      list = std::move(it->second);
      ps.map.erase(it);
    }
  }
  for (const auto& p : list) {
    // Only names with the partial suffix are deleted, so a finished file can't be lost here.
    if (p.string().size() >= 10 && p.string().ends_with(".mavu-part")) ::unlink(p.c_str());
  }
  {
    auto& t = targets();
    std::lock_guard lk(t.mu);
    t.map.erase(id);
  }
  MAVU_INFO("mavu_host::files", "upload cancelled by the controller", {{"files", list.size()}});
}

fs::path make_dir(std::string_view parent_text, std::string_view name) {
  fs::path parent = local_path(parent_text);
  std::string cleaned = mavu_core::files::sanitize(name);
  auto trimmed = mavu_base::utf8::trim_white_space(name);
  // The name must already equal its sanitized form, apart from white space around it. Otherwise it
  // is refused, so the folder never appears under a name the user did not type.
  if (trimmed.empty() || trimmed != cleaned) throw TextError(Text("files-bad-folder-name"));
  fs::path p = parent / cleaned;
  if (in_data_dir(p)) throw sys_under(EACCES, "files-cannot-make-folder", p);
  struct stat st{};
  // Gives the clearer message for a taken name. If the name is taken after this check, mkdir still
  // fails with EEXIST and replaces nothing.
  if (stat_follow(p, st)) throw TextError(Text("files-name-taken"));
  if (::mkdir(p.c_str(), 0777) != 0) throw sys_under(errno, "files-cannot-make-folder", p);
  return p;
}

namespace detail {
fs::path rename_free_at(int from_dfd, const fs::path& from, int dfd, const fs::path& dir, std::string_view name) {
  // Names are taken relative to `dfd` when it is a folder's descriptor.
  auto at = [&](const fs::path& c) { return dfd == AT_FDCWD ? c : c.filename(); };
  // Does not follow links, so a dangling link counts as taken.
  auto taken = [&](const fs::path& c) {
    struct stat st{};
    return ::fstatat(dfd, at(c).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  };
  // Another writer may take a free name between the check and the rename:
  // the rename never replaces, and a taken name moves on to the next one.
  for (int tries = 0; tries < 1000; ++tries) {
    // Chosen afresh in each round, so a name lost to another writer is now seen as taken.
    fs::path to = mavu_core::files::unique_path_with(dir, name, taken);
    if (::renameat2(from_dfd, from.c_str(), dfd, at(to).c_str(), RENAME_NOREPLACE) == 0) return to;
    int err = errno;
    if (err == EEXIST) continue;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without the flag: a hard link refuses a taken name too.
      if (::linkat(from_dfd, from.c_str(), dfd, at(to).c_str(), 0) == 0) {
        ::unlinkat(from_dfd, from.c_str(), 0);
        // The new link exists before the old name is removed, so the file has a name throughout.
        return to;
      }
      if (errno == EEXIST) continue;
      // From here on the failure of the link is the one to report, not the missing flag.
      err = errno;
    }
    throw sys_error(err).context("rename " + text_of(from));
  }
  throw mavu_base::Error("no free name for " + std::string(name));
}
}  // namespace detail

// With AT_FDCWD both paths are used as they stand, not relative to an open folder.
fs::path rename_free(const fs::path& from, const fs::path& dir, std::string_view name) {
  return detail::rename_free_at(AT_FDCWD, from, AT_FDCWD, dir, name);
}

void reset_state_for_tests() {
  detail::forget_desktop_choices();
  {
    auto& t = targets();
    std::lock_guard lk(t.mu);
    t.map.clear();
  }
  auto& ps = parts();
  std::lock_guard lk(ps.mu);
  ps.map.clear();
}

}  // namespace mavu_host::files
