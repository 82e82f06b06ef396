/*
 * Checks how pending requests age, replace each other, get evicted and are marked as connected,
 * with a manual clock in place of real waiting. Tests build entries with a helper, move the clock,
 * and look at the size, at take or into the map through with. The punch log is shared between the
 * test and the punch an entry owns, so its counts can still be read after that entry is gone.
 */
#include "mavu_agent/pending.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace mavu_agent {
namespace {

using namespace std::chrono_literals;
using mavu_proto::Candidate;
using mavu_proto::CandidateKind;

// Counts what is told to a punch and whether it is still alive.
struct PunchLog {
  std::atomic<int> connected{0};
  std::atomic<int> dropped{0};
};
class FakePunch final : public HostPunch {
 public:
  explicit FakePunch(std::shared_ptr<PunchLog> log) : log_(std::move(log)) {}
  // The entry owns its punch through a unique_ptr, so this count rises only when the entry is
  // really destroyed, not when it is moved into the map.
  ~FakePunch() override { ++log_->dropped; }
  void connected() override { ++log_->connected; }

 private:
  std::shared_ptr<PunchLog> log_;
};

mavu_proto::SocketAddr v4(std::array<uint8_t, 4> ip, uint16_t port) { return mavu_proto::SocketAddr::v4(ip, port); }

// Without a log the entry has no punch at all. Entries that don't name a key share the same one,
// 32 bytes of 1, so tests that match by key must pass their own.
Pending entry(uint64_t session, std::vector<Candidate> cands = {}, std::shared_ptr<PunchLog> log = nullptr,
              uint8_t key = 1) {
  mavu_proto::PeerInfo p;
  p.session = session;
  p.pubkey.fill(key);
  p.candidates = std::move(cands);
  std::unique_ptr<HostPunch> punch;
  if (log) punch = std::make_unique<FakePunch>(log);
  return Pending(p, mavu_proto::AuthMode::Password, std::move(punch));
}

class PendingMapTest : public ::testing::Test {
 protected:
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  PendingRequests map{clock};
};

TEST_F(PendingMapTest, SweepKeepsYoungerThanSixtySeconds) {
  map.insert(entry(1));
  // 59.9 s is still young enough; the further 100 ms makes exactly 60 s, and the entry goes. The
  // limit itself already counts as too old.
  clock->advance(59900ms);
  map.sweep();
  EXPECT_EQ(map.size(), 1u);
  clock->advance(100ms);
  map.sweep();
  EXPECT_EQ(map.size(), 0u);
}

TEST_F(PendingMapTest, InsertSweepsAndReplaces) {
  auto first = std::make_shared<PunchLog>();
  auto second = std::make_shared<PunchLog>();
  map.insert(entry(1, {}, first));
  map.insert(entry(2));
  clock->advance(30s);
  map.insert(entry(1, {}, second));
  EXPECT_EQ(first->dropped, 1) << "the replaced entry's punching stops at once";
  EXPECT_EQ(second->dropped, 0);
  // Replacing restarts the age: at 60 s entry 2 is due, while session 1, inserted again at 30 s,
  // is only 30 s old. Sessions 1 and 3 remain.
  clock->advance(30s);
  map.insert(entry(3));  // entry 2 is 60 s old now
  EXPECT_EQ(map.size(), 2u);
  EXPECT_FALSE(map.take(2).has_value());
  // Clearing destroys the entries, and with them the punch of session 1.
  map.clear();
  EXPECT_EQ(second->dropped, 1);
  EXPECT_EQ(map.size(), 0u);
}

TEST_F(PendingMapTest, EntryFromTheFutureIsKept) {
  map.insert(entry(1));
  // Puts the creation time 120 s ahead. After 90 s it still lies 30 s in the future, and such a
  // negative age must count as young.
  map.with([&](PendingRequests::Map& m) { m.at(1).created = clock->now() + 120s; });
  clock->advance(90s);
  map.sweep();
  EXPECT_EQ(map.size(), 1u);
}

TEST_F(PendingMapTest, FullMapDropsTheOldest) {
  // With room for three, sessions 10, 11 and 12 go in at 0, 1 and 2 s, and 13 at 3 s pushes out
  // 10. All are far below 60 s, so age can't be what removed it.
  PendingRequests small{clock, 3};
  auto oldest = std::make_shared<PunchLog>();
  small.insert(entry(10, {}, oldest));
  for (uint64_t id : {11, 12}) {
    clock->advance(1s);
    small.insert(entry(id));
  }
  clock->advance(1s);
  small.insert(entry(13));
  EXPECT_EQ(small.size(), 3u);
  EXPECT_EQ(oldest->dropped, 1);
  EXPECT_FALSE(small.take(10).has_value());
  EXPECT_TRUE(small.take(13).has_value());
}

TEST_F(PendingMapTest, MarkingByAddressAndKey) {
  auto a = std::make_shared<PunchLog>();
  auto b = std::make_shared<PunchLog>();
  map.insert(entry(1, {{v4({10, 0, 0, 5}, 4000), CandidateKind::Host}}, a, 1));
  map.insert(entry(2, {{v4({10, 0, 0, 5}, 5000), CandidateKind::ServerReflexive}}, b, 2));
  map.insert(entry(3, {{v4({10, 0, 0, 6}, 4000), CandidateKind::Host}}, nullptr, 3));
  // The IPv4-mapped form of the address, another port: both of 10.0.0.5 match.
  map.mark_address(*mavu_net::SocketAddr::parse("[::ffff:10.0.0.5]:9"));
  auto connected = [&](uint64_t id) { return map.with([&](PendingRequests::Map& m) { return m.at(id).connected; }); };
  EXPECT_TRUE(connected(1));
  EXPECT_TRUE(connected(2));
  EXPECT_FALSE(connected(3));
  EXPECT_EQ(a->connected, 0) << "an address match does not tell the punch";

  // The key of entry 3, which has no punch: marking must work without one to tell.
  map.mark_key(std::array<uint8_t, 32>{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
                                       3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
  EXPECT_TRUE(connected(3));
  std::array<uint8_t, 32> key1;
  key1.fill(1);
  // Entry 1 is already connected through its address, yet the key match still tells its punch.
  // Entry 2 has another key, so its punch hears nothing.
  map.mark_key(key1);
  EXPECT_EQ(a->connected, 1);
  EXPECT_EQ(b->connected, 0);
}

TEST_F(PendingMapTest, RelayedCandidates) {
  map.insert(entry(1, {{v4({192, 0, 2, 7}, 3478), CandidateKind::Relayed}, {v4({192, 0, 2, 8}, 3478), CandidateKind::Host}}));
  struct Case {
    const char* addr;
    bool want;
  };
  for (auto c : {Case{"[::ffff:192.0.2.7]:3478", true}, Case{"192.0.2.7:3478", true}, Case{"192.0.2.7:3479", false},
                 Case{"192.0.2.8:3478", false}}) {
    EXPECT_EQ(map.turn_peer(*mavu_net::SocketAddr::parse(c.addr)), c.want) << c.addr;
  }
  // Two ways lead to a match: the relay address of the peer itself, or one of its relayed
  // candidates. Port 444 fits neither.
  mavu_proto::PeerInfo p;
  p.relay = v4({198, 51, 100, 1}, 443);
  p.candidates = {{v4({192, 0, 2, 7}, 3478), CandidateKind::Relayed}};
  EXPECT_TRUE(relayed_via(p, *mavu_net::SocketAddr::parse("198.51.100.1:443")));
  EXPECT_TRUE(relayed_via(p, *mavu_net::SocketAddr::parse("[::ffff:192.0.2.7]:3478")));
  EXPECT_FALSE(relayed_via(p, *mavu_net::SocketAddr::parse("198.51.100.1:444")));
}

}  // namespace
}  // namespace mavu_agent
