/*
 * Turns session kinds into translatable texts, reduces two hello messages to one record, builds
 * the accepting and refusing frames, and writes and reads protocol ids made of a prefix, a slash
 * and a number. Either hello form ends as the same HelloInfo, so callers need not tell them apart.
 * peer_version reads the ids that protocol_ids lists and answers 1 for an id it cannot read.
 */
#include "mavu_proto/auth.hpp"

#include <charconv>

namespace mavu_proto {

text::Text label(SessionKind kind) {
  switch (kind) {
    case SessionKind::Control: return text::Text("kind-control");
    case SessionKind::View: return text::Text("kind-view");
    case SessionKind::Files: return text::Text("kind-files");
    case SessionKind::Console: return text::Text("kind-console");
    case SessionKind::Ports: return text::Text("kind-ports");
    case SessionKind::Manage: return text::Text("kind-manage");
  }
  return text::Text("kind-control");
}

namespace auth {

std::optional<HelloInfo> hello(AuthMsg msg) {
  if (auto* h = std::get_if<Hello>(&msg)) return HelloInfo{std::move(h->name), h->session, h->mode, SessionKind::Control};
  if (auto* h = std::get_if<HelloWithKind>(&msg)) return HelloInfo{std::move(h->name), h->session, h->mode, h->kind};
  return std::nullopt;
}

// Just the first tail byte counts: an empty tail or a first byte other than 1 means no, and later
// bytes are ignored.
bool reconnect_flag(const Tail& tail) { return !tail.empty() && tail.bytes().front() == 1; }

Bytes accepted_frame() { return encode(AuthMsg{AuthResult{true, std::nullopt}}); }

Bytes refused_frame(const text::Text& reason) {
  return encode_with(AuthMsg{AuthResult{false, text::render(reason, text::Lang::Peer)}}, reason);
}

}  // namespace auth

std::vector<std::string> protocol_ids() {
  std::vector<std::string> out;
  for (uint32_t v = kProtocolVersion; v >= 1; --v) out.push_back(std::string(kProtocolPrefix) + "/" + std::to_string(v));
  return out;
}

uint32_t peer_version(std::span<const uint8_t> id) {
  constexpr size_t n = kProtocolPrefix.size();
  if (id.size() < n + 1 || std::string_view(reinterpret_cast<const char*>(id.data()), n) != kProtocolPrefix ||
      id[n] != '/')
    return 1;
  auto rest = id.subspan(n + 1);
  if (!valid_utf8(rest.data(), rest.size())) return 1;
  const char* p = reinterpret_cast<const char*>(rest.data());
  const char* end = p + rest.size();
  // from_chars takes no plus sign, so one is skipped here: "+3" after the slash reads as 3, while
  // a lone "+" gives 1.
  if (p != end && *p == '+') ++p;
  if (p == end) return 1;
  for (const char* q = p; q != end; ++q)
    if (*q < '0' || *q > '9') return 1;
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(p, end, v);
  if (ec != std::errc() || ptr != end) return 1;  // out of range
  return v;
}

uint32_t peer_version(std::string_view id) {
  return peer_version(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(id.data()), id.size()));
}

}  // namespace mavu_proto
