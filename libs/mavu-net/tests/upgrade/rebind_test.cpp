// A controller Engine and a host Engine behind two cone NATs with a relay
// between them, on one manual clock: each NAT lets in what its kind lets in,
// the relay forwards to the host address it last heard from, and the host's
// router can rebind, moving the host's mapping to another public port and
// forgetting what it let in. Messages between the Engines ride the
// connection: towards the host only while the relay knows the host's current
// address or the controller's direct path reaches it.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <set>

#include "mavu_base/log_setup.hpp"
#include "upgrade/wire.hpp"

namespace mavu_net::upgrade::test {
namespace {

const SocketAddr kCtrlPub = v4(203, 0, 113, 1, 5000);
const SocketAddr kRelayC = v4(192, 0, 2, 50, 3478);  // the relay as the controller knows it
const SocketAddr kRelayH = v4(192, 0, 2, 50, 3479);  // and as the host does

enum class Filter { FullCone, AddressRestricted, PortRestricted };

struct Nat {
  SocketAddr pub;
  Filter filter;
  std::set<std::string> wrote;  // destinations the site wrote to (its router's state)
  bool lets_in(const SocketAddr& from) const {
    if (filter == Filter::FullCone) return true;
    for (const auto& w : wrote) {
      const SocketAddr a = *SocketAddr::parse(w);
      if (filter == Filter::PortRestricted ? a == from : a.ip4() == from.ip4()) return true;
    }
    return false;
  }
};

class Natted : public ::testing::Test {
 protected:
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  std::unique_ptr<One> c, h;
  Nat cn{kCtrlPub, Filter::PortRestricted, {}};
  Nat hn{v4(198, 51, 100, 2, 6000), Filter::PortRestricted, {}};
  SocketAddr relay_knows;  // the host's address as the relay last saw it
  bool direct_blocked = false;
  struct Datagram {
    bool to_host;
    SocketAddr from;
    Bytes bytes;
  };
  std::deque<Datagram> inflight;
  size_t c_msgs = 0, h_msgs = 0;

  void make(Filter ctrl) {
    cn.filter = ctrl;
    const SocketAddr host_pub = hn.pub;
    auto ci = init_for(Role::Controller, kRelayC, kRelayC);
    ci.targets = {host_pub};
    ci.peer_public = host_pub;
    ci.me_symmetric = false;
    ci.peer_symmetric = false;
    c = std::make_unique<One>(clock, std::move(ci));
    auto hi = init_for(Role::Host, mux::virtual_addr(1), kRelayH);
    hi.targets = {kCtrlPub};
    hi.peer_public = kCtrlPub;
    hi.me_symmetric = false;
    hi.peer_symmetric = false;
    h = std::make_unique<One>(clock, std::move(hi));
    // The connection came through the relay: both sites have written to it.
    cn.wrote.insert(kRelayC.to_string());
    hn.wrote.insert(kRelayH.to_string());
    relay_knows = hn.pub;
    c->net.on_send = [this](const Sent& s) {
      if (s.to == kRelayC) {
        // The relay forwards to where it last heard the host; after a
        // rebinding that address leads nowhere until the host writes again.
        if (relay_knows == hn.pub && hn.lets_in(kRelayH)) inflight.push_back({true, kRelayH, s.bytes});
        return;
      }
      cn.wrote.insert(s.to.to_string());
      if (s.hops || direct_blocked) return;  // an opener dies before the host's NAT
      if (s.to == hn.pub && hn.lets_in(cn.pub)) inflight.push_back({true, cn.pub, s.bytes});
    };
    h->net.on_send = [this](const Sent& s) {
      hn.wrote.insert(s.to.to_string());
      if (s.to == kRelayH) {
        relay_knows = hn.pub;
        inflight.push_back({false, kRelayC, s.bytes});
        return;
      }
      if (s.hops || direct_blocked) return;
      if (s.to == cn.pub && cn.lets_in(hn.pub)) inflight.push_back({false, hn.pub, s.bytes});
    };
  }

  // The host's router rebinds: another public port, and its state is gone.
  void rebind(uint16_t port) {
    hn.pub = v4(198, 51, 100, 2, port);
    hn.wrote.clear();
  }

  bool to_host_open() const {
    if (relay_knows == hn.pub && hn.lets_in(kRelayH)) return true;
    const auto& use = c->engine->in_use();
    return use && *use == hn.pub && hn.lets_in(cn.pub) && !direct_blocked;
  }

  void pump() {
    for (int guard = 0; guard < 100000; ++guard) {
      bool any = false;
      while (!inflight.empty()) {
        auto d = std::move(inflight.front());
        inflight.pop_front();
        (d.to_host ? h : c)->engine->on_raw(0, d.from, d.bytes);
        any = true;
      }
      while (c_msgs < c->net.msgs.size() && to_host_open()) {
        h->engine->on_msg(c->net.msgs[c_msgs++]);
        any = true;
      }
      while (h_msgs < h->net.msgs.size()) {
        c->engine->on_msg(h->net.msgs[h_msgs++]);
        any = true;
      }
      if (!any) return;
    }
    FAIL() << "the wire does not settle";
  }

