/*
 * Plays the controller's side of the authentication exchange against a host. The usual order is
 * `connect`, `open_control`, `hello`, then one of `password`, `approval`, `token` or `account`,
 * each of which returns an AuthEnd saying how it ended. These methods share the connection, the
 * control streams and the session number from `hello`. Tests can bend the exchange through extra
 * bytes, raw frames and the password plan.
 */
#include "mavu_testing/test_controller.hpp"

#include "mavu_base/error.hpp"
#include "mavu_base/gcc_warnings.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/pake.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_net/peer.hpp"

namespace mavu_testing {

namespace rt = mavu_rt;
namespace msg = mavu_proto::auth;
namespace framing = mavu_net::framing;
using mavu_proto::AuthMsg;

// g++ 12 pairs the coroutine frames' operator delete with the wrong
// allocation function (a false positive of its coroutine lowering).
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

awaitable<std::unique_ptr<TestController>> TestController::connect(mavu_net::SocketAddr host,
                                                                   ControllerOptions options) {
  std::unique_ptr<TestController> c(new TestController());
  c->opts_ = std::move(options);
  c->id_ = std::make_shared<mavu_crypto::Identity>(
      c->opts_.identity_secret ? mavu_crypto::Identity::from_secret(*c->opts_.identity_secret)
                               : mavu_crypto::Identity::generate());
  // A node passed in the options is used as it is, so several controllers can share one; otherwise
  // this controller creates its own.
  c->node_ = c->opts_.node ? c->opts_.node : mavu_net::node::Node::create(c->id_, 0, std::nullopt, mavu_base::Env::table({}));
  std::vector<mavu_crypto::Bytes> alpn;
  for (auto& a : c->opts_.alpn) alpn.emplace_back(a.begin(), a.end());
  auto tls = mavu_crypto::client_tls(*c->id_, std::move(alpn));
  auto attempt = c->node_->endpoint()->connect(host, tls);
  // The limit covers the whole connection attempt, so an unreachable host fails the test instead
  // of hanging it.
  auto limited = rt::timeout(c->opts_.limit, std::move(attempt));
  c->conn_ = co_await std::move(limited);
  co_return c;
}

TestController::~TestController() = default;

const std::array<uint8_t, 32>& TestController::public_key() const { return id_->public_key(); }

mavu_net::SocketAddr TestController::local_address() const {
  return mavu_net::SocketAddr::v4({127, 0, 0, 1}, node_->port());
}

// Without candidates the loopback address is offered as the only one. An empty list isn't the same
// as none: it is kept and offers nothing.
mavu_proto::PeerInfo TestController::peer_info(uint64_t session,
                                               std::optional<std::vector<mavu_proto::Candidate>> candidates) const {
  mavu_proto::PeerInfo p;
  p.session = session;
  p.device_id = opts_.device_id;
  p.pubkey = id_->public_key();
  p.name = opts_.name;
  if (candidates) {
    p.candidates = std::move(*candidates);
  } else {
    p.candidates.push_back({mavu_net::node::to_proto(local_address()), mavu_proto::CandidateKind::Host});
  }
  return p;
}

// The value depends on this connection and session, so it can be asked for only once connected.
// The PAKE confirmations and the code from `sas_code` are both built on it.
std::array<uint8_t, 32> TestController::exporter(uint64_t session) const {
  return mavu_net::session_exporter(conn_, session);
}

std::string TestController::sas_code(uint64_t session) const { return mavu_crypto::sas_code(exporter(session)); }

// Must finish before the first send or receive, which use these two streams.
awaitable<void> TestController::open_control() {
  auto open = conn_.open_bi();
  auto pair = co_await std::move(open);
  tx_ = std::move(pair.first);
  rx_ = std::move(pair.second);
}

awaitable<void> TestController::hello(uint64_t session, mavu_proto::AuthMode mode,
                                      std::optional<mavu_proto::SessionKind> kind, std::vector<uint8_t> tail) {
  // Kept for `password`, whose PAKE start and exporter need the same session number.
  session_ = session;
  AuthMsg m = kind ? AuthMsg(msg::HelloWithKind{session, mode, opts_.name, *kind})
                   : AuthMsg(msg::Hello{session, mode, opts_.name});
  auto frame = mavu_proto::encode(m);  // a whole frame: the tail goes into its body
  std::vector<uint8_t> body(frame.begin() + mavu_proto::kFrameHeader, frame.end());
  body.insert(body.end(), tail.begin(), tail.end());
  // `send_frame` writes a new length that includes the tail; the header from encoding would be too
  // short.
  co_await send_frame(std::move(body));
}

awaitable<void> TestController::send(const AuthMsg& m) {
  auto frame = mavu_proto::encode(m);
  co_await tx_.write_all(frame);
}

// Sends any bytes as one frame without checking that they form a message, which lets tests send
// malformed ones.
awaitable<void> TestController::send_frame(std::vector<uint8_t> body) {
  std::vector<uint8_t> frame(4 + body.size());
  uint32_t n = static_cast<uint32_t>(body.size());
  // The length goes out lowest byte first: a body of 300 bytes starts with 2c 01 00 00.
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(n >> (8 * i));
  std::copy(body.begin(), body.end(), frame.begin() + 4);
  co_await tx_.write_all(frame);
}

// Gives an empty result when the stream has ended; each call waits at most the configured limit.
awaitable<std::optional<mavu_proto::Decoded<AuthMsg>>> TestController::recv() {
  auto read = framing::recv_msg_tail<AuthMsg>(rx_, std::chrono::steady_clock::duration(opts_.limit));
  co_return co_await std::move(read);
}

awaitable<std::optional<std::vector<uint8_t>>> TestController::recv_frame() {
  auto read = framing::recv_frame(rx_, std::chrono::steady_clock::duration(opts_.limit));
  co_return co_await std::move(read);
}

awaitable<mavu_net::quic::CloseReason> TestController::closed() {
  auto wait = conn_.closed();
  auto limited = rt::timeout(opts_.limit, std::move(wait));
  co_return co_await std::move(limited);
}

void TestController::close(uint64_t code, std::string_view reason) { conn_.close(code, reason); }

namespace {
// Whether the next read ended the exchange: the stream finished, or the
// connection or stream broke.
template <class F>
awaitable<std::optional<mavu_proto::Decoded<AuthMsg>>> read_or_end(F&& read, bool& ended) {
  // Only stream and connection errors turn into `ended`; anything else reaches the test as an
  // exception. `read` is held by reference, so callers keep it in a local variable across the
  // await.
  try {
    auto m = co_await read();
    if (!m) ended = true;
    co_return m;
  } catch (const mavu_net::quic::StreamError&) {
    ended = true;
  } catch (const mavu_net::quic::ConnectionError&) {
    ended = true;
  }
  co_return std::nullopt;
}

// Runs as a blocking job so that the key derivation doesn't stall the coroutines. The arguments
// are taken by value because the job runs on another thread.
std::array<uint8_t, 32> derive(std::string password, msg::Salt salt) {
  auto s = mavu_crypto::derive_secret(password, salt);
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = s[i];
  return out;
}
}  // namespace

// Reads until a result, an account refusal or the end of the exchange. A request to wait for
// approval is noted and reading goes on, so the last such notice is the one kept.
awaitable<AuthEnd> TestController::verdict(AuthEnd end) {
  for (;;) {
    auto reader = [this] { return recv(); };
    auto m = co_await read_or_end(reader, end.ended);
    if (!m) co_return end;
    if (auto* r = std::get_if<msg::AuthResult>(&m->msg)) {
      end.result = *r;
      if (auto text = m->tail.get<mavu_proto::text::Text>()) end.reason = *text;
      co_return end;
    }
    if (auto* a = std::get_if<msg::AccountReject>(&m->msg)) {
      end.account_reject = a->reason;
      co_return end;
    }
    if (auto* w = std::get_if<msg::ApprovalWait>(&m->msg)) end.approval_wait = w->seconds;
    // Anything else before the verdict is noted by the callers that expect it.
  }
}

// Goes through challenge, PAKE messages, confirmations and verdict. If the host ends the exchange
// at any step, what was learned so far is returned; a message of the wrong kind in the first two
// steps throws.
awaitable<AuthEnd> TestController::password(PasswordPlan plan) {
  AuthEnd end;
  auto reader = [this] { return recv(); };
  auto first = co_await read_or_end(reader, end.ended);
  if (!first) co_return end;
  auto* c = std::get_if<msg::PasswordChallenge>(&first->msg);
  if (!c) throw mavu_base::Error("test controller: expected a password challenge");
  end.challenge = *c;
  std::vector<msg::Salt> salts;
  // This order ties guesses to salts: the first guess goes with the temporary salt if there is
  // one, otherwise with the fixed salt.
  if (c->temp_salt) salts.push_back(*c->temp_salt);
  if (c->fixed_salt) salts.push_back(*c->fixed_salt);
  if (salts.empty()) co_return end;  // locked out or nothing configured: no more messages

  std::vector<mavu_crypto::Pake> states;
  msg::Pake ours;
  for (size_t i = 0; i < salts.size(); ++i) {
    // Every salt gets a message; those beyond the given guesses use "wrong".
    std::string guess = i < plan.guesses.size() ? plan.guesses[i] : "wrong";
    auto job = rt::spawn_blocking(derive, guess, salts[i]);
    auto secret = co_await std::move(job);
    auto st = mavu_crypto::Pake::start(secret, session_);
    ours.messages.emplace_back(st.message.begin(), st.message.end());
    states.push_back(std::move(st.state));
  }
  // Changes only what is sent, not the states. With one salt and a count of 3, two entries of 33
  // zero bytes are added; a count of 0 sends none.
  if (plan.pake_count) ours.messages.resize(*plan.pake_count, mavu_proto::Bytes(33, 0));
  AuthMsg pake_msg = ours;
  co_await send(pake_msg);

  auto second = co_await read_or_end(reader, end.ended);
  if (!second) co_return end;
  auto* theirs = std::get_if<msg::Pake>(&second->msg);
  if (!theirs) throw mavu_base::Error("test controller: expected the host's PAKE message");
  // Holds one entry per salt, empty where the host's message is missing or can't be used, so
  // positions still match the guesses.
  std::vector<std::optional<mavu_crypto::Secret32>> keys;
  for (size_t i = 0; i < states.size(); ++i) {
    try {
      if (i >= theirs->messages.size()) throw mavu_base::Error("missing");
      keys.emplace_back(std::move(states[i]).finish(theirs->messages[i]));
    } catch (const mavu_base::Error&) {
      keys.emplace_back(std::nullopt);
    }
  }
  auto ex = exporter(session_);
  std::vector<size_t> positions;
  // The plan can reorder, repeat or leave out tags: {1, 0} swaps two, {1} sends only the second.
  if (plan.tag_positions) {
    positions = *plan.tag_positions;
  } else {
    for (size_t i = 0; i < keys.size(); ++i) positions.push_back(i);
  }
  msg::PakeConfirm tags;
  for (size_t i : positions) {
    // A position without a key, or beyond the list, still sends a tag, which stays all zero.
    std::array<uint8_t, 32> tag{};
    if (i < keys.size() && keys[i]) tag = mavu_crypto::confirm_mac(*keys[i], ex, "controller");
    tags.confirmations.push_back(tag);
  }
  AuthMsg tags_msg = tags;
  co_await send(tags_msg);

  auto third = co_await read_or_end(reader, end.ended);
  if (!third) co_return end;
  if (auto* t = std::get_if<msg::PakeConfirm>(&third->msg)) {
    // The host's single confirmation doesn't say which password matched, so it is tried against
    // each key. Any other number of confirmations leaves the host unconfirmed.
    for (auto& k : keys)
      if (k && t->confirmations.size() == 1 && mavu_crypto::verify_mac(*k, ex, "host", t->confirmations[0]))
        end.host_confirmed = true;
    auto rest = verdict(std::move(end));
    co_return co_await std::move(rest);
  }
  // The host may skip its confirmation and answer at once, as with a refusal.
  if (auto* r = std::get_if<msg::AuthResult>(&third->msg)) {
    end.result = *r;
    if (auto text = third->tail.get<mavu_proto::text::Text>()) end.reason = *text;
    // A host that accepts without proving it knows the password is refused
    // by a real controller: say so in the result.
    if (r->ok && !end.host_confirmed) end.result->ok = false;
  }
  co_return end;
}

// Sends nothing: it works out the code for this session, then waits for the decision.
awaitable<AuthEnd> TestController::approval(uint64_t session) {
  AuthEnd end;
  end.code = sas_code(session);
  auto rest = verdict(std::move(end));
  co_return co_await std::move(rest);
}

awaitable<AuthEnd> TestController::token(std::array<uint8_t, 32> token) {
  AuthMsg m = msg::Token{token};
  AuthEnd end;
  // A host that refused at the hello may have closed already; its verdict
  // is still there to read.
  try {
    co_await send(m);
  } catch (const mavu_base::Error&) {
  }
  auto rest = verdict(std::move(end));
  co_return co_await std::move(rest);
}

awaitable<AuthEnd> TestController::account(std::vector<uint8_t> certificate) {
  AuthMsg m = msg::AccountCert{std::move(certificate)};
  AuthEnd end;
  // As with a token, a failed send isn't the answer: the host may have refused and closed already,
  // so its verdict is read either way.
  try {
    co_await send(m);
  } catch (const mavu_base::Error&) {
  }
  auto rest = verdict(std::move(end));
  co_return co_await std::move(rest);
}

MAVU_GCC_IGNORE_END

}  // namespace mavu_testing
