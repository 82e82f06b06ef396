/*
 * Splits a picture into equal-sized shards, adds recovery shards and keeps sent datagrams so that
 * they can be sent again. Packetizer::packetize takes its sizes from shard_layout and its
 * redundancy from recovery_count, then fills in a ShardHeader before every payload.
 * SentFrames::push stores such datagrams, and a parsed ResendRequest supplies the picture and
 * indices for SentFrames::answer. Integers are little-endian, and write, read and push rely on the
 * same header offsets, so these must change together.
 */
#include "mavu_net/video.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string>

#include "mavu_fec/fec.hpp"
#include "mavu_base/log.hpp"

namespace mavu_net::video {
namespace {

constexpr const char* kTarget = "mavu_net::video";

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

void ShardHeader::write(uint8_t* out) const {
  out[0] = version;
  out[1] = flags;
  put16(out + 2, index);
  put32(out + 4, picture);
  put64(out + 8, timestamp);
  put32(out + 16, picture_len);
  put16(out + 20, data_count);
  put16(out + 22, recovery_count);
}

// Only the length is checked here; version and counts come back as received.
std::optional<ShardHeader> ShardHeader::read(std::span<const uint8_t> d) {
  if (d.size() < kSize) return std::nullopt;
  const uint8_t* p = d.data();
  ShardHeader h;
  h.version = p[0];
  h.flags = p[1];
  h.index = get16(p + 2);
  h.picture = get32(p + 4);
  h.timestamp = get64(p + 8);
  h.picture_len = get32(p + 16);
  h.data_count = get16(p + 20);
  h.recovery_count = get16(p + 22);
  return h;
}

// A 2,500-byte picture with a cap of 1,000 gives k = 3 and a size of 834, so the last shard
// carries 832 bytes and 2 of padding. An empty picture still gives one 16-byte shard.
ShardLayout shard_layout(size_t len, size_t max_datagram) {
  // The comparison comes first because the unsigned subtraction would wrap for a limit below the
  // header size.
  size_t cap = max_datagram < ShardHeader::kSize ? 0 : (max_datagram - ShardHeader::kSize) & ~size_t{1};
  if (cap <= 64) cap = 64;
  size_t k = std::max<size_t>(1, (len + cap - 1) / cap);
  size_t c = (len + k - 1) / k;
  size_t size = c < 15 ? 16 : std::min((c + 1) & ~size_t{1}, cap);
  return {cap, k, size};
}

// Ratio 0.25 with 10 data shards gives ceil(2.5) = 3. With 1 data shard the minimum of 2 wins,
// even over the cap at data_count.
size_t recovery_count(float ratio, size_t data_count) {
  if (!(ratio > 0.0f)) return 0;  // NaN counts as no protection
  const float t = ratio >= 0.08f ? 2.0f : 1.0f;
  const float r = std::ceil(ratio * static_cast<float>(data_count));
  // Clamped before the conversion so that a huge ratio cannot overflow it.
  const float m = std::min(std::max(r, t), std::max(static_cast<float>(data_count), t));
  return static_cast<size_t>(m);
}

std::vector<SharedBytes> Packetizer::packetize(uint32_t picture, uint64_t timestamp, uint8_t flags,
                                               std::span<const uint8_t> data, size_t max_datagram) const {
  const size_t len = data.size();
  const ShardLayout layout = shard_layout(len, max_datagram);
  const size_t k = layout.data_count;
  const size_t size = layout.shard_size;
  if (k > 0xFFFF) {
    // The header cannot number that many shards; wrapped indices would
    // corrupt the picture on the controller.
    MAVU_WARN(kTarget, "picture too large for shard numbering",
              {{"picture", picture}, {"len", len}, {"shards", k}});
    return {};
  }
  const size_t datagram_len = ShardHeader::kSize + size;

  std::vector<std::shared_ptr<std::vector<uint8_t>>> bufs;
  size_t m = recovery_count(ratio, k);
  bufs.reserve(k + m);
  for (size_t i = 0; i < k; ++i) {
    // The vector starts zeroed, so whatever the picture does not fill is zero padding, which the
    // recovery shards cover too.
    auto b = std::make_shared<std::vector<uint8_t>>(datagram_len);
    size_t from = std::min(i * size, len);
    size_t to = std::min(from + size, len);
    if (to > from) std::memcpy(b->data() + ShardHeader::kSize, data.data() + from, to - from);
    bufs.push_back(std::move(b));
  }
  if (m > 0) {
    for (size_t j = 0; j < m; ++j) bufs.push_back(std::make_shared<std::vector<uint8_t>>(datagram_len));
    std::vector<const uint8_t*> in(k);
    std::vector<uint8_t*> out(m);
    for (size_t i = 0; i < k; ++i) in[i] = bufs[i]->data() + ShardHeader::kSize;
    for (size_t j = 0; j < m; ++j) out[j] = bufs[k + j]->data() + ShardHeader::kSize;
    try {
      mavu_fec::encode_into(k, m, size, in, out);
    } catch (const mavu_base::Error& e) {
      MAVU_WARN(kTarget, "fec encode failed: " + e.to_string());
      // The data shards still go out alone; m drops to 0 so that the headers announce no recovery
      // shards.
      bufs.resize(k);
      m = 0;
    }
  }

  // Headers are written last because recovery_count depends on whether encoding succeeded.
  // picture_len is the length without padding.
  ShardHeader h;
  h.flags = flags;
  h.picture = picture;
  h.timestamp = timestamp;
  h.picture_len = static_cast<uint32_t>(len);
  h.data_count = static_cast<uint16_t>(k);
  h.recovery_count = static_cast<uint16_t>(m);
  std::vector<SharedBytes> out;
  out.reserve(bufs.size());
  for (size_t i = 0; i < bufs.size(); ++i) {
    h.index = static_cast<uint16_t>(i);
    h.write(bufs[i]->data());
    out.push_back(std::move(bufs[i]));
  }
  return out;
}

std::vector<uint16_t> decode_nack(std::span<const uint8_t> bytes) {
  std::vector<uint16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = get16(bytes.data() + 2 * i);
  return out;
}

// A tag byte, 4 bytes of picture and 2 of count precede the indices, so 3 indices need 13 bytes.
// Bytes beyond that are ignored.
std::optional<ResendRequest> ResendRequest::parse(std::span<const uint8_t> d) {
  if (d.size() < 7 || d[0] != kTag) return std::nullopt;
  size_t n = get16(d.data() + 5);
  if (d.size() < 7 + 2 * n) return std::nullopt;
  return ResendRequest{get32(d.data() + 1), decode_nack(d.subspan(7, 2 * n))};
}

std::vector<uint8_t> ResendRequest::encode() const {
  assert(indices.size() <= 0xFFFF);
  std::vector<uint8_t> out(7 + 2 * indices.size());
  out[0] = kTag;
  put32(out.data() + 1, picture);
  put16(out.data() + 5, static_cast<uint16_t>(indices.size()));
  for (size_t i = 0; i < indices.size(); ++i) put16(out.data() + 7 + 2 * i, indices[i]);
  return out;
}

void SentFrames::push(uint32_t picture, std::vector<SharedBytes> datagrams) {
  uint16_t data_count = 0;
  if (!datagrams.empty()) {
    const auto& first = *datagrams.front();
    // Offset 20 is the header's data_count. If it stays 0, a request without indices gets nothing
    // back.
    if (first.size() > 23 && first[0] == ShardHeader::kVersion) data_count = get16(first.data() + 20);
  }
  // The sizes must be summed before the move below empties the vector.
  for (const auto& d : datagrams) bytes_ += d->size();
  entries_.push_back({picture, data_count, std::move(datagrams)});
  // The oldest pictures go first. One that exceeds kMaxBytes by itself is evicted too, leaving the
  // queue empty.
  while (!entries_.empty() && (entries_.size() > kMaxEntries || bytes_ > kMaxBytes)) {
    for (const auto& d : entries_.front().datagrams) bytes_ -= d->size();
    entries_.pop_front();
  }
}

std::vector<SharedBytes> SentFrames::answer(uint32_t picture, std::span<const uint16_t> indices) const {
  // Searching from the newest entry makes a reused picture number find its latest datagrams.
  auto it = std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry& e) { return e.picture == picture; });
  if (it == entries_.rend()) return {};
  const auto& stored = it->datagrams;
  // No indices means all data shards, which are stored ahead of the recovery shards.
  if (indices.empty()) {
    size_t n = std::min<size_t>(it->data_count, stored.size());
    return {stored.begin(), stored.begin() + static_cast<ptrdiff_t>(n)};
  }
  std::vector<SharedBytes> out;
  out.reserve(indices.size());
  for (uint16_t i : indices) {
    // Indices out of range are skipped, and a repeated index returns its datagram again.
    if (i < stored.size()) out.push_back(stored[i]);
  }
  return out;
}

}  // namespace mavu_net::video
