// Pictures to datagrams, resends under their budget, the pacing tick and the
// hub's other events as control messages.
#include "mavu_host/delivery.hpp"

#include <algorithm>
#include <cmath>

#include "mavu_base/log.hpp"
#include "mavu_proto/quality_cap.hpp"

namespace mavu_host::session {

namespace ps = mavu_proto::session;
namespace quic = mavu_net::quic;
namespace video = mavu_net::video;
namespace me = mavu_media::event;
using std::chrono::milliseconds;

namespace {

// Turns encoded pictures into datagrams and lets them leave at a paced rate. picture cuts a frame
// into shards, stores them for resends and appends them to the queue, which run_pacer empties
// towards the connection. datagram answers resend requests from that store under a byte budget,
// and pace_tick holds or releases the viewer according to the bytes that have not left yet.
// apply_quality, settings and media adjust the bitrate ceiling and announce the stream format. The
// methods share plain members and take no lock, so calls must not overlap.
class QuicDelivery final : public DeliveryConn {
 public:
  explicit QuicDelivery(quic::Connection c) : c_(std::move(c)) {}
  std::size_t datagram_send_buffer_space() const override { return c_.datagram_send_buffer_space(); }
  void send_datagram(std::span<const std::uint8_t> data) override { c_.send_datagram(data); }
  std::optional<std::size_t> max_datagram_size() const override { return c_.max_datagram_size(); }
  quic::ConnStats stats() const override { return c_.stats(); }

 private:
  quic::Connection c_;
};

std::uint64_t ms_between(Instant from, Instant to) {
  // Times out of order give 0; a negative difference cast to unsigned would be huge.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(to - from).count());
}

std::uint64_t ms_of(std::chrono::nanoseconds d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(d).count());
}

// Little-endian: 0x34 0x12 reads as 0x1234. The caller must have checked that at + 1 lies inside
// the data.
std::uint16_t u16le(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

}  // namespace

std::shared_ptr<DeliveryConn> delivery_conn(quic::Connection conn) {
  return std::make_shared<QuicDelivery>(std::move(conn));
}

std::size_t datagram_limit(std::optional<std::size_t> reported) {
  if (!reported) return 1200;
  // A reported 1452 becomes 1400, while 1350 stays as it is.
  return std::min<std::size_t>(*reported, 1400);
}

// Scales down to max_height but not up, and returns even sides of at least 2. A max_height of 0
// means no limit.
std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_height) {
  if (max_height != 0 && max_height < h && h != 0) {
    const std::uint64_t h2 = max_height & ~1u;
    // Adding half of h rounds the division to the nearest, and 64 bits keep the product from
    // overflowing. For 1366x768 limited to 720: (384 + 720 * 1366) / 768 = 1281, made even as
    // 1280.
    const std::uint64_t w2 = ((static_cast<std::uint64_t>(h) / 2 + h2 * w) / h) & ~std::uint64_t{1};
    return {static_cast<std::uint32_t>(std::max<std::uint64_t>(w2, 2)),
            static_cast<std::uint32_t>(std::max<std::uint64_t>(h2, 2))};
  }
  return {std::max<std::uint32_t>(w & ~1u, 2), std::max<std::uint32_t>(h & ~1u, 2)};
}

std::uint32_t picture_cap(const Quality& q, std::uint32_t w, std::uint32_t h, std::uint32_t session_cap) {
  const std::uint64_t kbps = q.max_kbps != 0 ? q.max_kbps : mavu_proto::quality::default_cap_kbps(w, h, q.fps);
  // Multiplied in 64 bits, since 5,000,000 kbps is already more than 32 bits hold. The minimum
  // with session_cap makes the cast fit.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(kbps * 1000, session_cap));
}

