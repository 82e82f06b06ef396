// The QUIC node: socket, endpoint and raw-datagram forwarder.
#include <algorithm>

#include "mavu_base/log.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_net/node.hpp"

namespace mavu_net::node {

namespace {

constexpr std::string_view kTarget = "mavu_net::node";

// Copies every non-QUIC datagram onto the broadcast; ends with the socket.
// Never waits for subscribers: with none the datagram is dropped, and one
// that falls behind loses the oldest datagrams.
mavu_rt::awaitable<void> forward(mux::RawReceiver rx, mavu_rt::broadcast::Sender<mux::RawDatagram> tx) {
  while (auto d = co_await rx.recv()) (void)tx.send(std::move(*d));
}

// QUIC's initial packets are protected with AES-128-GCM: a server whose TLS
// configuration offers no TLS 1.3 suite usable for them cannot serve QUIC.
void check_initial_suite() {
  auto provider = mavu_crypto::provider();
  const auto& suites = provider->tls13_suites;
  if (std::find(suites.begin(), suites.end(), "TLS_AES_128_GCM_SHA256") == suites.end())
    throw mavu_base::Error("quic server crypto: no TLS 1.3 cipher suite usable for initial packets");
}

// What ngtcp2 runs differently from the settings asked for, in one line:
// the built-in settings differ every time, and nothing is wrong with that.
void log_settings(const TransportConfig& cfg) {
  std::vector<std::string> notes;
  if (auto w = cfg.cc_warning()) notes.push_back(*w);
  // The initial window is in the controller's note above.
  quic::TransportSettings rest = cfg.settings;
  rest.initial_window.reset();
  for (auto& o : quic::not_applied(rest)) notes.push_back(std::move(o));
  if (notes.empty()) return;
  std::string joined;
  for (const auto& n : notes) {
    if (!joined.empty()) joined += "; ";
    joined += n;
  }
  MAVU_INFO(kTarget, "transport settings as ngtcp2 runs them",
            {{"asked", cc_name(cfg.asked.kind)}, {"runs", cfg.running_name()}, {"differences", joined}});
}

}  // namespace

Node::Node(std::shared_ptr<const mavu_crypto::Identity> identity, Env env)
    : identity_(std::move(identity)), env_(std::move(env)) {}

// Members go in reverse order: the forwarder is aborted first, then the
// endpoint closes its connections, then the socket goes.
Node::~Node() = default;

std::shared_ptr<Node> Node::create(std::shared_ptr<const mavu_crypto::Identity> identity, uint16_t port,
                                   std::optional<std::vector<mavu_crypto::Bytes>> protocols, Env env) {
  auto& rt = mavu_rt::Runtime::current_or_global();
  std::shared_ptr<Node> node(new Node(std::move(identity), std::move(env)));

  mux::SocketOptions socket_options;
  socket_options.env = node->env_;
  auto [socket, raw_rx] = mux::MuxSocket::bind(rt.executor(), port, std::move(socket_options));
  node->mux_ = std::move(socket);

  quic::EndpointConfig cfg;
  cfg.env = node->env_;
  if (protocols) {
    cfg.server_tls = mavu_crypto::server_tls(*node->identity_, std::move(*protocols));
    check_initial_suite();
    CcChoice cc = cc_choice(node->env_);
    node->transport_ = transport_config_with(cc.kind, cc.rate, node->env_);
    cfg.transport = node->transport_->settings;
    log_settings(*node->transport_);
  }
  node->endpoint_ = quic::Endpoint::create(rt.executor(), node->mux_, std::move(cfg));
  node->forwarder_ = mavu_rt::TaskGuard(rt.spawn(forward(std::move(raw_rx), node->raw_)));
  return node;
}

std::vector<mavu_proto::Candidate> Node::local_candidates() const {
  return host_candidates(interface_addrs(), port(), mux_->dual_stack(), mux_->bound_if(), env_);
}

mavu_rt::awaitable<void> Node::shutdown() {
  co_await endpoint_->shutdown();
  forwarder_.abort();
  co_await forwarder_.finished();
}

uint16_t Node::port() const {
  try {
    return mux_->local_addr().port();
  } catch (const mavu_base::Error&) {
    return 0;
  }
}

}  // namespace mavu_net::node
