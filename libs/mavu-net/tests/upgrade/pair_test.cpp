// A controller Engine and a host Engine back to back in memory: probes go by
// address through a scripted network, messages through the wire, one manual
// clock for both.
#include <gtest/gtest.h>

#include <deque>

#include "mavu_base/log_setup.hpp"
#include "upgrade/wire.hpp"

namespace mavu_net::upgrade::test {
namespace {

const SocketAddr kCtrl = v4(203, 0, 113, 1, 5000);
const SocketAddr kHost = v4(198, 51, 100, 2, 6000);

class BackToBack : public ::testing::Test {
 protected:
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  std::unique_ptr<One> c, h;
  bool cut = false;
  bool shared_blocked = false;  // the host's shared socket cannot reach the controller
  // The host's NAT: side k sends to the controller from this public port.
  std::map<uint16_t, uint16_t> side_port;
  struct Pending {
    bool to_host;
    uint16_t my_k;
    SocketAddr from;
    Bytes bytes;
  };
  std::deque<Pending> inflight;
  size_t c_msgs = 0, h_msgs = 0;

  void make(std::optional<bool> ctrl_sym, std::optional<bool> host_sym) {
    auto ci = init_for(Role::Controller, v4(192, 0, 2, 50, 3478), v4(192, 0, 2, 50, 3478));
    ci.targets = {kHost};
    ci.peer_public = kHost;
    ci.me_symmetric = ctrl_sym;
    ci.peer_symmetric = host_sym;
    c = std::make_unique<One>(clock, std::move(ci));
    auto hi = init_for(Role::Host, mux::virtual_addr(1), mux::virtual_addr(2));
    hi.targets = {kCtrl};
    hi.peer_public = kCtrl;
    hi.me_symmetric = host_sym;
    hi.peer_symmetric = ctrl_sym;
    h = std::make_unique<One>(clock, std::move(hi));
    c->net.on_send = [this](const Sent& s) {
      if (cut || s.hops) return;  // an opener dies before the host's NAT
      if (s.to == kHost && !shared_blocked) inflight.push_back({true, 0, kCtrl, s.bytes});
      for (auto [k, port] : side_port)
        if (s.to == v4(198, 51, 100, 2, port)) inflight.push_back({true, k, kCtrl, s.bytes});
    };
    h->net.on_send = [this](const Sent& s) {
      if (cut || s.to != kCtrl) return;
      if (s.my_k == 0) {
        if (!shared_blocked && !s.hops) inflight.push_back({false, 0, kHost, s.bytes});
        return;
      }
      // A symmetric NAT maps each side socket to a port of its own; an
      // opener makes the mapping and dies before the controller's NAT.
      auto [it, fresh] = side_port.emplace(s.my_k, uint16_t(20000 + s.my_k * 37));
      if (s.hops) return;
      inflight.push_back({false, 0, v4(198, 51, 100, 2, it->second), s.bytes});
    };
  }

  void pump() {
    for (int guard = 0; guard < 100000; ++guard) {
      bool any = false;
      while (!inflight.empty()) {
        auto p = std::move(inflight.front());
        inflight.pop_front();
        (p.to_host ? h : c)->engine->on_raw(p.my_k, p.from, p.bytes);
        any = true;
      }
      while (c_msgs < c->net.msgs.size()) {
        h->engine->on_msg(c->net.msgs[c_msgs++]);
        any = true;
      }
      while (h_msgs < h->net.msgs.size()) {
        c->engine->on_msg(h->net.msgs[h_msgs++]);
        any = true;
      }
      // The controller's paced sender, at once.
      if (c->net.prober)
        while (auto item = c->net.prober->try_recv()) {
          c->net.on_send(Sent{0, item->first, item->second});
          c->net.queued->fetch_sub(1);
          any = true;
        }
      if (!any) return;
    }
    FAIL() << "the wire does not settle";
  }

  void run_for(std::chrono::milliseconds d) {
    for (auto t = 0ms; t < d; t += 50ms) {
      clock->advance(50ms);
      c->engine->on_tick();
      h->engine->on_tick();
      pump();
    }
  }
};

TEST_F(BackToBack, ConesPunchSwitchGoBackWhenSilentAndReturn) {
  make(false, false);
  run_for(2000ms);
  ASSERT_EQ(c->engine->in_use(), kHost);
  EXPECT_EQ(c->state().direct, kHost);
  EXPECT_EQ(c->state().step, "punch");
  EXPECT_GT(c->state().probes, 0u);
  EXPECT_EQ(h->state().direct, kCtrl);
  EXPECT_EQ(c->net.aliases.begin()->second.second, kHost);
  EXPECT_TRUE(h->net.aliases.empty());  // QUIC on the host follows by itself
  // Stays while the path answers.
  run_for(10'000ms);
  EXPECT_EQ(c->engine->in_use(), kHost);
  // The direct path breaks: both go back to the relay.
  cut = true;
  run_for(1600ms);
  EXPECT_FALSE(c->engine->in_use());
  EXPECT_FALSE(c->state().direct);
  EXPECT_FALSE(h->state().direct);
  EXPECT_TRUE(c->net.aliases.empty());
  // It heals: the next attempt finds it again.
  cut = false;
  run_for(70'000ms);
  EXPECT_EQ(c->engine->in_use(), kHost);
  EXPECT_EQ(h->state().direct, kCtrl);
}

TEST_F(BackToBack, ASymmetricHostIsReachedThroughABirthdayRound) {
  make(false, true);
  shared_blocked = true;
  mavu_base::log::Capture cap("info");
  // The side sockets' probes are openers until the controller's probing
  // finds one, so the round needs the host's port counter (the side
  // sockets sit at 20037, 20074, ...): the controller probes around it.
  run_for(400ms);
  ASSERT_TRUE(h->engine->birthday());
  h->engine->on_fresh(h->engine->birthday()->attempt, uint16_t(20300), true);
  run_for(4600ms);
  ASSERT_TRUE(c->engine->in_use());
  EXPECT_EQ(c->state().step, "birthday");
  auto [ctrl_k, host_k] = c->engine->in_use_k();
  EXPECT_EQ(ctrl_k, 0);
  EXPECT_NE(host_k, 0);
  EXPECT_EQ(h->state().direct, kCtrl);
  // The host's alias goes through that side socket.
  ASSERT_EQ(h->net.aliases.size(), 1u);
  EXPECT_EQ(h->net.aliases.begin()->second, (std::pair{host_k, kCtrl}));
  EXPECT_FALSE(c->engine->birthday());
  EXPECT_FALSE(h->engine->birthday());
  EXPECT_LE(h->engine->sides().size(), 8u);
  EXPECT_TRUE(h->engine->sides().count(host_k));
  bool over = false;
  for (const auto& r : cap.records()) over |= r.message == "path upgrade: birthday attempt over";
  EXPECT_TRUE(over);
}

}  // namespace
}  // namespace mavu_net::upgrade::test