// Reads an 'N', a four-byte picture number, a two-byte count and that many two-byte shard indices,
// all little-endian.
std::optional<Nack> parse_nack(std::span<const std::uint8_t> d) {
  if (d.size() < 7 || d[0] != 'N') return std::nullopt;
  Nack n;
  // The top byte is widened before its shift, because shifted as an int it could reach the sign
  // bit.
  n.picture = static_cast<std::uint32_t>(d[1] | (d[2] << 8) | (d[3] << 16)) | (static_cast<std::uint32_t>(d[4]) << 24);
  const std::size_t count = u16le(d, 5);
  // The count comes from the peer, so it is checked against the real length before the loop reads:
  // two indices need 11 bytes. Extra bytes are ignored.
  if (d.size() < 7 + 2 * count) return std::nullopt;
  n.indices.reserve(count);
  for (std::size_t i = 0; i < count; ++i) n.indices.push_back(u16le(d, 7 + 2 * i));
  return n;
}

// viewer and rc are kept as references and must outlive this object. last_flush starts ten seconds
// back so that the two-second spacing in picture does not delay the first flush.
Delivery::Delivery(std::shared_ptr<DeliveryConn> conn, Out out, Viewing& viewer,
                   mavu_core::ratectl::RateController& rc, std::uint32_t session_cap, std::uint32_t fps,
                   std::uint32_t peer_version, Instant now)
    : last_refill(now),
      last_flush(now - std::chrono::seconds(10)),
      last_keyframe(now - std::chrono::seconds(1)),
      last_marked(now - std::chrono::seconds(10)),
      request{0, fps, 0},
      last_pace_run(now),
      budget_at(now),
      started(now),
      conn_(std::move(conn)),
      out_(std::move(out)),
      viewer_(viewer),
      rc_(rc),
      cap_(session_cap),
      peer_version_(peer_version) {
  // Read before this object has sent anything; pace_tick measures the bytes waiting inside the
  // connection against this value.
  full_space = conn_->datagram_send_buffer_space();
  in_force = viewer_.quality();
}

// Passes on the result of pace; its callers return at once when it is false.
bool Delivery::run_pacer(Instant now) {
  const bool ok = pace(*conn_, queue, tokens, last_refill, full_space, pace_rate(rc_, now), now);
  if (stage_log && !leaving.empty()) log_left();
  return ok;
}

void Delivery::log_left() {
  std::uint64_t queued = 0;
  for (const auto& q : queue) queued += q.first.size();
  // Bytes handed over are those ever queued minus those still waiting. With 10000 queued in total
  // and 3000 waiting, a picture ending at 6500 is logged as sent and one ending at 9000 stays.
  // Sent means given to the connection, not received.
  const std::uint64_t handed = gate.total_queued > queued ? gate.total_queued - queued : 0;
  const std::uint64_t at = wall_micros();
  while (!leaving.empty() && leaving.front().through <= handed) {
    const Leaving& l = leaving.front();
    MAVU_INFO(kLog, "picture sent",
              {{"viewer", viewer_.id()},
               {"frame", l.frame},
               {"capture_us", l.capture_us},
               {"ready_us", l.ready_us},
               {"handed_us", l.handed_us},
               {"sent_us", at}});
    leaving.pop_front();
  }
}

void Delivery::queue_stream_format(std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
  // Remembered so that picture can announce the same size again when the codec changes.
  stream_format = std::array<std::uint32_t, 3>{w, h, fps};
  out_.send(SessionMsg{ps::StreamFormat{hevc ? mavu_proto::VideoCodec::Hevc : mavu_proto::VideoCodec::H264, w, h, fps}});
}