  // Ticks both for `d`; `each` sees every 50 ms step.
  void run_for(std::chrono::milliseconds d, const std::function<void()>& each = {}) {
    for (auto t = 0ms; t < d; t += 50ms) {
      clock->advance(50ms);
      c->engine->on_tick();
      h->engine->on_tick();
      pump();
      if (each) each();
    }
  }

  // Neither side ever calls the relay a direct path (reported once).
  bool lied = false;
  void never_the_relay() {
    const auto cs = c->state(), hs = h->state();
    if (lied || (cs.direct != kRelayC && hs.direct != kRelayH)) return;
    lied = true;
    ADD_FAILURE() << "the relay published as the direct path: controller " << (cs.direct ? cs.direct->to_string() : "-") << ", host "
                  << (hs.direct ? hs.direct->to_string() : "-");
  }
  static std::string text(const std::optional<SocketAddr>& a) { return a ? a->to_string() : "relay"; }
};

TEST_F(Natted, TwoPortRestrictedRoutersStayOnTheRelayAfterTheHostsRebindsAndSaySo) {
  make(Filter::PortRestricted);
  run_for(12'000ms, [&] { never_the_relay(); });
  ASSERT_EQ(c->state().direct, hn.pub);
  ASSERT_EQ(h->state().direct, kCtrlPub);
  rebind(21000);
  // Both notice within the silence rule, the relay learns the host's new
  // port from its keep-alive, and the controller's NAT keeps the host's new
  // port out: no direct path exists, and none is claimed.
  run_for(1700ms, [&] { never_the_relay(); });
  EXPECT_EQ(text(c->state().direct), "relay");
  EXPECT_EQ(text(h->state().direct), "relay");
  EXPECT_EQ(relay_knows, hn.pub);
  bool claimed = false;
  run_for(70'000ms, [&] {
    never_the_relay();
    claimed = claimed || c->state().direct || h->state().direct;
  });
  EXPECT_FALSE(claimed);
  // The messages of the upgrade got through the relay meanwhile.
  EXPECT_EQ(c_msgs, c->net.msgs.size());
}

TEST_F(Natted, ABlockedDirectPathGoesBackToTheRelayAndStaysThere) {
  make(Filter::PortRestricted);
  // Long enough on the direct path for the host's keep-alives to the relay.
  run_for(12'000ms, [&] { never_the_relay(); });
  ASSERT_TRUE(c->state().direct);
  direct_blocked = true;
  run_for(2000ms, [&] { never_the_relay(); });
  EXPECT_EQ(text(c->state().direct), "relay");
  EXPECT_EQ(text(h->state().direct), "relay");
  // The host's keep-alives keep crossing the relay and are answered there;
  // none of it is taken for a direct path, through a new punch and beyond.
  bool claimed = false;
  run_for(70'000ms, [&] {
    never_the_relay();
    claimed = claimed || c->state().direct || h->state().direct;
  });
  EXPECT_FALSE(claimed);
  EXPECT_TRUE(c->engine->answered().empty());
}

// A cone in front of the controller lets the host's probes from its new port
// in: the controller learns the address from them and is direct again
// within 3 s of the rebinding.
class NattedCones : public Natted, public ::testing::WithParamInterface<Filter> {};

TEST_P(NattedCones, AHostThatRebindsIsReachedAgainAtItsNewPort) {
  make(GetParam());
  run_for(12'000ms, [&] { never_the_relay(); });
  ASSERT_EQ(c->state().direct, hn.pub);
  rebind(21000);
  const auto at = clock->now();
  std::optional<std::chrono::nanoseconds> again;
  run_for(10'000ms, [&] {
    never_the_relay();
    if (!again && c->state().direct == hn.pub && h->state().direct == kCtrlPub) again = clock->now() - at;
  });
  ASSERT_TRUE(again);
  EXPECT_LE(*again, 3s);
  std::printf("direct again %lld ms after the rebinding\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*again).count()));
  EXPECT_EQ(c->state().step, "punch");
  // And it stays there.
  run_for(20'000ms);
  EXPECT_EQ(c->state().direct, hn.pub);
  EXPECT_EQ(h->state().direct, kCtrlPub);
}

INSTANTIATE_TEST_SUITE_P(Controller, NattedCones, ::testing::Values(Filter::FullCone, Filter::AddressRestricted),
                         [](const auto& info) {
                           return info.param == Filter::FullCone ? std::string("FullCone")
                                                                 : std::string("AddressRestricted");
                         });

}  // namespace
}  // namespace mavu_net::upgrade::test
