// The LAN discovery responder: the checks a query passes before it is
// answered, the requests it records, and the socket's retry.
#include <algorithm>

#include "mavu_agent/lan_responder.hpp"
#include "mavu_agent/rendezvous.hpp"
#include "mavu_agent/update.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/node.hpp"
#include "mavu_proto/device_id.hpp"

namespace mavu_agent {

namespace {
// Decides which LAN queries get an answer and records the accepted ones as pending connection
// requests. A query passes through decide, which checks it against the host's key, the replies
// already sent and two rate limits before it touches the configuration. After an answer, answered
// stores the datagram so that a repeated query gets the same bytes and no second session.
// Lan_requests binds the socket and runs a responder on it, starting over with a growing wait when
// that ends.
constexpr std::string_view kTarget = "mavu_agent";
constexpr std::string_view kTagDomain = "mavu-lan-v1";
}  // namespace

// Hashes the domain string, the host's public key and the query's nonce, in that order, and keeps
// the leading bytes that fit a tag. An asker who knows the key can name the host without sending
// the key in clear, and a new nonce gives a different tag. Both sides have to hash the same parts
// in the same order.
mavu_net::lan::Tag lan_tag(const state::Key32& host_key, const mavu_net::lan::Nonce& nonce) {
  const auto* d = reinterpret_cast<const uint8_t*>(kTagDomain.data());
  const auto digest = mavu_crypto::sha256({mavu_crypto::ByteView(d, kTagDomain.size()),
                                           mavu_crypto::ByteView(host_key.data(), host_key.size()),
                                           mavu_crypto::ByteView(nonce.data(), nonce.size())});
  mavu_net::lan::Tag tag{};
  std::copy_n(digest.begin(), tag.size(), tag.begin());
  return tag;
}

LanResponder::LanResponder(std::shared_ptr<mavu_net::node::Node> node, std::shared_ptr<state::AgentState> state,
                           PendingMap pending, std::shared_ptr<mavu_base::Clock> clock)
    : node_(std::move(node)),
      state_(std::move(state)),
      pending_(std::move(pending)),
      clock_(clock ? std::move(clock) : state_->clock()),
      window_start_(clock_->now()) {}

LanSource lan_source(const mavu_net::SocketAddr& from) {
  return mavu_net::to_mapped(from).ip6();
}

// Keeps a use count per sender in a table of at most kLanSources entries. When it is full, the
// sender seen longest ago makes room, and the newcomer starts with a count of zero.
bool LanShares::admit(const LanSource& source) {
  // A counter in place of a clock: it orders the senders by their last query, which is what the
  // eviction compares.
  ++tick_;
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.source == source; });
  if (it == entries_.end()) {
    if (entries_.size() < kLanSources) {
      it = entries_.insert(entries_.end(), Entry{source});
    } else {
      it = std::min_element(entries_.begin(), entries_.end(),
                            [](const Entry& a, const Entry& b) { return a.seen < b.seen; });
      *it = Entry{source};
    }
  }
  it->seen = tick_;  // a refused sender stays seen, so its spent share is kept
  if (it->count >= kLanPerSource) return false;
  ++it->count;
  return true;
}

