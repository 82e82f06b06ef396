/*
 * Builds encoded session frames that may carry a reason, and converts wall-clock times to Unix
 * microseconds. A reason goes out in two forms: rendered in the peer language inside the message,
 * and as the text object handed to the encoder beside it. Without a reason the plain encoder is
 * used.
 */
#include "mavu_proto/session.hpp"

namespace mavu_proto {

namespace session {

namespace {
std::optional<std::string> peer_wording(const std::optional<text::Text>& t) {
  if (!t) return std::nullopt;
  return text::render(*t, text::Lang::Peer);
}
template <class M>
Bytes with_optional_text(const M& msg, const std::optional<text::Text>& t) {
  SessionMsg m{msg};
  return t ? encode_with(m, *t) : encode(m);
}
}  // namespace

Bytes close_frame(const std::optional<text::Text>& reason) {
  // Close holds a plain string, so a missing reason becomes an empty one; the state frames keep it
  // as an absent optional.
  return with_optional_text(Close{peer_wording(reason).value_or(std::string())}, reason);
}

Bytes notice_frame(const text::Text& notice) {
  return encode_with(SessionMsg{Notice{text::render(notice, text::Lang::Peer)}}, notice);
}

Bytes privacy_screen_state_frame(bool on, const std::optional<text::Text>& reason) {
  return with_optional_text(PrivacyScreenState{on, peer_wording(reason)}, reason);
}

Bytes virtual_display_state_frame(bool available, uint8_t count, uint8_t max,
                                  const std::optional<text::Text>& reason) {
  return with_optional_text(VirtualDisplayState{available, count, max, peer_wording(reason)}, reason);
}

Bytes view_only_state_frame(bool view_only, const std::optional<text::Text>& reason) {
  return with_optional_text(ViewOnlyState{view_only, peer_wording(reason)}, reason);
}

}  // namespace session

uint64_t unix_us(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  // Times before 1970 become 0 instead of wrapping round in the unsigned result.
  if (since.count() < 0) return 0;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  // Seconds and remainder are scaled apart: 1.5 s gives 1000000 + 500000.
  return static_cast<uint64_t>(secs.count()) * 1000000u + static_cast<uint64_t>(nanos.count()) / 1000u;
}

uint64_t now_us(const mavu_base::Clock& clock) { return unix_us(clock.wall_now()); }

}  // namespace mavu_proto