bool Delivery::picture(const mavu_media::EncodedFrame& f, Instant now, std::uint64_t wall_us) {
  // 1. A codec change is told with the format it comes in.
  if (f.hevc != hevc) {
    // Must be set before queue_stream_format, which reads it to name the codec.
    hevc = f.hevc;
    if (stream_format) {
      MAVU_INFO(kLog, "video codec", {{"codec", hevc ? "hevc" : "h264"}});
      queue_stream_format((*stream_format)[0], (*stream_format)[1], (*stream_format)[2]);
    }
  }
  // 2. A queue that has not moved for half a second holds pictures nobody
  // will see in time: drop it and start again from a keyframe.
  if (!queue.empty() && now - queue.front().second > milliseconds(500) && now - last_flush > std::chrono::seconds(2)) {
    std::uint64_t bytes = 0;
    for (const auto& q : queue) bytes += q.first.size();
    MAVU_INFO(kLog, "stale frames in the send queue, dropping them",
              {{"waited_ms", ms_between(queue.front().second, now)}, {"bytes", bytes}, {"kbps", rc_.rate / 1000}});
    // leaving goes with the queue: log_left would otherwise count the dropped bytes as handed over
    // and log their pictures as sent.
    queue.clear();
    leaving.clear();
    // Starts the two-second spacing, so a queue that stays slow does not cause a flush and a
    // keyframe request for each picture.
    last_flush = now;
    ++n_flushes;
    viewer_.keyframe();
    // A picture that is not a keyframe builds on ones just dropped. It is left out before
    // frame_number rises, so the numbering has no gap, and true is returned because the connection
    // has not failed.
    if (!f.keyframe) return true;
  }
  // 3. Size limit.
  const std::size_t limit = datagram_limit(conn_->max_datagram_size());
  if (limit != last_limit) {
    MAVU_INFO(kLog, "largest packet", {{"from", last_limit}, {"to", limit}});
    last_limit = limit;
  }
  // 4.
  if (f.keyframe) {
    last_keyframe = now;
    keyframe_wanted = false;
  }
  // 5-6.
  video::Packetizer pk{f.keyframe ? std::max(rc_.fec_ratio, 0.2f) : rc_.fec_ratio};
  auto datagrams = pk.packetize(frame_number, f.capture_us, f.keyframe ? video::kFlagKeyframe : 0, f.bytes, limit);
  payload_this_second += f.bytes.size();
  // Resend requests name this number, so the store and the shard headers must use the same one; it
  // rises only in step 11.
  sent.push(frame_number, datagrams);
  // 7.
  if (stage_log && !datagrams.empty()) {
    // The picture is complete at the controller once its data shards are
    // there; they go out first.
    const auto header = video::ShardHeader::read(*datagrams.front());
    // Without a readable header, the whole set of shards counts as data.
    const std::size_t k = header ? std::min<std::size_t>(header->data_count, datagrams.size()) : datagrams.size();
    // Must run before the loop below adds this picture to total_queued. With 5000 bytes queued so
    // far and four data shards of 1200, the picture is complete at 9800.
    std::uint64_t through = gate.total_queued;
    for (std::size_t i = 0; i < k; ++i) through += datagrams[i]->size();
    leaving.push_back({frame_number, f.capture_us, f.capture_us + f.wait_us + f.encode_us, wall_us, through});
  }
  for (const auto& d : datagrams) {
    queue.emplace_back(*d, now);
    // total_queued has to grow together with the queue, since log_left works with their
    // difference.
    gate.total_queued += d->size();
    queued_this_second += d->size();
    queued_total += d->size();
    queued_this_slot += d->size();
  }
  // 8.
  if (!run_pacer(now)) return false;
  const double prate = pace_rate(rc_, now);
  // 9.
  if (pace_us.size() < outgate::kMaxSamples) {
    std::uint64_t queued = 0;
    for (const auto& q : queue) queued += q.first.size();
    // How long the backlog needs at the pacing rate, in bytes per second: 60,000 bytes at
    // 3,000,000 take 20,000 us. The limit of 4e9 on the next line keeps the value inside 32 bits.
    const double us = prate > 0 ? static_cast<double>(queued) / prate * 1e6 : 0.0;
    pace_us.push_back(static_cast<std::uint32_t>(std::min(us, 4e9)));
  }
  // 10. The keyframe needs time to leave; its backlog is no reason to cut.
  if (f.keyframe) {
    // The time the picture itself needs, at most two seconds, plus half a second of margin:
    // 300,000 bytes at 1,000,000 per second hold until 0.8 s from now.
    const double secs = prate > 0 ? std::min(static_cast<double>(f.bytes.size()) / prate, 2.0) : 2.0;
    rc_.hold_until = now + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(secs)) + milliseconds(500);
    rc_.standing_queue = false;
  }
  // 11.
  ++frame_number;
  ++pictures_this_second;
  // A qp of 0 is left out of both sum and count, so it does not pull the average down.
  if (f.qp != 0) {
    qp_sum += f.qp;
    ++qp_count;
  }
  shown_qp = f.shown_qp;
  if (f.marked) last_marked = now;
  // 12.
  gate.pending.emplace_back(gate.total_queued, now);
  // last_sent_at still holds the previous picture here, so the comparison must come before the
  // assignment.
  if (last_sent_at && now - *last_sent_at < milliseconds(4)) ++n_bunched;
  last_sent_at = now;
  last_sent_len = f.bytes.size();
  if (late_us.size() < outgate::kMaxSamples) {
    const std::uint64_t ready = f.capture_us + f.wait_us + f.encode_us;
    // The time from the end of encoding to this call. It needs wall_us and capture_us on the same
    // clock; a ready time in the future counts as 0, and five seconds is the ceiling.
    const std::uint64_t late = wall_us > ready ? std::min<std::uint64_t>(wall_us - ready, 5'000'000) : 0;
    late_us.push_back(static_cast<std::uint32_t>(late));
  }
  last_pace_run = now;
  // 13.
  wait_us_sum += f.wait_us;
  encode_us_sum += f.encode_us;
  return true;
}

