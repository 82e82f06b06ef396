// The encoder against the reference outputs, on every engine this machine runs.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "sha256.hpp"
#include "mavu_fec/fec.hpp"

namespace fec = mavu_fec;
using fec_test::sha256_hex;

namespace {

// A missing file is reported by the check but does not stop the function; the parse of the unread
// stream then throws, so no test goes on with an empty document.
nlohmann::json load_vectors() {
  std::ifstream in(MAVU_SOURCE_DIR "/libs/mavu-fec/tests/data/vectors.json");
  EXPECT_TRUE(in.good()) << "cannot open vectors.json";
  return nlohmann::json::parse(in);
}

// The local static parses the file on first use and the tests share that one const document by
// reference.
const nlohmann::json& vectors() {
  static const nlohmann::json v = load_vectors();
  return v;
}

// The reference generator: byte j of original i.
std::vector<std::vector<uint8_t>> originals(size_t k, size_t n) {
  std::vector<std::vector<uint8_t>> out(k, std::vector<uint8_t>(n));
  for (size_t i = 0; i < k; ++i) {
    // The sum is taken in size_t and reduced mod 251, so it fits a byte: i = 1, j = 2 gives 131 +
    // 14 + 3 = 148, and i = 2, j = 0 gives 265 % 251 = 14.
    for (size_t j = 0; j < n; ++j) out[i][j] = static_cast<uint8_t>((i * 131 + j * 7 + 3) % 251);
  }
  return out;
}

// The spans own nothing, so the vector passed in must outlive their use; the tests keep it in a
// local for that reason.
std::vector<std::span<const uint8_t>> spans(const std::vector<std::vector<uint8_t>>& v) {
  return {v.begin(), v.end()};
}

std::string hex(std::span<const uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Splits every entry low byte first by shifting, so the digest does not depend on the host's byte
// order: 0x4690 is hashed as 90 46.
std::string sha_u16(const uint16_t* t, size_t entries) {
  std::vector<uint8_t> bytes(entries * 2);
  for (size_t i = 0; i < entries; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(t[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(t[i] >> 8);
  }
  return sha256_hex(bytes);
}

class Vectors : public ::testing::TestWithParam<fec::Engine> {};

TEST_P(Vectors, EveryCaseByteForByte) {
  const auto& cases = vectors()["cases"];
  // Without this floor a truncated case list would let the loop below pass while checking little
  // or nothing.
  ASSERT_GE(cases.size(), 31u);
  for (const auto& c : cases) {
    size_t k = c["k"], m = c["m"], n = c["shard_bytes"];
    SCOPED_TRACE("k=" + std::to_string(k) + " m=" + std::to_string(m) + " n=" + std::to_string(n));
    auto orig = originals(k, n);
    auto rec = fec::encode(k, m, spans(orig), GetParam());
    ASSERT_EQ(rec.size(), m);
    // Shards are joined in recovery index order, which the digest of the whole output depends on.
    std::vector<uint8_t> concat;
    for (size_t j = 0; j < m; ++j) {
      ASSERT_EQ(rec[j].size(), n);
      EXPECT_EQ(sha256_hex(rec[j]), c["recovery_sha256"][j].get<std::string>()) << "recovery " << j;
      // Only some cases carry the full bytes; where they do, a mismatch shows which bytes differ
      // and not just two digests.
      if (c.contains("recovery_hex")) {
        EXPECT_EQ(hex(rec[j]), c["recovery_hex"][j].get<std::string>());
      }
      concat.insert(concat.end(), rec[j].begin(), rec[j].end());
    }
    EXPECT_EQ(sha256_hex(concat), c["recovery_concat_sha256"].get<std::string>());
  }
}

// The engine name becomes part of the test name, so it must be unique and use only characters
// gtest accepts there.
INSTANTIATE_TEST_SUITE_P(Engines, Vectors, ::testing::ValuesIn(fec::available_engines()),
                         [](const auto& info) { return std::string(fec::engine_name(info.param)); });

TEST(Tables, MatchTheReference) {
  const auto& t = vectors()["tables"];
  const uint16_t* log = fec::detail::log_table();
  const uint16_t* exp = fec::detail::exp_table();
  EXPECT_EQ(sha_u16(log, 65536), t["log"]["sha256_of_u16_little_endian"].get<std::string>());
  EXPECT_EQ(sha_u16(exp, 65536), t["exp"]["sha256_of_u16_little_endian"].get<std::string>());
  // One entry fewer than the log and exp tables: the skew indices run from 0 to 65534.
  std::vector<uint16_t> skew(65535);
  for (size_t j = 0; j < skew.size(); ++j) skew[j] = fec::detail::skew_log(j);
  EXPECT_EQ(sha_u16(skew.data(), skew.size()), t["skew_log"]["sha256_of_u16_little_endian"].get<std::string>());

  // Entry 0 is the sentinel for zero, which has no logarithm, and log[1] is 0. The value 21845 is
  // 65535 / 3, so element 2 has order 3.
  const uint16_t first_logs[] = {65535, 0, 21845, 43690, 17476, 4369, 34952, 8738, 56797};
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(log[i], first_logs[i]) << i;
  EXPECT_EQ(log[0x8000], 26315);
  EXPECT_EQ(log[0xFFFF], 45925);
  EXPECT_EQ(exp[1], 0x4690);
  EXPECT_EQ(exp[65534], 0x2646);
  // The extra last entry repeats exp[0], because a sum of logs may come out as 65535 where 0 is
  // meant.
  EXPECT_EQ(exp[65535], 0x0001);
  EXPECT_EQ(fec::detail::mul(0x0002, 0x8785), 0xED68);
  EXPECT_EQ(fec::detail::mul(0x1234, 0x5678), 0x35C9);
  EXPECT_EQ(fec::detail::mul(0xFFFF, 0xFFFF), 0x8000);
  // Zero has no log, so a product with it cannot come from adding logs and needs its own check.
  EXPECT_EQ(fec::detail::mul(0x1234, 0), 0);
}

TEST(Refusals, TheReferenceErrorCases) {
  using Kind = fec::FecError::Kind;
  for (const auto& e : vectors()["errors"]) {
    size_t k = e["k"], m = e["m"], n = e["shard_bytes"];
    std::string want = e["result_v3"];
    SCOPED_TRACE("k=" + std::to_string(k) + " m=" + std::to_string(m) + " n=" + std::to_string(n));
    // Counts the code refuses fail before any shard is looked at, so a
    // handful of shards stands in for k of them.
    auto orig = originals(std::min<size_t>(k, 16), n);
    try {
      auto rec = fec::encode(k, m, spans(orig));
      EXPECT_EQ(want, "ok");
      EXPECT_EQ(rec.size(), m);
    } catch (const fec::FecError& err) {
      // Any result string other than UnsupportedShardCount maps to the size error; "ok" does too,
      // but the next check already fails for it.
      Kind expected = want == "UnsupportedShardCount" ? Kind::UnsupportedShardCount : Kind::InvalidShardSize;
      EXPECT_NE(want, "ok") << err.what();
      EXPECT_EQ(err.kind(), expected) << err.what();
    }
  }
}

}  // namespace
