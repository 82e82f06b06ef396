// The LAN discovery datagrams: encoding, reading, the signed bytes and the
// candidate filter.
#include "mavu_base/gcc_warnings.hpp"
#include "mavu_net/lan_wire.hpp"

#include <cstring>

#include "mavu_base/json.hpp"
#include "mavu_proto/signal.hpp"

namespace mavu_net::lan {

namespace json = mavu_base::json;
using mavu_proto::Candidate;
using mavu_proto::CandidateKind;

namespace {

// Writes bytes as a JSON array of decimal numbers: the bytes 1 and 255 become [1,255], and an
// empty span becomes [].
void append_bytes(std::string& out, std::span<const uint8_t> bytes) {
  out += '[';
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += ']';
}

// The comma goes before the key, so exactly the first member of an object must pass first = true.
void append_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  json::write_string(out, key);
  out += ':';
}

Bytes datagram(const std::string& body) {
  std::string whole = std::string(kMagic) + body;
  return Bytes(whole.begin(), whole.end());
}

// Writes eight bytes, lowest first, whatever the host's byte order: 0x0102 becomes 02 01 and six
// zero bytes. Signer and verifier must agree on this form.
void append_le(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Returns the text after the magic prefix, or nullopt if the prefix is absent or cut short. The
// view points into d, so it must not outlive the datagram. A datagram of the prefix alone gives an
// empty body, which is left to the JSON reader to judge.
std::optional<std::string_view> body_of(std::span<const uint8_t> d) {
  if (d.size() < kMagic.size() || std::memcmp(d.data(), kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(d.data()) + kMagic.size(), d.size() - kMagic.size());
}

bool lan_v4(const std::array<uint8_t, 4>& ip) {
  // The mask keeps the upper four bits of the second byte, which covers 172.16 to 172.31: 31 &
  // 0xF0 is 16 and passes, 32 & 0xF0 is 32 and does not.
  return ip[0] == 10 || (ip[0] == 169 && ip[1] == 254) || (ip[0] == 172 && (ip[1] & 0xF0) == 16) ||
         (ip[0] == 192 && ip[1] == 168);
}

}  // namespace

Bytes encode(const Reply& r) {
  std::string out = "{";
  append_key(out, "n", true);
  append_bytes(out, r.n);
  append_key(out, "s");
  out += std::to_string(r.s);
  append_key(out, "d");
  out += std::to_string(r.d);
  append_key(out, "name");
  json::write_string(out, r.name);
  append_key(out, "p");
  json::write_string(out, mavu_proto::json_name(r.p));
  append_key(out, "cands");
  out += mavu_proto::write_candidates(r.cands);
  append_key(out, "sig");
  append_bytes(out, r.sig);
  out += '}';
  return datagram(out);
}

Bytes encode(const Query& q) {
  std::string out = "{";
  append_key(out, "n", true);
  append_bytes(out, q.n);
  append_key(out, "w");
  out += '[';
  for (size_t i = 0; i < q.w.size(); ++i) {
    if (i) out += ',';
    append_bytes(out, q.w[i]);
  }
  out += ']';
  append_key(out, "c");
  append_bytes(out, q.c);
  append_key(out, "d");
  out += std::to_string(q.d);
  append_key(out, "p");
  json::write_string(out, mavu_proto::json_name(q.p));
  append_key(out, "m");
  json::write_string(out, mavu_proto::json_name(q.m));
  append_key(out, "cands");
  out += mavu_proto::write_candidates(q.cands);
  out += '}';
  return datagram(out);
}

// Takes a query either as an object with named members or as an array of exactly seven values in
// the fixed order n, w, c, d, p, m, cands. A new field has to be added to both forms and to the
// length check. Repeated keys are refused, so no member can have two competing values.
Query read_query(std::string_view text) {
  json::Value v = json::parse(text, json::Duplicates::refuse);
  Query q;
  auto cands = [&q](const json::Value& x, json::Where w) { q.cands = mavu_proto::read_candidates(x, w); };
  if (v.is_array()) {
    const auto& a = v.array();
    if (a.size() != 7) json::fail_at(v, json::fault::invalid_length(a.size(), "struct Query with 7 elements"));
    q.n = json::get<Nonce>(a[0]);
    q.w = json::get<std::vector<Tag>>(a[1]);
    q.c = json::get<Key32>(a[2]);
    q.d = json::get<uint64_t>(a[3]);
    q.p = json::get<mavu_proto::Platform>(a[4]);
    q.m = json::get<mavu_proto::AuthMode>(a[5]);
    cands(a[6], json::Where::placed);
    return q;
  }
  json::read_members(v, "struct Query",
                     {json::field("n", q.n), json::field("w", q.w), json::field("c", q.c), json::field("d", q.d),
                      json::field("p", q.p), json::field("m", q.m), json::field_by("cands", cands)});
  return q;
}

Reply read_reply(std::string_view text) {
  json::Value v = json::parse(text, json::Duplicates::refuse);
  Reply r;
  auto cands = [&r](const json::Value& x, json::Where w) { r.cands = mavu_proto::read_candidates(x, w); };
  json::read_members(v, "struct Reply",
                     {json::field("n", r.n), json::field("s", r.s), json::field("d", r.d), json::field("name", r.name),
                      json::field("p", r.p), json::field_by("cands", cands), json::field("sig", r.sig)});
  return r;
}

// Turns a mavu_base::Error from the reader into nullopt, so a receive loop can skip a bad
// datagram. Other exception types still pass through.
std::optional<Query> parse_query(std::span<const uint8_t> d) {
  auto body = body_of(d);
  if (!body) return std::nullopt;
  try {
    return read_query(*body);
  } catch (const mavu_base::Error&) {
    return std::nullopt;
  }
}

std::optional<Reply> parse_reply(std::span<const uint8_t> d) {
  auto body = body_of(d);
  if (!body) return std::nullopt;
  try {
    return read_reply(*body);
  } catch (const mavu_base::Error&) {
    return std::nullopt;
  }
}

// Builds the bytes that the reply's signature covers: domain label, the query's n and c, then the
// reply's s, d and candidates. Taking n and c from the query ties the signature to that one
// request. Both sides must produce identical bytes, so a change of order, integer width or
// candidate text makes existing signatures fail.
Bytes transcript(const Query& q, const Reply& r) {
  Bytes out;
  out.reserve(kReplyDomain.size() + q.n.size() + q.c.size() + 16 + 64 * r.cands.size());
  // g++ 12 misreads the copy of the 17-byte label into the reserved vector as out of bounds.
  MAVU_GCC_IGNORE_BEGIN("-Warray-bounds")
  out.insert(out.end(), kReplyDomain.begin(), kReplyDomain.end());
  MAVU_GCC_IGNORE_END
  out.insert(out.end(), q.n.begin(), q.n.end());
  out.insert(out.end(), q.c.begin(), q.c.end());
  append_le(out, r.s);
  append_le(out, r.d);
  // This is the same text that encode puts in the datagram, so changing write_candidates changes
  // both the message and what is signed.
  std::string cands = mavu_proto::write_candidates(r.cands);
  out.insert(out.end(), cands.begin(), cands.end());
  return out;
}

// Keeps host candidates in their given order until the limit is reached. An IPv4 address must lie
// in a private or link-local range, while an IPv6 host address passes whatever its range. The
// limit counts kept entries, so skipped ones use up no room.
std::vector<Candidate> lan_only(std::span<const Candidate> candidates) {
  std::vector<Candidate> out;
  for (const Candidate& c : candidates) {
    if (out.size() >= kMaxLanCandidates) break;
    if (c.kind != CandidateKind::Host) continue;
    if (c.addr.is_v6() || lan_v4(c.addr.ip4())) out.push_back(c);
  }
  return out;
}

}  // namespace mavu_net::lan
