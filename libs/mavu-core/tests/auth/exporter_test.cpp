/*
 * Checks exporter() against a fake session: the label, context and length it asks for, that its
 * result follows the session id and the TLS secret, and that both kinds of failure surface as the
 * same error.
 */
#include "mavu_core/auth/exporter.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mavu_base/error.hpp"

namespace mavu_core::auth {
namespace {

// A fake that records what it was asked and fills the output from it.
class FakeSession : public TlsSession {
 public:
  enum class Mode { Ok, Fail, Throw } mode = Mode::Ok;
  uint8_t secret = 1;
  mutable std::string label;
  mutable std::vector<uint8_t> context;
  mutable size_t out_len = 0;

  bool export_keying_material(std::string_view l, std::span<const uint8_t> c, std::span<uint8_t> out) const override {
    if (mode == Mode::Throw) throw std::runtime_error("handshake not done");
    if (mode == Mode::Fail) return false;
    label = l;
    context.assign(c.begin(), c.end());
    out_len = out.size();
    // With secret 1 and context 8, 7, 6 and so on, byte 0 is 1 + 8 + 0 = 9. A session id ending in
    // 09, or secret 2, makes it 10. The context must not be empty, as its size is the divisor.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(secret + c[i % c.size()] + i);
    return true;
  }
};

TEST(Exporter, LabelContextAndLength) {
  FakeSession s;
  auto a = exporter(s, 0x0102030405060708ull);
  EXPECT_EQ(s.label, "EXPORTER-mavu-session-v1");
  EXPECT_EQ(s.context, (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));  // little-endian
  EXPECT_EQ(s.out_len, 32u);
  EXPECT_EQ(exporter(s, 0x0102030405060708ull), a);
  EXPECT_NE(exporter(s, 0x0102030405060709ull), a);
  FakeSession other;
  other.secret = 2;
  EXPECT_NE(exporter(other, 0x0102030405060708ull), a);
}

// A false return and a foreign exception must both arrive as mavu_base::Error with the same text.
TEST(Exporter, FailuresBecomeOneError) {
  for (auto mode : {FakeSession::Mode::Fail, FakeSession::Mode::Throw}) {
    FakeSession s;
    s.mode = mode;
    try {
      exporter(s, 1);
      FAIL();
    } catch (const mavu_base::Error& e) {
      EXPECT_EQ(e.to_string(), "tls exporter unavailable");
    }
  }
}

}  // namespace
}  // namespace mavu_core::auth
