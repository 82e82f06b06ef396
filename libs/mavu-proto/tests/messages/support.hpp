/*
 * Helpers for the message tests: some build expected bytes by hand, the others run whole tables
 * through the codec. round_trip_every_variant checks values that must survive, and expect_failures
 * uses fail_kind to check bodies that must be refused. Failures are recorded through gtest
 * expectations, so a table runs on after a bad row.
 */
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "mavu_proto/codec.hpp"

namespace msgtest {

using mavu_proto::Bytes;

inline Bytes hex(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The length is written as one byte, which matches the codec's varint up to 127 bytes; longer
// strings need another helper.
inline Bytes str(const std::string& s) {
  Bytes b(1 + s.size());
  b[0] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), b.begin() + 1);
  return b;
}

// The body of a frame: everything after the length prefix, which must match.
inline Bytes body_of(const Bytes& frame) {
  EXPECT_GE(frame.size(), 4u);
  uint32_t n = uint32_t(frame[0]) | uint32_t(frame[1]) << 8 | uint32_t(frame[2]) << 16 | uint32_t(frame[3]) << 24;
  EXPECT_EQ(n, frame.size() - 4);
  return Bytes(frame.begin() + 4, frame.end());
}

template <class T>
mavu_proto::DecodeErrorKind fail_kind(const Bytes& b) {
  try {
    (void)mavu_proto::decode<T>(b);
  } catch (const mavu_proto::DecodeError& e) {
    return e.kind();
  }
  // The returned kind is a filler. The recorded failure still fails the test when a case happens
  // to expect EndOfData.
  ADD_FAILURE() << "decoded without error";
  return mavu_proto::DecodeErrorKind::EndOfData;
}

// Every alternative of the variant appears in `table`, and each value comes
// back unchanged from its encoding; every strict prefix of an encoding fails.
template <class V>
void round_trip_every_variant(const std::vector<V>& table) {
  std::set<size_t> seen;
  for (const V& v : table) {
    seen.insert(v.index());
    Bytes b = mavu_proto::encode_value(v);
    EXPECT_EQ(b.size(), mavu_proto::encoded_size(v));
    auto d = mavu_proto::decode_tail<V>(b);
    EXPECT_TRUE(d.msg == v) << "variant " << v.index();
    EXPECT_TRUE(d.tail.empty());
    // Starts at the empty body. No field may be left out at the end, so even an absent option has
    // to write its tag.
    for (size_t n = 0; n < b.size(); ++n) {
      Bytes cut(b.begin(), b.begin() + static_cast<long>(n));
      EXPECT_THROW((void)mavu_proto::decode<V>(cut), mavu_proto::DecodeError) << "variant " << v.index() << " cut " << n;
    }
  }
  EXPECT_EQ(seen.size(), std::variant_size_v<V>) << "the table misses a variant";
}

struct BadCase {
  const char* what;
  Bytes bytes;
  mavu_proto::DecodeErrorKind kind;
};

template <class V>
void expect_failures(const std::vector<BadCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(fail_kind<V>(c.bytes), c.kind) << c.what;
}

}  // namespace msgtest