// The order of the checks matters. Queries not meant for this host end before they use up any rate
// limit, and repeats are resent before the limits are counted. What remains spends its share even
// if the configuration then declines it.
mavu_net::lan::Decision LanResponder::decide(const mavu_net::lan::Query& q, const mavu_net::SocketAddr& from) {
  using mavu_net::lan::Decline;
  // Forgets an asker left from an earlier query, so that answered cannot pair this query's outcome
  // with the wrong source.
  answering_.reset();
  // Bounds the tags compared for one datagram: eight are still read, nine are declined.
  if (q.w.size() > 8) return Decline{};
  const auto& own = state_->identity->public_key();
  const auto tag = lan_tag(own, q.n);
  if (std::find(q.w.begin(), q.w.end(), tag) == q.w.end()) return Decline{};
  if (q.m != mavu_proto::AuthMode::Account) return Decline{};
  // A query signed with this host's own key would be a request to connect to itself.
  if (q.c == own) return Decline{};
  const auto source = lan_source(from);
  for (const auto& e : recent_) {
    if (e.nonce != q.n) continue;
    // Only to the address that asked: resent elsewhere the cache would
    // reflect replies at whoever a forged query names.
    if (e.source != source) return Decline{};
    return mavu_net::lan::Resend{e.datagram};
  }

  const auto now = clock_->now();
  // The window opens with the first query after the old one has run out, not at fixed times. The
  // total and the senders' shares start over together.
  if (now - window_start_ > kLanWindow) {
    window_start_ = now;
    count_ = 0;
    shares_.clear();
  }
  // A sender past its share does not spend the window of the others.
  if (!shares_.admit(source)) return Decline{};
  // The limit across all senders. A query above it is declined but still counted.
  if (++count_ > kLanPerWindow) return Decline{};

  // Copied so that the lock is not held during the checks and the name lookup that follow.
  config::Config cfg;
  {
    std::lock_guard lk(state_->config_mu);
    cfg = state_->config;
  }
  if (!cfg.hosting_on() || !cfg.account || update::RESTARTING.load()) return Decline{};
  const auto status = state_->status();
  if (!status.device_id) return Decline{};
  const auto device_id = mavu_proto::parse_device_id(*status.device_id);
  if (!device_id) return Decline{};
  const std::string name = config::device_name(cfg);

  uint64_t session = 0;
  mavu_crypto::random_fill(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&session), sizeof session));
  // Leaves 53 of the 64 random bits, so the largest session is 9007199254740991, which a double
  // still holds exactly.
  session >>= 11;
  MAVU_INFO(kTarget, "connection request on the LAN",
            {{"from", mavu_proto::format_device_id(q.d)}, {"session", session}});

  mavu_proto::PeerInfo peer;
  peer.session = session;
  peer.device_id = q.d;
  peer.pubkey = q.c;
  peer.platform = q.p;
  peer.candidates = mavu_net::lan::lan_only(q.cands);
  // Recorded before the answer is returned, so that a controller connecting right after receiving
  // it is expected. There is no punch: the peer keeps its LAN candidates alone.
  pending_->insert(Pending(std::move(peer), q.m, HostPunch::none()));

  // Remembered for answered, which is given the query and the datagram but not the address they
  // belong to.
  answering_.emplace(q.n, source);
  return mavu_net::lan::Answer{session, *device_id, name, mavu_proto::Platform::MacOs};
}

std::vector<mavu_proto::Candidate> LanResponder::local_candidates() { return node_->local_candidates(); }

const mavu_crypto::Identity& LanResponder::identity() { return *state_->identity; }

void LanResponder::answered(const mavu_net::lan::Query& q, std::span<const uint8_t> datagram) {
  if (!answering_ || answering_->first != q.n) return;  // no asker to resend it to
  const LanSource source = answering_->second;
  answering_.reset();
  // A sender's own oldest goes first, so one sender cannot push out the others'.
  const auto mine = [&](const Recent& e) { return e.source == source; };
  if (static_cast<size_t>(std::count_if(recent_.begin(), recent_.end(), mine)) >= kLanRecentPerSource)
    recent_.erase(std::find_if(recent_.begin(), recent_.end(), mine));
  // Added at the back, so the front is the oldest and the first match of a source is that source's
  // oldest. Entries leave here by number and not by age.
  recent_.push_back(Recent{q.n, source, mavu_net::lan::Bytes(datagram.begin(), datagram.end())});
  if (recent_.size() > kLanRecent) recent_.pop_front();
}

rt::awaitable<void> lan_requests(std::shared_ptr<mavu_net::node::Node> node, std::shared_ptr<state::AgentState> state,
                                 PendingMap pending, LanOptions options) {
  if (options.env.get("MAVU_LAN") == std::optional<std::string>("0")) co_return;
  auto clock = options.clock ? options.clock : state->clock();
  std::chrono::seconds retry = options.first_retry;
  for (;;) {
    std::string failure;
    try {
      const auto ex = co_await boost::asio::this_coro::executor;
      auto socket = mavu_net::lan::bind_listen(ex, options.port);
      // Made anew for each bind, so the rate counts and the kept replies start empty after a
      // failure, while the pending map carries over.
      LanResponder responder(node, state, pending, clock);
      co_await mavu_net::lan::serve_on(socket, responder);
      // A normal return is handled like an error: the socket is bound again after the wait.
      failure = "receiving ended";
    } catch (const mavu_base::Error& e) {
      // The handlers just keep the text, because C++ allows no co_await inside a catch block; the
      // wait follows after it.
      failure = e.to_string();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    MAVU_WARN(kTarget, "LAN requests: " + failure + "; again in " + std::to_string(retry.count()) + "s");
    co_await rt::sleep(clock, retry);
    retry = next_lan_retry(retry, options.max_retry);
  }
}

}  // namespace mavu_agent
