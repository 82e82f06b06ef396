// The session's two periodic steps: the 100 ms rate tick keeps the video
// bitrate matched to what the path carries, the 1 s statistics tick keeps
// the controller informed and notices a silent controller or a pipeline
// that never produced a picture.
#include <algorithm>
#include <bit>
#include <numeric>

#include "mavu_base/log.hpp"
#include "mavu_host/delivery.hpp"

namespace mavu_host::session {

namespace ps = mavu_proto::session;
using mavu_core::ratectl::Verdict;
using std::chrono::milliseconds;

namespace {

std::uint64_t to_ms(Duration d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(d).count());
}

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

std::uint32_t clamp_u32(double v) {
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 0xffffffffu : static_cast<std::uint32_t>(v);
}

// Cuts spaced closer than this would answer one congestion twice.
bool cut_spacing_passed(const mavu_core::ratectl::RateController& rc, Instant now) {
  return rc.cuts.empty() || now - rc.cuts.back().second >= milliseconds(500);
}

}  // namespace

void Delivery::rate_tick(Instant now) {
  const auto st = conn_->stats();
  const std::uint64_t rtt_ms = to_ms(st.smoothed_rtt);

  // 1. What was queued during the last half second, in bit/s.
  const std::uint64_t slots = std::accumulate(older_slots.begin(), older_slots.end(), queued_this_slot);
  sent_rate = clamp_u32(static_cast<double>(slots) * 16.0);
  std::rotate(older_slots.begin(), older_slots.begin() + 1, older_slots.end());
  older_slots.back() = queued_this_slot;
  queued_this_slot = 0;

  // 2. What actually left, over the wire window.
  wire.emplace_back(now, st.udp_tx_bytes);
  while (wire.size() > 6) wire.pop_front();
  if (now - wire.front().first > milliseconds(200)) {
    const std::uint64_t bytes = st.udp_tx_bytes >= wire.front().second ? st.udp_tx_bytes - wire.front().second : 0;
    delivered = clamp_u32(static_cast<double>(bytes) * 8.0 / seconds(now - wire.front().first));
  }

  // 3. A backlog counts only while the transport itself is mostly full.
  const std::size_t space = conn_->datagram_send_buffer_space();
  const std::uint64_t in_quic = full_space > space ? full_space - space : 0;
  std::uint64_t queued = 0;
  for (const auto& q : queue) queued += q.first.size();
  const double limit = std::max(pace_rate(rc_, now) * 0.008, 24'000.0);
  backlog_bits = queued != 0 && 4.0 * static_cast<double>(in_quic) >= 3.0 * limit ? (queued + in_quic) * 8 : 0;

  // 4.
  rc_.backlog = backlog_bits > std::max<std::uint64_t>(rc_.rate / 20, 120'000);

  auto cut = [&](const char* why) {
    rc_.cut_to_delivered(delivered, now);
    ++n_cuts;
    MAVU_INFO(kLog, why,
              {{"kbps", rc_.rate / 1000}, {"delivered_kbps", delivered / 1000}, {"backlog", backlog_bits},
               {"rtt_ms", rtt_ms}});
    viewer_.set_bitrate(rc_.rate);
  };

  // 5. One deep tick may be a burst; two in a row are a path that does not
  // carry the rate. A keyframe's own backlog does not count.
  if (backlog_bits > std::max<std::uint64_t>(rc_.rate / 10, 240'000) && now >= rc_.hold_until) {
    ++rc_.backlog_count;
    if (rc_.backlog_count >= 2 && cut_spacing_passed(rc_, now)) cut("bitrate cut (send backlog)");
  } else {
    rc_.backlog_count = 0;
  }

  // 6. Pictures held back at the gate in 4 of the last 10 ticks.
  const bool was_held = held;
  held = false;
  rc_.held_history = static_cast<std::uint16_t>(((rc_.held_history << 1) | (was_held ? 1 : 0)) & 0x3ff);
  if (was_held && std::popcount(static_cast<unsigned>(rc_.held_history)) >= 4 &&
      static_cast<double>(delivered) <= 0.85 * rc_.rate && cut_spacing_passed(rc_, now))
    cut("bitrate cut (pictures held)");

  // 7. Drops on the path.
  const Verdict wv = rc_.on_wire(st.packets_sent, st.packets_lost, delivered, now);
  if (wv != Verdict::Hold) {
    if (wv == Verdict::Cut) ++n_cuts;
    MAVU_INFO(kLog, wv == Verdict::Cut ? "bitrate cut (path drops)" : "loss was not the rate, bitrate back",
              {{"kbps", rc_.rate / 1000},
               {"delivered_kbps", delivered / 1000},
               {"carries_kbps", rc_.path_estimate(now).carried / 1000},
               {"rtt_ms", rtt_ms}});
    viewer_.set_bitrate(rc_.rate);
  }

  // 8. Keyframes at most every half second: each one is a burst.
  if (keyframe_wanted && now - last_keyframe >= milliseconds(500)) {
    last_keyframe = now;
    keyframe_wanted = false;
    viewer_.keyframe();
  }

  // 9. Traffic besides the picture (files, audio, control), once a second.
  if (!other_at || now - *other_at >= std::chrono::seconds(1)) {
    const std::uint64_t waiting = queued + in_quic;
    const std::uint64_t handed = queued_total > waiting ? queued_total - waiting : 0;
    if (other_at) {
      const std::uint64_t udp = st.udp_tx_bytes > other_udp ? st.udp_tx_bytes - other_udp : 0;
      const std::uint64_t video = handed > other_handed ? handed - other_handed : 0;
      const std::uint64_t other = udp > video ? udp - video : 0;
      const double other_kbps = static_cast<double>(other) * 8.0 / 1000.0 / seconds(now - *other_at);
      if (other_kbps > 500) MAVU_INFO(kLog, "sent besides the picture", {{"other_kbps", clamp_u32(other_kbps)}});
    }
    other_at = now;
    other_udp = st.udp_tx_bytes;
    other_handed = std::max(handed, other_handed);
  }

  // 10.
  if (hooks.helper_state) hooks.helper_state();

  // 11-12.
  const bool starved = now - last_marked < milliseconds(400);
  const Verdict v = rc_.on_tick(st.smoothed_rtt, sent_rate, starved, now);
  last_verdict = v;

  // 13. Bulk transfers get what the picture leaves of the path.
  if (hooks.bulk) hooks.bulk(sent_rate);

  // 14.
  if (auto ceiling = rc_.ceiling_report(starved, now); ceiling && peer_version_ >= 7) {
    MAVU_INFO(kLog, "network ceiling", {{"kbps", *ceiling}});
    out_.send(SessionMsg{ps::NetworkCeiling{*ceiling}});
  }

  // 15.
  if (stage_log && now - started < std::chrono::seconds(8)) {
    MAVU_INFO(kLog, "start tick",
              {{"ms", to_ms(now - started)},
               {"kbps", rc_.rate / 1000},
               {"sent_kbps", sent_rate / 1000},
               {"delivered_kbps", delivered / 1000},
               {"backlog", backlog_bits},
               {"rtt_ms", rtt_ms},
               {"starved", starved},
               {"v", static_cast<int>(v)}});
  }

  // 16.
  if (v == Verdict::Hold) return;
  const std::uint64_t base_ms = rc_.base_delay ? to_ms(*rc_.base_delay) : 999999999;
  MAVU_DEBUG(kLog, "bitrate",
             {{"kbps", rc_.rate / 1000},
              {"sent_kbps", sent_rate / 1000},
              {"rtt_ms", rtt_ms},
              {"base_ms", base_ms},
              {"v", static_cast<int>(v)}});
  viewer_.set_bitrate(rc_.rate);
  if (v == Verdict::Cut) {
    ++n_cuts;
    MAVU_INFO(kLog, "bitrate cut",
              {{"kbps", rc_.rate / 1000}, {"sent_kbps", sent_rate / 1000}, {"rtt_ms", rtt_ms}, {"base_ms", base_ms}});
    // The encoder pauses briefly so the queue drains; only when no other
    // viewer shares its pictures.
    if (viewer_.others() == 0) viewer_.hold(milliseconds(60));
  }
}

bool Delivery::stats_tick(Instant now) {
  const auto st = conn_->stats();

  // 1. A silent controller may have lost its connection with keys down.
  if (st.udp_rx_datagrams == last_received) {
    if (idle_ticks != 0xffffffffu) ++idle_ticks;
  } else {
    idle_ticks = 0;
  }
  last_received = st.udp_rx_datagrams;
  if (idle_ticks == 3) {
    MAVU_INFO(kLog, "nothing from the controller: keys and buttons released");
    if (hooks.released) hooks.released();
    if (to_input) to_input(InputMsg{InputMsg::Event{false, 0, 0, mavu_proto::input::ReleaseAll{}}});
  }

  // 2.
  if (frame_number == 0 && now - started > std::chrono::seconds(12)) {
    out_.close(Text("host-no-video"));
    return false;
  }

  // 3-4.
  if (hooks.beside_stats) hooks.beside_stats();

  // 5. What the datagrams cost beyond the picture itself.
  if (payload_this_second != 0) {
    const std::uint64_t fresh = queued_this_second > resent_this_second ? queued_this_second - resent_this_second : 0;
    viewer_.set_overhead(static_cast<float>(static_cast<double>(fresh) / static_cast<double>(payload_this_second)));
    payload_this_second = 0;
  }

  // 6.
  if (pictures_this_second != 0) {
    const double pics = pictures_this_second;
    ps::Stats s;
    s.first_stage_ms = static_cast<float>(static_cast<double>(wait_us_sum) / pics / 1000.0);
    s.second_stage_ms = static_cast<float>(static_cast<double>(encode_us_sum) / pics / 1000.0);
    s.kbit_sent = static_cast<std::uint32_t>(std::min<std::uint64_t>(queued_this_second / 125, 0xffffffffu));
    s.pictures = static_cast<float>(pics);
    s.target_kbps = rc_.rate / 1000;
    s.avg_qp = qp_count != 0 ? static_cast<std::uint8_t>(std::min<std::uint64_t>(qp_sum / qp_count, 255)) : 0;
    s.shown_qp = shown_qp;
    out_.send(SessionMsg{s});
    MAVU_DEBUG(kLog, "stream",
               {{"fps", pictures_this_second},
                {"kbps", s.kbit_sent},
                {"target_kbps", s.target_kbps},
                {"qp", s.avg_qp},
                {"shown_qp", s.shown_qp},
                {"rtt_ms", to_ms(st.smoothed_rtt)},
                {"base_ms", rc_.base_delay ? to_ms(*rc_.base_delay) : 999999999},
                {"cwnd", st.cwnd},
                {"lost", st.packets_lost},
                {"fec", rc_.fec_ratio},
                {"rtx_kbps", resent_this_second / 125}});
  }

  // 7.
  qp_sum = qp_count = 0;
  pictures_this_second = 0;
  wait_us_sum = encode_us_sum = 0;
  resent_this_second = 0;
  queued_this_second = 0;
  return true;
}

}  // namespace mavu_host::session
