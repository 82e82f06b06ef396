#pragma once
// Byte containers of the crypto component, with wiping for secrets.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mavu_crypto {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using Key32 = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;

// Overwrites memory in a way the optimiser cannot drop.
void secure_zero(void* p, size_t n) noexcept;

inline ByteView as_bytes(std::string_view s) noexcept {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Lower-case hexadecimal.
std::string to_hex(ByteView b);

// A fixed-size secret wiped when dropped (and when overwritten by assignment).
template <size_t N>
class SecretArray {
 public:
  SecretArray() noexcept { bytes_.fill(0); }
  explicit SecretArray(ByteView b) noexcept {
    bytes_.fill(0);
    for (size_t i = 0; i < N && i < b.size(); ++i) bytes_[i] = b[i];
  }
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray& o) noexcept {
    bytes_ = o.bytes_;
    return *this;
  }
  ~SecretArray() { secure_zero(bytes_.data(), N); }

  static constexpr size_t size() noexcept { return N; }
  uint8_t* data() noexcept { return bytes_.data(); }
  const uint8_t* data() const noexcept { return bytes_.data(); }
  uint8_t& operator[](size_t i) noexcept { return bytes_[i]; }
  const uint8_t& operator[](size_t i) const noexcept { return bytes_[i]; }
  std::span<const uint8_t, N> view() const noexcept { return std::span<const uint8_t, N>(bytes_); }
  operator ByteView() const noexcept { return {bytes_.data(), N}; }
  // Not constant-time: for tests and non-secret uses only.
  bool operator==(const SecretArray& o) const noexcept { return bytes_ == o.bytes_; }

 private:
  std::array<uint8_t, N> bytes_;
};

using Secret32 = SecretArray<32>;

// A variable-length secret (key documents) wiped when dropped.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(ByteView b) : bytes_(b.begin(), b.end()) {}
  explicit SecretBytes(Bytes&& b) noexcept : bytes_(std::move(b)) {}
  SecretBytes(const SecretBytes& o) : bytes_(o.bytes_) {}
  SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
  SecretBytes& operator=(const SecretBytes& o) {
    if (this != &o) {
      wipe();
      bytes_ = o.bytes_;
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      wipe();
      bytes_ = std::move(o.bytes_);
      o.bytes_.clear();
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  const uint8_t* data() const noexcept { return bytes_.data(); }
  size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  operator ByteView() const noexcept { return {bytes_.data(), bytes_.size()}; }
  const Bytes& bytes() const noexcept { return bytes_; }

 private:
  void wipe() noexcept {
    // Wipe the whole capacity: earlier contents may sit beyond size().
    if (bytes_.capacity() != 0) {
      bytes_.resize(bytes_.capacity());
      secure_zero(bytes_.data(), bytes_.size());
    }
    bytes_.clear();
  }
  Bytes bytes_;
};

}  // namespace mavu_crypto