bool Delivery::datagram(std::span<const std::uint8_t> d, Instant now) {
  auto nack = parse_nack(d);
  // Data that does not parse as a resend request is ignored, and true keeps the session going.
  if (!nack) return true;
  // The budget refills at a quarter of the target rate and holds at most a
  // second of that, so resends never crowd out the pictures themselves.
  const double per_second = rc_.rate / 8.0 * 0.25;
  const double elapsed = now > budget_at ? std::chrono::duration<double>(now - budget_at).count() : 0.0;
  // At 8,000,000 bits per second the budget grows by 250,000 bytes a second and stops there. The
  // minimum also shrinks a saved budget when the rate has dropped.
  budget = std::min(budget + elapsed * per_second, per_second);
  budget_at = now;
  ++n_nacks;
  // May hold fewer shards than were asked for; the log below reports the difference as lost.
  auto again = sent.answer(nack->picture, nack->indices);
  if (stage_log) {
    MAVU_INFO(kLog, "resend request",
              {{"frame", nack->picture},
               {"behind", static_cast<std::int64_t>(frame_number) - static_cast<std::int64_t>(nack->picture)},
               {"asked", nack->indices.size()},
               {"have", again.size()},
               {"queued", queue.size()},
               {"lost", nack->indices.size() - std::min(nack->indices.size(), again.size())},
               {"rtt_ms", ms_of(conn_->stats().smoothed_rtt)}});
  }
  std::uint64_t resent = 0;
  // Walks backwards because each shard goes to the front of the queue: a, b, c are pushed as c, b,
  // a and leave as a, b, c, ahead of waiting pictures. When the budget runs out, the earliest
  // shards are the ones left out.
  for (auto it = again.rbegin(); it != again.rend(); ++it) {
    const auto& dg = *it;
    if (static_cast<double>(dg->size()) > budget) break;
    budget -= static_cast<double>(dg->size());
    ++n_resent;
    gate.total_queued += dg->size();
    queue.emplace_front(*dg, now);
    resent += dg->size();
  }
  if (!run_pacer(now)) return false;
  queued_this_second += resent;
  resent_this_second += resent;
  queued_total += resent;
  queued_this_slot += resent;
  if (resent != 0 && viewer_.others() == 0 && rc_.rate != 0) {
    // The time the resent bytes take at the current rate, at most 0.2 s: 50,000 bytes at 4,000,000
    // bits per second give 0.1 s. The condition above limits the pause to a viewer with no others
    // beside it.
    const double secs = std::min(static_cast<double>(resent) * 8.0 / rc_.rate, 0.2);
    viewer_.hold(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(secs)));
  }
  return true;
}

