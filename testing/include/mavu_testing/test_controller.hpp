#pragma once
// A controller for tests of the host: real QUIC on loopback from a node of
// its own, its own identity and protocol versions, the control stream with
// the hello, and each authentication method (or a deliberate misbehaviour).
//
//   auto ctl = co_await TestController::connect(host_addr, {});
//   pending.insert(ctl->peer_info(session));
//   co_await ctl->open_control();
//   co_await ctl->hello(session, AuthMode::Password, SessionKind::Control);
//   auto end = co_await ctl->password({"secret"});
//   EXPECT_TRUE(end.accepted());
//
// Every wait of the controller is bounded (`limit`), so a silent host fails
// the test instead of hanging it. Run it on a runtime's thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mavu_rt/common.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_proto/auth.hpp"
#include "mavu_proto/codec.hpp"
#include "mavu_proto/signal.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_testing {

template <class T>
using awaitable = mavu_rt::awaitable<T>;

struct ControllerOptions {
  // The controller's key; a fresh one when absent.
  std::optional<std::array<uint8_t, 32>> identity_secret;
  // The protocol identifiers offered, most preferred first (at most 8).
  std::vector<std::string> alpn = {"mavu-p2p/15"};
  std::string name = "Test controller";
  uint64_t device_id = 987654321;
  // The bound of every wait for the host.
  std::chrono::milliseconds limit{20000};
  // Connect from this node (one whose public address the test has already
  // learnt, behind a NAT) instead of a new one; it must carry the identity.
  std::shared_ptr<mavu_net::node::Node> node;
};

// What the host answered during one authentication.
struct AuthEnd {
  std::optional<mavu_proto::auth::PasswordChallenge> challenge;
  std::optional<uint32_t> approval_wait;
  std::string code;  // the short code from this side's exporter (approval)
  // The host's confirmation tag was there and verified with the role "host".
  bool host_confirmed = false;
  std::optional<mavu_proto::auth::AuthResult> result;
  std::optional<mavu_proto::text::Text> reason;  // the refusal's tail
  std::optional<mavu_proto::AccountReject> account_reject;
  // The host ended the stream (or the connection) before a verdict.
  bool ended = false;

  bool accepted() const { return result && result->ok; }
};

struct PasswordPlan {
  // The password tried for each salt of the challenge, in its order
  // (temporary first, then permanent); a missing entry tries "wrong".
  std::vector<std::string> guesses;
  // Send this many PAKE messages instead of one per salt.
  std::optional<size_t> pake_count;
  // Send the tags at these positions only (in this order); all when absent.
  std::optional<std::vector<size_t>> tag_positions;
};

class TestController {
 public:
  // Connects from a new node of its own on an ephemeral loopback port.
  // Throws the handshake's error.
  static awaitable<std::unique_ptr<TestController>> connect(mavu_net::SocketAddr host, ControllerOptions options);
  ~TestController();
  TestController(const TestController&) = delete;
  TestController& operator=(const TestController&) = delete;

  const std::array<uint8_t, 32>& public_key() const;
  mavu_net::quic::Connection& connection() { return conn_; }
  const ControllerOptions& options() const { return opts_; }
  // The controller's local address (its node's port on loopback).
  mavu_net::SocketAddr local_address() const;

  // The controller as a connection request describes it: this key, device
  // id and name, and the controller's loopback address as a host candidate
  // unless `candidates` are given.
  mavu_proto::PeerInfo peer_info(uint64_t session,
                                 std::optional<std::vector<mavu_proto::Candidate>> candidates = std::nullopt) const;

  // The session exporter and short code from this side of the connection.
  std::array<uint8_t, 32> exporter(uint64_t session) const;
  std::string sas_code(uint64_t session) const;

  // ---- the control stream
  awaitable<void> open_control();
  // AuthMsg::Hello without a kind, HelloWithKind with one; `tail` (for
  // example {1}: the user clicked to connect) follows in the same frame.
  awaitable<void> hello(uint64_t session, mavu_proto::AuthMode mode,
                        std::optional<mavu_proto::SessionKind> kind = std::nullopt,
                        std::vector<uint8_t> tail = {});
  awaitable<void> send(const mavu_proto::AuthMsg& msg);
  // Any bytes as one frame body.
  awaitable<void> send_frame(std::vector<uint8_t> body);
  // The next message of the control stream with its tail; nullopt when the
  // host finished the stream. Throws on a time-out or a broken stream.
  awaitable<std::optional<mavu_proto::Decoded<mavu_proto::AuthMsg>>> recv();
  // Any later message, as the session sends it (raw body).
  awaitable<std::optional<std::vector<uint8_t>>> recv_frame();
  // Waits until the host closes the connection (bounded), giving the reason.
  awaitable<mavu_net::quic::CloseReason> closed();

  // ---- the methods, each after hello()
  awaitable<AuthEnd> password(PasswordPlan plan);
  awaitable<AuthEnd> approval(uint64_t session);  // reads ApprovalWait, then the verdict
  awaitable<AuthEnd> token(std::array<uint8_t, 32> token);
  awaitable<AuthEnd> account(std::vector<uint8_t> certificate);
  // Reads messages until a verdict (AuthResult or AccountReject) or the end.
  awaitable<AuthEnd> verdict(AuthEnd so_far = {});

  void close(uint64_t code = 0, std::string_view reason = "bye");

  // Hands the control stream over (to a session client, after the verdict);
  // the controller's own reads and writes of it end here.
  std::pair<mavu_net::quic::SendStream, mavu_net::quic::RecvStream> take_control() {
    return {std::move(tx_), std::move(rx_)};
  }

 private:
  TestController() = default;
  ControllerOptions opts_;
  std::shared_ptr<const mavu_crypto::Identity> id_;
  std::shared_ptr<mavu_net::node::Node> node_;
  mavu_net::quic::Connection conn_;
  mavu_net::quic::SendStream tx_;
  mavu_net::quic::RecvStream rx_;
  uint64_t session_ = 0;
};

}  // namespace mavu_testing
