#include <algorithm>

#include "mavu_host/hub.hpp"

namespace mavu_host::hub {

namespace {
// Yes when someone answered and everyone who answered said yes.
bool all_answered_yes(std::span<const Wishes> wishes, Answer Wishes::*field) {
  bool answered = false;
  for (const auto& w : wishes) {
    const Answer a = w.*field;
    if (a == Answer::Unanswered) continue;
    answered = true;
    if (a != Answer::Yes) return false;
  }
  return answered;
}
}  // namespace

std::optional<Merged> merge(std::span<const Wishes> wishes) {
  if (wishes.empty()) return std::nullopt;
  Merged m;
  m.bitrate = wishes.front().bitrate;
  m.fps = wishes.front().quality.fps;
  for (const auto& w : wishes) {
    if (w.overhead > 0 && (!m.overhead || w.overhead > *m.overhead)) m.overhead = w.overhead;
    m.bitrate = std::min(m.bitrate, w.bitrate);
    if (w.quality.max_height != 0 && (m.max_height == 0 || w.quality.max_height < m.max_height))
      m.max_height = w.quality.max_height;
    m.fps = std::min(m.fps, w.quality.fps);
    if (w.quality.max_kbps != 0 && (m.max_kbps == 0 || w.quality.max_kbps < m.max_kbps))
      m.max_kbps = w.quality.max_kbps;
    m.pointer_in_picture = m.pointer_in_picture || w.pointer_in_picture;
  }
  m.hevc = all_answered_yes(wishes, &Wishes::hevc);
  m.full_chroma = m.hevc && all_answered_yes(wishes, &Wishes::full_chroma);
  return m;
}

}  // namespace mavu_host::hub