bool Delivery::pace_tick(Instant now) {
  if (!run_pacer(now)) return false;
  // Measured before last_pace_run is overwritten; it shows how long the loop went without a tick
  // or a picture.
  const Duration gap = now > last_pace_run ? now - last_pace_run : Duration{0};
  pace_gap = std::max(pace_gap, gap);
  last_pace_run = now;
  const std::size_t space = conn_->datagram_send_buffer_space();
  // The space used since the first reading counts as bytes in the connection; more free space than
  // at the start counts as none.
  const std::uint64_t in_quic = full_space > space ? full_space - space : 0;
  std::uint64_t queued = 0;
  for (const auto& q : queue) queued += q.first.size();
  // The rate in force may be 0 while unset, so the requested one stands in.
  const std::uint32_t fps = in_force.fps != 0 ? in_force.fps : request.fps;
  const auto action = gate.update(in_quic + queued, fps, now);
  if (action == outgate::Action::Hold) {
    viewer_.gate(milliseconds(100));
  } else if (action == outgate::Action::Release) {
    viewer_.gate(std::nullopt);
  }
  if (gate.held_since) {
    const double limit = std::max(pace_rate(rc_, now) * 0.008, 24'000.0);
    // Needs bytes in the queue and a connection filled to three quarters of the limit: at
    // 5,000,000 bytes per second the limit is 40,000 and the mark 30,000. held is raised here but
    // not lowered.
    if (queued != 0 && 4.0 * static_cast<double>(in_quic) >= 3.0 * limit) held = true;
  }
  // held_since equal to now means that the update just above began the hold; an older time is a
  // hold that continues.
  const bool new_hold = action == outgate::Action::Hold && gate.held_since == now;
  if (new_hold && (!last_hold_log || (now >= *last_hold_log && now - *last_hold_log > milliseconds(300)))) {
    const std::uint64_t oldest = gate.pending.empty() ? 0 : ms_between(gate.pending.front().second, now);
    const auto st = conn_->stats();
    MAVU_INFO(kLog, "a picture has not left yet, the next one waits",
              {{"oldest_ms", oldest},
               {"pictures", gate.pending.size()},
               {"in_quic", in_quic},
               {"queued", queued},
               {"last_frame", last_sent_len},
               {"since_ms", last_sent_at ? ms_between(*last_sent_at, now) : 0},
               {"loop_idle_ms", static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(gap).count())},
               {"blocked", blocked()},
               {"kbps", rc_.rate / 1000},
               {"delivered_kbps", delivered / 1000},
               {"cwnd", st.cwnd},
               {"rtt_ms", ms_of(st.smoothed_rtt)}});
    last_hold_log = now;
  }
  return true;
}

void Delivery::resize(std::uint32_t fps) {
  // Before the first video format there is no size to work from; media calls this again once it
  // has one.
  if (!picture_size) return;
  auto [w, h] = scaled_size(picture_size->first, picture_size->second, in_force.max_height);
  // The size follows the settings in force, but the ceiling follows this viewer's own request.
  const std::uint32_t c = picture_cap(request, w, h, cap_);
  if (c != rc_.max) rc_.set_max(c);
  // Read after set_max, so the viewer gets the rate as it stands under the new ceiling.
  viewer_.set_bitrate(rc_.rate);
  queue_stream_format(w, h, fps);
}

