#pragma once
// The controller's side of video datagrams, for tests: collects the shards of
// each picture and rebuilds the picture as soon as any k of its k + m shards
// are in, decoding the recovery shards when data shards are missing.
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "mavu_fec/fec.hpp"
#include "mavu_net/video.hpp"

namespace video_test {

struct Picture {
  uint32_t number = 0;
  uint8_t flags = 0;
  uint64_t timestamp = 0;
  std::vector<uint8_t> bytes;
  bool used_recovery = false;  // some data shard came from the erasure decoder
};

class Reassembler {
 public:
  // Takes one datagram; returns the picture when this datagram completes it
  // (once per picture). Datagrams that do not fit the picture's first header
  // are ignored.
  std::optional<Picture> add(std::span<const uint8_t> datagram) {
    auto h = mavu_net::video::ShardHeader::read(datagram);
    if (!h || h->version != mavu_net::video::ShardHeader::kVersion || h->data_count == 0) return std::nullopt;
    size_t shard = datagram.size() - mavu_net::video::ShardHeader::kSize;
    if (shard == 0 || shard % 2 != 0) return std::nullopt;
    auto [it, fresh] = pictures_.try_emplace(h->picture);
    State& s = it->second;
    if (fresh) {
      s.first = *h;
      s.shard_size = shard;
    } else if (h->data_count != s.first.data_count || h->recovery_count != s.first.recovery_count ||
               h->picture_len != s.first.picture_len || shard != s.shard_size) {
      return std::nullopt;
    }
    if (s.done || h->index >= size_t{h->data_count} + h->recovery_count) return std::nullopt;
    s.shards.try_emplace(h->index, datagram.begin() + mavu_net::video::ShardHeader::kSize, datagram.end());
    if (s.shards.size() < s.first.data_count) return std::nullopt;
    s.done = true;
    return rebuild(s);
  }

  bool complete(uint32_t picture) const {
    auto it = pictures_.find(picture);
    return it != pictures_.end() && it->second.done;
  }

  // Data shard indices not received yet (empty for an unknown picture).
  std::vector<uint16_t> missing_data(uint32_t picture) const {
    std::vector<uint16_t> out;
    auto it = pictures_.find(picture);
    if (it == pictures_.end()) return out;
    for (uint16_t i = 0; i < it->second.first.data_count; ++i) {
      if (!it->second.shards.count(i)) out.push_back(i);
    }
    return out;
  }

 private:
  struct State {
    mavu_net::video::ShardHeader first;
    size_t shard_size = 0;
    std::map<uint16_t, std::vector<uint8_t>> shards;
    bool done = false;
  };

  static Picture rebuild(const State& s) {
    const size_t k = s.first.data_count, m = s.first.recovery_count;
    std::vector<const std::vector<uint8_t>*> data(k, nullptr);
    std::vector<mavu_fec::IndexedShard> orig, rec;
    for (const auto& [index, bytes] : s.shards) {
      if (index < k) {
        data[index] = &bytes;
        orig.push_back({index, bytes});
      } else {
        rec.push_back({size_t{index} - k, bytes});
      }
    }
    Picture p{s.first.picture, s.first.flags, s.first.timestamp, {}, false};
    std::map<size_t, std::vector<uint8_t>> restored;
    if (orig.size() < k) {
      restored = mavu_fec::decode(k, m, orig, rec);
      p.used_recovery = true;
    }
    p.bytes.reserve(k * s.shard_size);
    for (size_t i = 0; i < k; ++i) {
      const std::vector<uint8_t>& b = data[i] ? *data[i] : restored.at(i);
      p.bytes.insert(p.bytes.end(), b.begin(), b.end());
    }
    p.bytes.resize(s.first.picture_len);
    return p;
  }

  std::map<uint32_t, State> pictures_;
};

}  // namespace video_test
