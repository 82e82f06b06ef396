#pragma once
// The client side of the USB helper's control socket: one connection that,
// once the helper granted "awdl hold", is the hold itself.
#include <filesystem>
#include <optional>
#include <string>

#include "mavu_core/wifi.hpp"

namespace mavu_core::wifi::detail {

class HelperConnection {
 public:
  HelperConnection() = default;
  explicit HelperConnection(int fd) : fd_(fd) {}
  HelperConnection(HelperConnection&& other) noexcept;
  HelperConnection& operator=(HelperConnection&& other) noexcept;
  HelperConnection(const HelperConnection&) = delete;
  HelperConnection& operator=(const HelperConnection&) = delete;
  ~HelperConnection();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Sends the keep-alive byte; false when sending failed or sent nothing.
  bool keep_alive();
  void close();

 private:
  int fd_ = -1;
};

struct HoldAttempt {
  HelperConnection connection;  // open when the helper granted the hold
  std::string error;            // why not, otherwise
};

// Connects to the socket at `path`, asks for the hold and reads the one reply line.
HoldAttempt request_hold(const std::filesystem::path& path, const Timings& timings);

// `bytes` as text, every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace mavu_core::wifi::detail
