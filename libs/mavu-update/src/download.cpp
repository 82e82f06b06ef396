/*
 * Downloads a manifest's package into a folder, resuming after interruptions, and gives it its
 * final name only once size and SHA-256 match. download_with calls fetch_part until one attempt
 * completes; the attempts share no state but the part file on disk, whose length tells the next
 * one where to resume. The finished part is synced, measured, hashed and renamed, in that order,
 * so a file newly placed under the target name has passed the checks.
 */
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "mavu_base/fd.hpp"
#include "mavu_update/check.hpp"

namespace mavu_update {
namespace fs = std::filesystem;
namespace http = mavu_net::http;
namespace {

// Reads errno, so it must directly follow the system call that failed.
[[noreturn]] void fail_errno(const std::string& what, const fs::path& path) {
  throw mavu_base::Error(what + " " + path.string() + ": " + std::strerror(errno));
}

// Any stat failure gives nullopt, not just a missing file; callers that use value_or(0) then start
// from zero.
std::optional<uint64_t> length_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// The manifest may spell its digest in capitals, while sha256_file returns lower case; both must
// agree before they are compared.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Forces a file's (or a folder's) data to stable storage, again after EINTR.
void sync_fd(int fd, const fs::path& path) {
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) fail_errno("cannot sync", path);
}

// Called after the rename, because the new name is an entry of the folder and syncing the file
// does not cover it.
void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // best effort: the data itself is already synced
  (void)::fsync(fd);
  ::close(fd);
}

using mavu_base::Fd;

void create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw mavu_base::Error("cannot create " + folder.string() + ": " + ec.message());
}

}  // namespace

// Replaces just the last extension: "pkg.tar.gz" gives "pkg.tar.part". Targets that differ only
// there share one part file.
fs::path part_path(const fs::path& target) {
  fs::path p = target;
  p.replace_extension("part");
  return p;
}

std::string sha256_file(const fs::path& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) fail_errno("cannot open", path);
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  // Hashes in blocks of 256 KiB, so memory use does not grow with the package.
  std::vector<unsigned char> buf(262144);
  while (true) {
    ssize_t n = ::read(f.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno("cannot read", path);
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&st, buf.data(), static_cast<unsigned long long>(n));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, digest);
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Makes one attempt. It returns once the part holds size bytes and otherwise throws, leaving what
// was written for the next attempt to continue.
void fetch_part(const Manifest& manifest, const std::string& url, const fs::path& part, const Progress& progress,
                const DownloadTimings& timings) {
  const uint64_t size = manifest.size;
  uint64_t have = length_of(part).value_or(0);
  // A part longer than the package cannot be its beginning. Should the removal fail, have = 0
  // still means no range request, and open_for truncates the file.
  if (have > size) {
    std::error_code ec;
    fs::remove(part, ec);
    have = 0;
  }
  // Nothing is left to request; download_with's hash decides whether the bytes are right.
  if (have == size) return;

  Client client = agent(timings.attempt_limit_s);
  http::Headers headers;
  if (have > 0) headers.emplace_back("range", "bytes=" + std::to_string(have) + "-");
  const bool asked_range = have > 0;

  Fd out;
  std::optional<mavu_base::Error> failure;  // ours, raised from inside the body receiver
  auto open_for = [&](int status) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    // Appending is right only if the server honoured the range. With 1000 bytes held,
    // "bytes=1000-" answered by 206 continues there; a 200 carries the whole package, so the count
    // returns to 0 and the file is emptied.
    if (asked_range && status == 206) {
      flags |= O_APPEND;
    } else {
      have = 0;
      flags |= O_TRUNC;
    }
    out.reset(::open(part.c_str(), flags, 0666));
    if (!out) fail_errno("cannot open", part);
  };
  http::StatusSink sink = [&](int status, std::span<const uint8_t> block) {
    try {
      // Opened on the first block, when the status is known. Client::get withholds error bodies
      // from this sink, so an error page cannot truncate a resumable part.
      if (!out) open_for(status);
      // Counted before writing, so the block that would exceed size is never written.
      have += block.size();
      if (progress) progress(have, size);
      if (have > size) throw mavu_base::Error("package larger than the manifest says");
      size_t done = 0;
      // write may accept only part of a block; the loop continues from the first unwritten byte.
      while (done < block.size()) {
        ssize_t n = ::write(out.get(), block.data() + done, block.size() - done);
        if (n < 0) {
          if (errno == EINTR) continue;
          fail_errno("cannot write", part);
        }
        done += static_cast<size_t>(n);
      }
      return true;
    } catch (const mavu_base::Error& e) {
      // Kept aside so the handler below can rethrow the real cause, such as a full disk, in place
      // of the client's error for the refused block.
      failure = e;
      return false;
    }
  };
  http::Response response;
  try {
    response = client.get(url, std::move(headers), sink);
  } catch (const mavu_base::Error& e) {
    if (failure) throw *failure;
    // Once body bytes arrived the failure is the body's; before, the request's.
    if (out) throw;
    throw mavu_base::Error(url + ": " + e.to_string());
  }
  if (!out) open_for(response.status);  // an empty body
  // Synced before the length test, so a short body is also on disk for the next attempt to resume.
  sync_fd(out.get(), part);
  if (have < size)
    throw mavu_base::Error("connection closed at " + std::to_string(have) + " of " + std::to_string(size) + " bytes");
}

fs::path download_with(const Manifest& manifest, std::string_view base, const fs::path& folder,
                       const std::string& file_name, const Progress& progress, const DownloadTimings& timings) {
  create_folders(folder);
  const fs::path target = folder / file_name;
  const std::string want = lower_ascii(manifest.sha256);
  // Comparing lengths first avoids hashing a file that cannot match; a missing target has no
  // length and so differs.
  if (length_of(target) == manifest.size && sha256_file(target) == want) return target;

  const fs::path part = part_path(target);
  const std::string url = manifest.package_url(base);
  for (int attempt = 1;; ++attempt) {
    try {
      fetch_part(manifest, url, part, progress, timings);
      break;
    } catch (const mavu_base::Error& e) {
      uint64_t held = length_of(part).value_or(0);
      std::string line = "mavu-update: download attempt " + std::to_string(attempt) + " stopped at " +
                         std::to_string(held) + "/" + std::to_string(manifest.size) + " bytes: " + e.to_string() + "\n";
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
      mavu_base::sleep_blocking(*timings.clock, timings.pause);
      if (attempt >= timings.attempts) throw;
    }
  }

  auto len = length_of(part);
  if (!len) fail_errno("cannot read the length of", part);
  std::error_code ec;
  if (*len != manifest.size) {
    fs::remove(part, ec);
    throw mavu_base::Error("package size " + std::to_string(*len) + ", expected " + std::to_string(manifest.size));
  }
  // The part must go: at full length it would make the next call skip the request and fail on the
  // same bytes again.
  if (sha256_file(part) != want) {
    fs::remove(part, ec);
    throw mavu_base::Error("package checksum mismatch");
  }
  fs::remove(target, ec);
  // Both names lie in the same folder, so the rename stays within one file system and needs no
  // copy.
  fs::rename(part, target, ec);
  if (ec) throw mavu_base::Error("cannot rename " + part.string() + " to " + target.string() + ": " + ec.message());
  sync_dir(folder);
  return target;
}

}  // namespace mavu_update
