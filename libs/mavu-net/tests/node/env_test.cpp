// The node's environment switches and transport settings, as tables.
#include <gtest/gtest.h>

#include <cmath>

#include "mavu_net/node.hpp"

namespace mavu_net::node {
namespace {

using mavu_proto::CandidateKind;

// The tables write a missing variable as unset(), because an empty string is a value that was set.
// Failure messages print it as <unset>.
std::optional<std::string> unset() { return std::nullopt; }

// Names match by exact case and without trimming, so "Cubic" and "cubic " fall back to Bbr. A
// valid UTF-8 value that begins with "fixed" gives Fixed, even "fixedX". Its rate is used only
// when everything after the colon is an unsigned decimal with at most one leading plus; otherwise
// the rate is 2'000'000.
TEST(CcChoice, ParsesMavuCcExactly) {
  struct Case {
    std::optional<std::string> value;
    CcKind kind;
    // In bytes per second. The kinds other than Fixed are expected to carry the default too, so a
    // stray rate shows up in their rows.
    uint64_t rate;
  };
  // The rate rows cover the edge of uint64_t: 18446744073709551615 is the largest value and is
  // kept, while one more falls back to 2'000'000 instead of wrapping to 0. Leading zeros do not
  // mean octal: "0012" is 12, not 10.
  const std::vector<Case> cases = {
      {unset(), CcKind::Bbr, 2'000'000},
      {"", CcKind::Bbr, 2'000'000},
      {"bbr", CcKind::Bbr, 2'000'000},
      {"BBR", CcKind::Bbr, 2'000'000},
      {"xyz", CcKind::Bbr, 2'000'000},
      {"cubic", CcKind::Cubic, 2'000'000},
      {"Cubic", CcKind::Bbr, 2'000'000},
      {"cubic ", CcKind::Bbr, 2'000'000},
      {"newreno", CcKind::NewReno, 2'000'000},
      {"cubic-loss", CcKind::CubicLoss, 2'000'000},
      {"bbr-loss", CcKind::BbrLoss, 2'000'000},
      {"fixed", CcKind::Fixed, 2'000'000},
      {"fixedX", CcKind::Fixed, 2'000'000},
      {"fixed:", CcKind::Fixed, 2'000'000},
      {"fixed:abc", CcKind::Fixed, 2'000'000},
      {"fixed:2500000", CcKind::Fixed, 2'500'000},
      {"fixed:+2500000", CcKind::Fixed, 2'500'000},
      {"fixed:0012", CcKind::Fixed, 12},
      {"fixed:+", CcKind::Fixed, 2'000'000},
      {"fixed:-", CcKind::Fixed, 2'000'000},
      {"fixed:-5", CcKind::Fixed, 2'000'000},
      {"fixed:++5", CcKind::Fixed, 2'000'000},
      {"fixed: 5", CcKind::Fixed, 2'000'000},
      {"fixed:5 ", CcKind::Fixed, 2'000'000},
      {"fixed:18446744073709551615", CcKind::Fixed, UINT64_MAX},
      {"fixed:18446744073709551616", CcKind::Fixed, 2'000'000},
      {"fixed:99999999999999999999", CcKind::Fixed, 2'000'000},
      {"Fixed:5", CcKind::Bbr, 2'000'000},
      {std::string("fixed:5\xff"), CcKind::Bbr, 2'000'000},  // not UTF-8: as unset
      {std::string("cubic\xc0"), CcKind::Bbr, 2'000'000},
  };
  for (const auto& c : cases) {
    auto got = cc_from(c.value);
    EXPECT_EQ(got.kind, c.kind) << c.value.value_or("<unset>");
    EXPECT_EQ(got.rate, c.rate) << c.value.value_or("<unset>");
  }
  // cc_choice takes the value from the table it is given, so the result does not depend on the
  // environment the tests run in. An empty table has to equal a default-built CcChoice.
  EXPECT_EQ(cc_choice(Env::table({{"MAVU_CC", "fixed:2500000"}})), (CcChoice{CcKind::Fixed, 2'500'000}));
  EXPECT_EQ(cc_choice(Env::table({})), CcChoice{});
}

// The value is a percentage divided by 100, so "2.5" gives 0.025. It is not clamped: "-4" gives
// -0.04 and "150" gives 1.5. Text that is not a number from end to end gives the default 0.08,
// whether the cause is a blank, a comma, a percent sign or a hex prefix.
TEST(LossThresh, PercentAsFractionWithDefault) {
  struct Case {
    std::optional<std::string> value;
    double want;
  };
  // Digits on one side of the point are enough ("5." and ".5"), but a lone "." is not. An exponent
  // needs digits on both sides: "1e2" is 100 percent, while "1e" and "e3" fall back.
  const std::vector<Case> cases = {
      {unset(), 0.08},  {"", 0.08},       {"2.5", 0.025},  {"+3", 0.03},    {"-4", -0.04},
      {"1e2", 1.0},     {"5.", 0.05},     {".5", 0.005},   {"8", 0.08},     {"150", 1.5},
      {" 2.5", 0.08},   {"2.5 ", 0.08},   {"2,5", 0.08},   {".", 0.08},     {"e3", 0.08},
      {"1e", 0.08},     {"0x10", 0.08},   {"abc", 0.08},   {"--1", 0.08},   {"2.5%", 0.08},
      {std::string("2\xff"), 0.08},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(loss_thresh_from(c.value), c.want) << c.value.value_or("<unset>");
  // Infinity and NaN count as numbers here and do not fall back to 0.08, so code that uses the
  // threshold can meet them. NaN is unequal even to itself, hence isnan in place of a comparison.
  EXPECT_TRUE(std::isinf(loss_thresh_from("inf")));
  EXPECT_TRUE(std::isinf(loss_thresh_from("-Infinity")));
  EXPECT_TRUE(std::isnan(loss_thresh_from("NaN")));
  EXPECT_DOUBLE_EQ(loss_thresh(Env::table({{"MAVU_CC_LOSS", "2.5"}})), 0.025);
}

TEST(TransportConfig, SettingsTable) {
  auto cfg = transport_config_with(CcKind::Bbr, 0, Env::table({}));
  // A reference into the object that cfg holds, so cfg has to live until the last check.
  const auto& s = cfg->settings;
  EXPECT_EQ(s.max_concurrent_bidi_streams, 100u);
  EXPECT_EQ(s.max_concurrent_uni_streams, 100u);
  EXPECT_EQ(s.max_idle_timeout, std::chrono::milliseconds(15000));
  // With 2 s between keep-alives and a 15 s idle timeout, several in a row can be lost before a
  // quiet connection is closed.
  EXPECT_EQ(s.keep_alive_interval, std::chrono::milliseconds(2000));
  EXPECT_EQ(s.initial_rtt, std::chrono::milliseconds(150));
  // 8 MiB for a stream and 32 MiB for the connection: four streams can fill their windows before
  // the connection's own limit holds them back.
  EXPECT_EQ(s.stream_receive_window, 8'388'608u);
  EXPECT_EQ(s.receive_window, 33'554'432u);
  EXPECT_EQ(s.send_window, 33'554'432u);
  // The initial and the minimum MTU are equal, so discovery can only raise the size from 1200, up
  // to the bound of 1452.
  EXPECT_EQ(s.initial_mtu, 1200);
  EXPECT_EQ(s.min_mtu, 1200);
  EXPECT_TRUE(s.mtu_discovery);
  EXPECT_EQ(s.mtu_upper_bound, 1452);
  EXPECT_EQ(s.mtu_search_interval, std::chrono::seconds(600));
  EXPECT_EQ(s.mtu_min_change, 20);
  EXPECT_EQ(s.mtu_black_hole_cooldown, std::chrono::seconds(60));
  EXPECT_EQ(s.packet_threshold, 3u);
  EXPECT_DOUBLE_EQ(s.time_threshold, 9.0 / 8.0);
  EXPECT_EQ(s.persistent_congestion_threshold, 3u);
  EXPECT_EQ(s.crypto_buffer_size, 16384u);
  EXPECT_EQ(s.datagram_receive_buffer, 16'777'216u);
  EXPECT_EQ(s.datagram_send_buffer, 16'777'216u);
  EXPECT_FALSE(s.ack_frequency);
  EXPECT_FALSE(s.pad_to_mtu);
  EXPECT_TRUE(s.fair_streams);
  EXPECT_TRUE(s.allow_spin);
  EXPECT_TRUE(s.allow_gso);
}

// Each kind: what was asked, what ngtcp2 really runs, and the warning that
// names both whenever they differ.
TEST(TransportConfig, ControllerAskedAndRunning) {
  struct Case {
    CcKind kind;
    uint64_t rate;
    // ngtcp2 has no counterpart for three of the kinds: CubicLoss runs as Cubic, while BbrLoss and
    // Fixed run as Bbr.
    quic::Congestion runs;
    // For Fixed this is a tenth of the rate, 2'500'000 giving 250'000, with a lower bound: a tenth
    // of 1000 would be 100, but 4800 is expected, four times the 1200-byte initial MTU.
    uint64_t asked_window;
    // Compared as a whole string, so a change to the wording or number format of cc_warning has to
    // be made here too.
    const char* warning;
  };
  const std::vector<Case> cases = {
      {CcKind::Bbr, 0, quic::Congestion::Bbr, 2'097'152,
       "congestion controller: asked bbr (BBR, initial window 2097152 bytes), runs ngtcp2's BBR "
       "(initial window 14520 bytes)"},
      {CcKind::Cubic, 0, quic::Congestion::Cubic, 12'000,
       "congestion controller: asked cubic (CUBIC, initial window 12000 bytes), runs ngtcp2's CUBIC "
       "(initial window 14520 bytes)"},
      {CcKind::NewReno, 0, quic::Congestion::NewReno, 12'000,
       "congestion controller: asked newreno (NewReno with a loss reduction factor of 0.5, initial window "
       "12000 bytes), runs ngtcp2's NewReno (initial window 14520 bytes)"},
      {CcKind::CubicLoss, 0, quic::Congestion::Cubic, 12'000,
       "congestion controller: asked cubic-loss (LossAware over CUBIC, losses withheld, loss threshold 0.025, "
       "initial window 12000 bytes), runs ngtcp2's CUBIC (initial window 14520 bytes)"},
      {CcKind::BbrLoss, 0, quic::Congestion::Bbr, 2'097'152,
       "congestion controller: asked bbr-loss (LossAware over BBR, losses passed on, loss threshold 0.025, "
       "initial window 2097152 bytes), runs ngtcp2's BBR (initial window 14520 bytes)"},
      {CcKind::Fixed, 2'500'000, quic::Congestion::Bbr, 250'000,
       "congestion controller: asked fixed (Fixed at 2500000 bytes/s, initial window 250000 bytes), runs "
       "ngtcp2's BBR (initial window 14520 bytes)"},
      {CcKind::Fixed, 1000, quic::Congestion::Bbr, 4800,
       "congestion controller: asked fixed (Fixed at 1000 bytes/s, initial window 4800 bytes), runs "
       "ngtcp2's BBR (initial window 14520 bytes)"},
  };
  // 2.5 percent differs from the default of 8, so the 0.025 in the checks and in the two loss
  // warnings can only come from this table.
  auto env = Env::table({{"MAVU_CC_LOSS", "2.5"}});
  for (const auto& c : cases) {
    auto cfg = transport_config_with(c.kind, c.rate, env);
    SCOPED_TRACE(std::string(cc_name(c.kind)));
    EXPECT_EQ(cfg->asked.kind, c.kind);
    EXPECT_EQ(cfg->settings.congestion, c.runs);
    EXPECT_EQ(cfg->asked_initial_window, c.asked_window);
    EXPECT_EQ(cfg->settings.initial_window, c.asked_window);  // asked, and listed by quic::not_applied
    EXPECT_EQ(cfg->running_initial_window(), 14'520u);
    EXPECT_DOUBLE_EQ(cfg->loss_thresh, 0.025);
    EXPECT_EQ(cfg->cc_warning(), std::optional<std::string>(c.warning));
  }
  // No warning once both the kind and the window are what runs.
  auto same = *transport_config_with(CcKind::Cubic, 0, env);
  // Cubic is already what runs, so the window, 12000 asked against 14520 running, is the only
  // difference left. Setting it on this copy has to silence the warning.
  same.asked_initial_window = same.running_initial_window();
  EXPECT_EQ(same.cc_warning(), std::nullopt);
  EXPECT_EQ(same.running_name(), "cubic");
}

// In these rows "lan" passes only IPv4 host candidates and "ipv6" only IPv6 host candidates, while
// "srflx" passes its kind in both families. A value that is not matched exactly, such as "LAN",
// "lan " or invalid UTF-8, filters nothing.
TEST(KindAllowed, MavuOnlyTable) {
  // This is not a private address, yet "lan" lets it through as a host candidate: the filter goes
  // by kind and family, not by address range.
  auto v4 = SocketAddr::parse("192.0.2.1:5").value();
  auto v6 = SocketAddr::parse("[2001:db8::1]:5").value();
  struct Case {
    std::optional<std::string> only;
    CandidateKind kind;
    bool is_v6;
    bool want;
  };
  const std::vector<Case> cases = {
      {unset(), CandidateKind::Host, false, true},
      {unset(), CandidateKind::Relayed, true, true},
      {"lan", CandidateKind::Host, false, true},
      {"lan", CandidateKind::Host, true, false},
      {"lan", CandidateKind::ServerReflexive, false, false},
      {"ipv6", CandidateKind::Host, true, true},
      {"ipv6", CandidateKind::Host, false, false},
      {"ipv6", CandidateKind::Relayed, true, false},
      {"srflx", CandidateKind::ServerReflexive, false, true},
      {"srflx", CandidateKind::ServerReflexive, true, true},
      {"srflx", CandidateKind::Host, false, false},
      {"relay", CandidateKind::Relayed, false, true},
      {"relay", CandidateKind::ServerReflexive, false, false},
      {"LAN", CandidateKind::Relayed, true, true},
      {"lan ", CandidateKind::Relayed, true, true},
      {std::string("lan\xff"), CandidateKind::Host, true, true},
  };
  for (const auto& c : cases) {
    // An unset row needs a table without the key, since an empty string would still be a set
    // value.
    auto env = c.only ? Env::table({{"MAVU_ONLY", *c.only}}) : Env::table({});
    const auto& a = c.is_v6 ? v6 : v4;
    EXPECT_EQ(kind_allowed(c.kind, a, env), c.want) << c.only.value_or("<unset>") << " " << a.to_string();
    // The overload for the protocol's address type has to give the same answer as the one for the
    // socket type.
    EXPECT_EQ(kind_allowed(c.kind, to_proto(a), env), c.want) << c.only.value_or("<unset>");
  }
}

// The whole value is compared with "1", without trimming or prefix matching: " 1", "11" and even
// "true" leave IPv6 on.
TEST(NoIpv6, OnlyExactlyOne) {
  EXPECT_TRUE(no_ipv6(Env::table({{"MAVU_NO_IPV6", "1"}})));
  for (const char* v : {"0", "true", " 1", "1 ", "11", ""})
    EXPECT_FALSE(no_ipv6(Env::table({{"MAVU_NO_IPV6", v}}))) << v;
  EXPECT_FALSE(no_ipv6(Env::table({})));
}

}  // namespace
}  // namespace mavu_net::node
