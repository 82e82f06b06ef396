// Pictures from shard datagrams, as a controller rebuilds them: read on its
// own from the wire layout, so a fault of the host's packetizer shows here.
#include <algorithm>

#include "mavu_fec/fec.hpp"
#include "mavu_testing/session_client.hpp"

namespace mavu_testing {

namespace {
// Assembles little-endian values byte by byte, so neither the machine's byte order nor the
// alignment of `p` matters: bytes 34 12 (hex) give 0x1234.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) { return u16(p) | (static_cast<uint32_t>(u16(p + 2)) << 16); }
uint64_t u64(const uint8_t* p) { return u32(p) | (static_cast<uint64_t>(u32(p + 4)) << 32); }
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// How many finished pictures are remembered in order to recognise their late shards; beyond that
// the oldest entry is forgotten.
constexpr size_t kDoneMemory = 4096;
// A jump in picture numbers larger than this creates no entries for the pictures in between, which
// bounds the work one datagram can cause.
constexpr uint32_t kLargestGap = 64;
}  // namespace

std::optional<ShardInfo> ShardInfo::read(std::span<const uint8_t> d) {
  // At least two bytes must follow the header. The assembler relies on this, because an empty slot
  // is its mark for a shard that has not arrived.
  if (d.size() < kHeader + 2) return std::nullopt;
  ShardInfo s;
  s.version = d[0];
  s.flags = d[1];
  s.index = u16(&d[2]);
  s.picture = u32(&d[4]);
  s.timestamp = u64(&d[8]);
  s.picture_len = u32(&d[16]);
  s.data_count = u16(&d[20]);
  s.recovery_count = u16(&d[22]);
  s.shard_size = d.size() - kHeader;
  if (s.version != 1 || s.shard_size % 2 != 0 || s.data_count == 0) return std::nullopt;
  // Data shards are numbered first and recovery shards after them: with 10 data and 4 recovery
  // shards, 0 to 13 are valid and 10 is the first recovery shard.
  if (size_t{s.index} >= size_t{s.data_count} + s.recovery_count) return std::nullopt;
  return s;
}

// Low half of the picture number first, then the high half, the count and the indices. Picture 5
// with index 2 gives 'N' followed by 05 00 00 00 01 00 02 00 in hex.
std::vector<uint8_t> resend_request(uint32_t picture, std::span<const uint16_t> indices) {
  std::vector<uint8_t> out{'N'};
  put16(out, static_cast<uint16_t>(picture));
  put16(out, static_cast<uint16_t>(picture >> 16));
  put16(out, static_cast<uint16_t>(indices.size()));
  for (uint16_t i : indices) put16(out, i);
  return out;
}

PictureAssembler::PictureAssembler(AssemblerOptions options) : opts_(options) {}

bool PictureAssembler::is_done(uint32_t picture) const { return done_.count(picture) != 0; }

void PictureAssembler::mark_done(uint32_t picture) {
  // Only a new entry joins the order queue, so marking a picture twice cannot make it be forgotten
  // early.
  if (done_.emplace(picture, true).second) done_order_.push_back(picture);
  while (done_order_.size() > kDoneMemory) {
    done_.erase(done_order_.front());
    done_order_.pop_front();
  }
}

// Called once k shards are present. The picture is marked done even if rebuilding fails; with no
// entry in ready_, release then sees it as lost and ends the run there. The caller removes the
// pending entry.
void PictureAssembler::finish(uint32_t picture, Pending& p, Instant now) {
  const size_t k = p.info.data_count;
  const size_t m = p.info.recovery_count;
  const size_t size = p.info.shard_size;
  mark_done(picture);
  AssembledPicture out;
  out.picture = picture;
  out.timestamp = p.info.timestamp;
  out.keyframe = (p.info.flags & 0x01) != 0;
  out.first_shard = p.first_shard;
  out.complete = now;
  std::vector<mavu_fec::IndexedShard> originals, recovery;
  for (size_t i = 0; i < k + m; ++i) {
    if (p.shards[i].empty()) continue;
    // The decoder gets recovery shards numbered from 0: with k = 10, slot 12 is passed as recovery
    // shard 2.
    if (i < k) {
      originals.push_back({i, p.shards[i]});
    } else {
      recovery.push_back({i - k, p.shards[i]});
    }
  }
  if (originals.size() < k) {
    try {
      auto rebuilt = mavu_fec::decode(k, m, originals, recovery);
      for (auto& [i, bytes] : rebuilt) {
        if (i >= k || bytes.size() != size) throw mavu_base::Error("rebuilt shard out of range");
        p.shards[i] = std::move(bytes);
        ++counts_.shards_rebuilt;
      }
    } catch (const mavu_base::Error&) {
      ++counts_.fec_failures;
      return;  // lost: the order of pictures waits on it until it is given up
    }
    out.recovered = true;
    ++counts_.recovered;
  }
  out.bytes.reserve(k * size);
  for (size_t i = 0; i < k; ++i) {
    // Catches a data shard that is still empty after decoding, so no picture with a hole is handed
    // out.
    if (p.shards[i].size() != size) {
      ++counts_.fec_failures;
      return;
    }
    out.bytes.insert(out.bytes.end(), p.shards[i].begin(), p.shards[i].end());
  }
  // add has checked that picture_len is at most k * size, so this only ever shortens: three shards
  // of 1000 bytes with a length of 2500 lose the last 500.
  out.bytes.resize(p.info.picture_len);  // the last shard's zero padding
  ++counts_.pictures;
  if (p.nacks > 0) ++counts_.after_request;
  ready_.emplace(picture, std::move(out));
  while (ready_.size() > opts_.max_pending) {
    ready_.erase(ready_.begin());
    ++counts_.skipped;
  }
}

// Hands out pictures in unbroken order. With next_ unset it looks for a keyframe to start from;
// with it set, it delivers exactly that number next and otherwise waits.
void PictureAssembler::release(std::vector<AssembledPicture>& out) {
  for (;;) {
    if (!next_) {
      // Waiting for a keyframe: the first complete one starts the run, and
      // whatever came before it is of no use any more.
      auto kf = std::find_if(ready_.begin(), ready_.end(), [](const auto& e) { return e.second.keyframe; });
      if (kf == ready_.end()) return;
      counts_.skipped += static_cast<uint64_t>(std::distance(ready_.begin(), kf));
      ready_.erase(ready_.begin(), kf);
      next_ = kf->first;
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (before(it->first, *next_)) {
          // Remembering them as done keeps their late shards out even after next_ has been reset.
          mark_done(it->first);
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    auto it = ready_.find(*next_);
    if (it != ready_.end()) {
      out.push_back(std::move(it->second));
      ready_.erase(it);
      started_ = true;
      ++*next_;
      continue;
    }
    // The next picture is finished without being complete: given up or not
    // rebuildable. The run stops at it.
    if (is_done(*next_) && !pending_.count(*next_)) {
      // Goes round again, as a later keyframe may already be complete and can start a new run at
      // once. The request for a keyframe goes out with the next poll.
      next_.reset();
      if (started_) want_keyframe_ = true;
      continue;
    }
    return;
  }
}

std::vector<AssembledPicture> PictureAssembler::add(std::span<const uint8_t> datagram, Instant now) {
  std::vector<AssembledPicture> out;
  auto info = ShardInfo::read(datagram);
  if (!info) {
    ++counts_.malformed;
    return out;
  }
  const size_t k = info->data_count;
  // Bounds the memory a header can claim and ensures that the stated length fits in the data
  // shards, before anything is stored.
  if (k * info->shard_size > opts_.max_picture || info->picture_len > k * info->shard_size) {
    ++counts_.malformed;
    return out;
  }
  const uint32_t p = info->picture;
  if (is_done(p) || (next_ && before(p, *next_))) {
    ++counts_.late;
    return out;
  }
  // Pictures between the highest seen and this one are known to exist.
  if (!highest_) {
    highest_ = p;
  } else if (before(*highest_, p)) {
    // If 10 was the highest and 13 arrives, 11 and 12 get entries now, so poll can ask for
    // pictures of which no shard has come. Their age counts from this moment.
    if (p - *highest_ <= kLargestGap) {
      for (uint32_t q = *highest_ + 1; q != p; ++q) {
        if (!is_done(q) && !pending_.count(q)) {
          Pending ghost;
          ghost.first = now;
          pending_.emplace(q, std::move(ghost));
        }
      }
    }
    highest_ = p;
  }
  auto [it, fresh] = pending_.try_emplace(p);
  Pending& e = it->second;
  if (fresh) e.first = now;
  if (!e.known) {
    e.known = true;
    e.info = *info;
    e.first_shard = now;
    e.shards.assign(k + info->recovery_count, {});
  } else {
    // All shards of a picture must agree with the first one on its layout. One that differs is
    // dropped, and what was collected so far is kept.
    const ShardInfo& a = e.info;
    if (a.data_count != info->data_count || a.recovery_count != info->recovery_count ||
        a.shard_size != info->shard_size || a.picture_len != info->picture_len || a.timestamp != info->timestamp ||
        a.flags != info->flags) {
      ++counts_.malformed;
      return out;
    }
  }
  ++counts_.datagrams;
  auto& slot = e.shards[info->index];
  if (!slot.empty()) {
    ++counts_.duplicates;
    return out;
  }
  slot.assign(datagram.begin() + ShardInfo::kHeader, datagram.end());
  // Data and recovery shards count alike, since any k of them are enough to rebuild. finish leaves
  // pending_ alone, so `e` and `it` stay valid until the erase.
  if (++e.have >= k) {
    finish(p, e, now);
    pending_.erase(it);
  }
  while (pending_.size() > opts_.max_pending) {
    auto oldest = pending_.begin();
    // Marking it done lets release pass over it; otherwise a run waiting for this picture would
    // never move on.
    mark_done(oldest->first);
    pending_.erase(oldest);
    ++counts_.abandoned;
  }
  release(out);
  return out;
}

PictureAssembler::Due PictureAssembler::poll(Instant now) {
  Due due;
  std::vector<uint32_t> expired;
  // Expired pictures are only collected here and removed afterwards, because erasing inside the
  // loop would invalidate its iterator.
  for (auto& [p, e] : pending_) {
    auto age = now - e.first;
    if (age >= opts_.give_up) {
      expired.push_back(p);
      continue;
    }
    if (age < opts_.nack_delay || e.nacks >= opts_.nack_tries) continue;
    if (e.nacks > 0 && now - e.last_nack < opts_.nack_interval) continue;
    std::vector<uint16_t> ask;
    if (e.known) {
      // As many missing data shards as the picture still lacks.
      size_t need = e.info.data_count - std::min<size_t>(e.have, e.info.data_count);
      // With 10 data shards and 8 received, 3 of them recovery shards, 5 data shards are missing
      // but only the first 2 are asked for, as any 10 suffice.
      for (size_t i = 0; i < e.info.data_count && ask.size() < need; ++i)
        if (e.shards[i].empty()) ask.push_back(static_cast<uint16_t>(i));
      counts_.shards_asked += ask.size();
    } else {
      counts_.shards_asked += 1;  // nothing of it arrived: every data shard
    }
    due.requests.push_back(resend_request(p, ask));
    ++counts_.resend_requests;
    ++e.nacks;
    e.last_nack = now;
  }
  // Comes before release, so a run stuck on an expired picture is ended in this same call.
  for (uint32_t p : expired) {
    mark_done(p);
    pending_.erase(p);
    ++counts_.abandoned;
  }
  release(due.ready);
  // Complete pictures with no keyframe to start from (the first one lost
  // whole, say): ask for one, again every give-up time while that lasts.
  if (!next_ && !ready_.empty()) {
    // The first poll in this state only starts the clock. Each request restarts it, which limits
    // them to one per give-up time.
    if (!waiting_since_) {
      waiting_since_ = now;
    } else if (now - *waiting_since_ >= opts_.give_up) {
      want_keyframe_ = true;
      waiting_since_ = now;
    }
  } else {
    waiting_since_.reset();
  }
  // Reported once and then cleared, so each loss leads to a single request.
  due.keyframe_wanted = want_keyframe_;
  want_keyframe_ = false;
  return due;
}

}  // namespace mavu_testing
