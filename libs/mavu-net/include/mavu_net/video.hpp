#pragma once
// Video pictures as unreliable datagrams: each picture is cut into equal data
// shards, Reed-Solomon recovery shards are added (mavu_fec/fec.hpp), and every
// shard travels behind a 24-byte header as one datagram. Recent pictures'
// datagrams are kept so the controller can ask for lost shards again.
//
// Nothing here touches the transport: the packetizer returns datagram buffers
// and the store answers resend requests with buffers to send.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace mavu_net::video {

// One datagram, immutable and shared by the store and the send queue.
using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

inline constexpr uint8_t kFlagKeyframe = 0x01;

// Little-endian, in front of every shard.
struct ShardHeader {
  static constexpr size_t kSize = 24;
  static constexpr uint8_t kVersion = 1;

  uint8_t version = kVersion;
  uint8_t flags = 0;            // bit 0: keyframe
  uint16_t index = 0;           // 0..k-1 data shards, k..k+m-1 recovery shards
  uint32_t picture = 0;         // the session's picture counter
  uint64_t timestamp = 0;       // capture time, microseconds since the Unix epoch
  uint32_t picture_len = 0;     // encoded picture length (low 32 bits)
  uint16_t data_count = 0;      // k
  uint16_t recovery_count = 0;  // m actually sent

  void write(uint8_t* out) const;  // kSize bytes
  // The header at the start of a datagram; nullopt when it is shorter than one.
  static std::optional<ShardHeader> read(std::span<const uint8_t> datagram);

  bool operator==(const ShardHeader&) const = default;
};

// How a picture of `len` bytes is cut for datagrams of at most `max_datagram`.
struct ShardLayout {
  size_t capacity;    // largest shard that fits (even, at least 64)
  size_t data_count;  // k, at least 1
  size_t shard_size;  // even, 16 or more
};
ShardLayout shard_layout(size_t len, size_t max_datagram);

// Recovery shards for k data shards at `ratio` recovery shards per data shard.
size_t recovery_count(float ratio, size_t data_count);

struct Packetizer {
  float ratio = 0;  // recovery shards per data shard; 0 or below: none

  // The picture's datagrams in index order, data shards first. Never fails:
  // when the erasure code refuses the counts, only data shards go out (and
  // a picture too large to number its shards gives no datagrams at all).
  std::vector<SharedBytes> packetize(uint32_t picture, uint64_t timestamp, uint8_t flags,
                                     std::span<const uint8_t> data, size_t max_datagram) const;
};

// The little-endian u16 values in `bytes`, two bytes each; a trailing odd
// byte is ignored.
std::vector<uint16_t> decode_nack(std::span<const uint8_t> bytes);

// The controller's request for shards of a picture: "N", picture (u32),
// count n (u16), n indices (u16); no indices asks for every data shard.
struct ResendRequest {
  static constexpr uint8_t kTag = 'N';
  uint32_t picture = 0;
  std::vector<uint16_t> indices;

  // nullopt when the datagram is not a resend request.
  static std::optional<ResendRequest> parse(std::span<const uint8_t> datagram);
  std::vector<uint8_t> encode() const;

  bool operator==(const ResendRequest&) const = default;
};

// The datagrams of recently sent pictures, for answering resend requests.
class SentFrames {
 public:
  static constexpr size_t kMaxEntries = 150;
  static constexpr uint64_t kMaxBytes = 8u << 20;

  // Keeps the picture's datagrams (shared, not copied) and trims the oldest
  // pictures beyond the limits.
  void push(uint32_t picture, std::vector<SharedBytes> datagrams);
  // What to send again: with no indices the picture's data shards, otherwise
  // the stored datagrams at those indices, in order (repeats repeated,
  // unknown ones skipped). Empty when the picture is no longer kept.
  std::vector<SharedBytes> answer(uint32_t picture, std::span<const uint16_t> indices) const;

  size_t entries() const { return entries_.size(); }
  uint64_t bytes() const { return bytes_; }

 private:
  struct Entry {
    uint32_t picture;
    uint16_t data_count;
    std::vector<SharedBytes> datagrams;
  };
  std::deque<Entry> entries_;
  uint64_t bytes_ = 0;
};

}  // namespace mavu_net::video
