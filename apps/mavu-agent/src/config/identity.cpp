// identity.bin: the 32-byte secret of the device identity. Created once and
// never rewritten; creation is crash-safe (a complete file appears by link,
// or none does), and only a missing file leads to a new identity.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include "mavu_agent/config.hpp"
#include "mavu_base/error.hpp"

namespace mavu_agent::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFile = "identity.bin";

mavu_base::Error os_error(const std::string& what, int err) {
  return mavu_base::Error(std::system_category().message(err)).context(what);
}

// Reads at most 64 bytes (a longer file is bad anyway). nullopt: ENOENT.
std::optional<mavu_crypto::SecretArray<64>> read_secret(const fs::path& file, std::size_t& len) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw os_error("cannot read " + file.string(), errno);
  }
  mavu_crypto::SecretArray<64> buf;
  len = 0;
  for (;;) {
    if (len == buf.size()) break;
    const ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw os_error("cannot read " + file.string(), err);
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return buf;
}

mavu_crypto::Identity from_file_bytes(const mavu_crypto::SecretArray<64>& buf, std::size_t len) {
  if (len != 32) throw mavu_base::Error("bad identity key");
  return mavu_crypto::Identity::from_secret(mavu_crypto::ByteView(buf.data(), 32));
}

void fsync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes the new secret to a private temporary file and links it into place.
// False when identity.bin appeared meanwhile (another start won).
bool create(const fs::path& dir, const fs::path& file, const mavu_crypto::Identity& id) {
  const fs::path tmp = dir / ("identity." + std::to_string(::getpid()) + ".tmp");
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw os_error("cannot create " + tmp.string(), errno);
  const auto fail = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw os_error(what, err);
  };
  ::fchmod(fd, 0600);
  const auto& secret = id.secret();
  std::size_t done = 0;
  while (done < secret.size()) {
    const ssize_t n = ::write(fd, secret.data() + done, secret.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + tmp.string(), errno);
    }
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(fd) != 0)
    if (errno != EINTR) fail("cannot flush " + tmp.string(), errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw os_error("cannot write " + tmp.string(), err);
  }
  // link never replaces: an identity.bin that exists stays the identity.
  const int rc = ::link(tmp.c_str(), file.c_str());
  const int err = errno;
  ::unlink(tmp.c_str());
  if (rc != 0) {
    if (err == EEXIST) return false;
    throw os_error("cannot create " + file.string(), err);
  }
  fsync_dir(dir);
  return true;
}

}  // namespace

mavu_crypto::Identity load_identity_in(const fs::path& dir) {
  const fs::path file = dir / kFile;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::size_t len = 0;
    if (auto buf = read_secret(file, len)) return from_file_bytes(*buf, len);
    ensure_private_dir(dir);
    mavu_crypto::Identity id = mavu_crypto::Identity::generate();
    if (create(dir, file, id)) return id;
    // Another process created it first: use that one.
  }
  throw mavu_base::Error("identity file keeps vanishing").context("cannot load " + file.string());
}

mavu_crypto::Identity load_identity(const mavu_base::Env& env) { return load_identity_in(data_dir(env)); }

}  // namespace mavu_agent::config