void Delivery::media(const mavu_media::HostEvent& e) {
  if (const auto* p = std::get_if<me::PointerShape>(&e)) {
    out_.send(SessionMsg{ps::PointerShape{p->hash, static_cast<std::uint16_t>(p->width),
                                          static_cast<std::uint16_t>(p->height), static_cast<std::uint16_t>(p->hot_x),
                                          static_cast<std::uint16_t>(p->hot_y), p->rgba}});
  } else if (const auto* fl = std::get_if<me::Flag>(&e)) {
    out_.send(SessionMsg{ps::Flag{fl->value}});
  } else if (const auto* vf = std::get_if<me::VideoFormat>(&e)) {
    std::string span = "none";
    if (vf->span)
      span = std::to_string(vf->span->x) + "," + std::to_string(vf->span->y) + " " + std::to_string(vf->span->w) +
             "x" + std::to_string(vf->span->h);
    MAVU_INFO(kLog, "video format",
              {{"width", vf->width},
               {"height", vf->height},
               {"left", vf->left},
               {"top", vf->top},
               {"dpi_scale", vf->dpi_scale},
               {"modes", vf->modes.size()},
               {"span", span}});
    // Must be set before resize, which does nothing without a size.
    picture_size = std::pair{vf->width, vf->height};
    if (peer_version_ >= 2) out_.send(SessionMsg{ps::VideoFormat{vf->width, vf->height, vf->dpi_scale, vf->modes}});
    resize(in_force.fps != 0 ? in_force.fps : request.fps);
    if (to_input) {
      mavu_input::InputGeometry g;
      if (vf->span) g.span = mavu_input::Rect{vf->span->x, vf->span->y, vf->span->w, vf->span->h};
      g.left = vf->left;
      g.top = vf->top;
      g.width = vf->width;
      g.height = vf->height;
      to_input(InputMsg{InputMsg::Target{g}});
    }
  } else if (const auto* ds = std::get_if<me::Displays>(&e)) {
    MAVU_INFO(kLog, "displays", {{"displays", ds->displays.size()}, {"current", ds->shown}});
    // Older peers get no message, but the viewer is told about the displays in both cases.
    if (peer_version_ >= 4) out_.send(SessionMsg{ps::Displays{ds->displays, ds->shown}});
    viewer_.on_displays();
  }
}

// Works in two passes: first with the size this request alone would give, then, if the settings in
// force give another size, with that one.
void Delivery::apply_quality(const Quality& q) {
  // 2-4. The cap for the size the wish gives (full HD while none is known).
  request = q;
  std::uint32_t w = 1920, h = 1080;
  if (picture_size) std::tie(w, h) = scaled_size(picture_size->first, picture_size->second, q.max_height);
  std::uint32_t c = picture_cap(q, w, h, cap_);
  if (c != rc_.max) rc_.set_max(c);
  // 5.
  viewer_.set_bitrate(rc_.rate);
  viewer_.set_quality(q);
  // Read back after set_quality, because the result can differ from the request.
  in_force = viewer_.quality();
  // 6. The hub may apply a different height than asked (other viewers).
  if (!picture_size) return;
  auto [w2, h2] = scaled_size(picture_size->first, picture_size->second, in_force.max_height);
  // For a 2560x1440 picture and a wish for 720, the first pass uses 1280x720. If 1080 is in force,
  // the size is 1920x1080 and the ceiling is worked out again.
  if (w2 != w || h2 != h) {
    c = picture_cap(q, w2, h2, cap_);
    if (c != rc_.max) rc_.set_max(c);
    viewer_.set_bitrate(rc_.rate);
  }
  queue_stream_format(w2, h2, in_force.fps);
}

void Delivery::settings(const Quality& q) {
  // Settings equal to those in force return early, so the peer gets no repeated stream format.
  if (q.max_height == in_force.max_height && q.fps == in_force.fps && q.max_kbps == in_force.max_kbps) return;
  // request is left alone, so the viewer's own wish still sets the ceiling in resize.
  in_force = q;
  resize(q.fps);
}

}  // namespace mavu_host::session
