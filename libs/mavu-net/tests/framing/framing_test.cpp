// Framed peer messages between a host node and a controller on loopback:
// messages with tails, the frame cap, the end-of-stream rule, decoding
// errors, read deadlines and the byte budget of body buffers.
#include "mavu_net/framing.hpp"

#include "mavu_base/clock.hpp"
#include "mavu_proto/auth.hpp"
#include "mavu_proto/session.hpp"
#include "mavu_testing/eventually.hpp"
#include "node/loopback.hpp"

namespace mavu_net::test {
namespace {

using Bytes = std::vector<uint8_t>;
using mavu_proto::AuthMsg;
using mavu_proto::SessionMsg;
using mavu_proto::text::Text;
namespace auth = mavu_proto::auth;
namespace session = mavu_proto::session;
using quic::RecvStream;
using quic::SendStream;
using quic::StreamError;

class Framing : public NodePair {
 protected:
  void SetUp() override {
    make_nodes();
    connect();
  }

  // A stream the controller opened, as both sides hold it. The controller
  // writes `first` so that the host learns of the stream.
  struct Both {
    SendStream ctrl_tx;
    RecvStream ctrl_rx;
    SendStream host_tx;
    RecvStream host_rx;
  };
  Both open(Bytes first) {
    auto go = [&]() -> rt::awaitable<Both> {
      auto ctrl_side = co_await ctrl_conn.open_bi();
      co_await ctrl_side.first.write_all(first);
      auto host_side = co_await host_conn.accept_bi();
      co_return Both{std::move(ctrl_side.first), std::move(ctrl_side.second), std::move(host_side.first),
                     std::move(host_side.second)};
    };
    return run(go());
  }

  // Reads one frame on the host side (under `budget` when given) and returns
  // the error it fails with.
  template <class T>
  std::exception_ptr host_read_error(RecvStream& rx, framing::Budget* budget = nullptr) {
    auto go = [&]() -> rt::awaitable<std::exception_ptr> {
      try {
        auto read = budget ? framing::recv_msg<T>(rx, *budget) : framing::recv_msg<T>(rx);
        co_await std::move(read);
      } catch (...) {
        co_return std::current_exception();
      }
      co_return nullptr;
    };
    return run(go());
  }
};

// A frame prefix announcing `length`, then `sent` bytes of its body.
Bytes announce(uint32_t length, size_t sent) {
  Bytes b{uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  b.resize(4 + sent, 0x5A);
  return b;
}

// The error as E, when it is one.
template <class E>
std::optional<E> as(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const E& x) {
    return x;
  } catch (...) {
  }
  return std::nullopt;
}

TEST_F(Framing, PeerMessagesWithTailsBothWays) {
  const Text wrong("auth-wrong-password", {{"tries", int64_t{2}}});
  auto go = [&]() -> rt::awaitable<void> {
    // g++ 12 may destroy temporaries inside a co_await expression twice: every
    // message is named before it is sent.
    const AuthMsg hello_msg{auth::HelloWithKind{7, mavu_proto::AuthMode::Password, "laptop",
                                                mavu_proto::SessionKind::Control}};
    const AuthMsg refusal{auth::AuthResult{false, std::string("Wrong password")}};
    const SessionMsg keyframe{session::KeyframeRequest{}};
    const SessionMsg notice_msg{session::Notice{"Screen recording is off"}};
    const Text notice_text("notice-recording-off");

    auto ctrl_side = co_await ctrl_conn.open_bi();
    auto& tx = ctrl_side.first;
    auto& rx = ctrl_side.second;
    co_await framing::send_msg(tx, hello_msg);
    auto host_side = co_await host_conn.accept_bi();
    auto& htx = host_side.first;
    auto& hrx = host_side.second;

    auto hello = co_await framing::recv_msg_tail<AuthMsg>(hrx);
    EXPECT_TRUE(hello.has_value());
    if (!hello) co_return;
    EXPECT_EQ(std::get<auth::HelloWithKind>(hello->msg).name, "laptop");
    EXPECT_TRUE(hello->tail.empty());

    co_await framing::send_text(htx, refusal, wrong);
    co_await framing::send_msg(htx, keyframe);
    co_await framing::send_text(htx, notice_msg, notice_text);

    auto result = co_await framing::recv_msg_tail<AuthMsg>(rx);
    EXPECT_TRUE(result.has_value());
    if (!result) co_return;
    EXPECT_EQ(std::get<auth::AuthResult>(result->msg).reason, std::optional<std::string>("Wrong password"));
    EXPECT_EQ(result->tail.get<Text>(), wrong);
    // Back to back: each read takes exactly one frame.
    auto key = co_await framing::recv_msg<SessionMsg>(rx);
    EXPECT_TRUE(key && std::holds_alternative<session::KeyframeRequest>(*key));
    // recv_msg drops the tail.
    auto notice = co_await framing::recv_msg<SessionMsg>(rx);
    EXPECT_TRUE(notice.has_value());
    if (notice) {
      EXPECT_EQ(std::get<session::Notice>(*notice).text, "Screen recording is off");
    }

    // A clean finish between frames is the end, not an error.
    htx.finish();
    auto after = co_await framing::recv_msg<SessionMsg>(rx);
    EXPECT_FALSE(after.has_value());
    tx.finish();
    auto end = co_await framing::recv_msg_tail<AuthMsg>(hrx);
    EXPECT_FALSE(end.has_value());
  };
  run(go());
}

TEST_F(Framing, KeyframeRequestIsFiveBytesOnTheWire) {
  auto go = [&]() -> rt::awaitable<Bytes> {
    const SessionMsg keyframe{session::KeyframeRequest{}};
    auto tx = co_await ctrl_conn.open_uni();
    co_await framing::send_msg(tx, keyframe);
    tx.finish();
    auto rx = co_await host_conn.accept_uni();
    co_return co_await rx.read_to_end(100);
  };
  EXPECT_EQ(run(go()), (Bytes{0x01, 0x00, 0x00, 0x00, 0x06}));
}

TEST_F(Framing, FrameOfExactlyTheCapIsRead) {
  // ClipboardText: variant index (1 byte), length varint (4 bytes), text.
  SessionMsg big{session::ClipboardText{std::string(framing::kMaxFrame - 5, 'x')}};
  ASSERT_EQ(mavu_proto::encoded_size(big), framing::kMaxFrame);
  auto go = [&]() -> rt::awaitable<size_t> {
    auto ctrl_side = co_await ctrl_conn.open_bi();
    co_await framing::send_msg(ctrl_side.first, big);
    auto host_side = co_await host_conn.accept_bi();
    auto got = co_await framing::recv_msg<SessionMsg>(host_side.second);
    co_return got ? std::get<session::ClipboardText>(*got).text.size() : 0;
  };
  EXPECT_EQ(run(go()), framing::kMaxFrame - 5);
}

TEST_F(Framing, FrameOverTheCapIsRefusedUnread) {
  auto s = open({0x01, 0x00, 0x40, 0x00, 0x0A});  // announces 4194305, then one body byte
  auto e = host_read_error<SessionMsg>(s.host_rx);
  auto big = as<framing::FrameTooLarge>(e);
  ASSERT_TRUE(big.has_value());
  EXPECT_STREQ(big->what(), "frame too large: 4194305");
  EXPECT_EQ(big->length(), 4'194'305u);
  // The body was left in the stream.
  uint8_t next = 0;
  run(s.host_rx.read_exact(std::span<uint8_t>(&next, 1)));
  EXPECT_EQ(next, 0x0A);
}

TEST_F(Framing, EndOfStreamInsideAFrameIsFinishedEarly) {
  struct Case {
    Bytes bytes;
    size_t read;  // bytes of the prefix or the body that had arrived
  };
  const std::vector<Case> cases = {
      {{0x03, 0x00}, 2},                    // inside the length prefix
      {{0x03}, 1},
      {{0x0A, 0x00, 0x00, 0x00, 1, 2, 3}, 3},  // inside the body
      {{0x01, 0x00, 0x00, 0x00}, 0},
  };
  for (const auto& c : cases) {
    auto s = open(c.bytes);
    s.ctrl_tx.finish();
    auto e = host_read_error<SessionMsg>(s.host_rx);
    auto se = as<StreamError>(e);
    ASSERT_TRUE(se.has_value()) << c.bytes.size();
    EXPECT_EQ(se->kind(), StreamError::Kind::FinishedEarly);
    EXPECT_EQ(se->bytes_read(), c.read);
  }
}

TEST_F(Framing, EmptyStreamEndsCleanly) {
  auto go = [&]() -> rt::awaitable<bool> {
    auto tx = co_await ctrl_conn.open_uni();
    tx.finish();
    auto rx = co_await host_conn.accept_uni();
    auto m = co_await framing::recv_msg_tail<AuthMsg>(rx);
    co_return m.has_value();
  };
  EXPECT_FALSE(run(go()));
}

TEST_F(Framing, UndecodableBodiesFailWithTheDecodingError) {
  struct Case {
    Bytes bytes;
    mavu_proto::DecodeErrorKind kind;
  };
  const std::vector<Case> cases = {
      {{0x00, 0x00, 0x00, 0x00}, mavu_proto::DecodeErrorKind::EndOfData},
      {{0x01, 0x00, 0x00, 0x00, 99}, mavu_proto::DecodeErrorKind::InvalidValue},  // no variant 99
      {{0x02, 0x00, 0x00, 0x00, 26, 2}, mavu_proto::DecodeErrorKind::InvalidBool},
  };
  for (const auto& c : cases) {
    auto s = open(c.bytes);
    auto de = as<mavu_proto::DecodeError>(host_read_error<SessionMsg>(s.host_rx));
    ASSERT_TRUE(de.has_value()) << c.bytes.size();
    EXPECT_EQ(de->kind(), c.kind);
  }
}

TEST_F(Framing, ResetByThePeerIsTheStreamsError) {
  auto s = open({0x05, 0x00});
  s.ctrl_tx.reset(42);
  auto se = as<StreamError>(host_read_error<SessionMsg>(s.host_rx));
  ASSERT_TRUE(se.has_value());
  EXPECT_EQ(se->kind(), StreamError::Kind::Reset);
  EXPECT_EQ(se->code(), 42u);
}

// A peer that sends its hello and then nothing: the keep-alive holds the
// connection open, so only the caller's deadline ends the wait.
TEST_F(Framing, DeadlineEndsAReadOfASilentPeer) {
  auto s = open(mavu_proto::encode(AuthMsg{auth::Hello{1, mavu_proto::AuthMode::Password, "x"}}));
  auto go = [&]() -> rt::awaitable<void> {
    auto hello = co_await framing::recv_msg<AuthMsg>(s.host_rx, std::chrono::seconds(5));
    EXPECT_TRUE(hello.has_value());
    auto start = std::chrono::steady_clock::now();
    bool timed_out = false;
    try {
      co_await framing::recv_msg_tail<AuthMsg>(s.host_rx, start + std::chrono::milliseconds(100));
    } catch (const framing::ReadTimedOut&) {
      timed_out = true;
    }
    EXPECT_TRUE(timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  };
  run(go());
  // The connection is still good for other streams.
  auto other = open(mavu_proto::encode(SessionMsg{session::KeyframeRequest{}}));
  auto again = [&]() -> rt::awaitable<bool> {
    auto m = co_await framing::recv_msg<SessionMsg>(other.host_rx, std::chrono::seconds(5));
    co_return m && std::holds_alternative<session::KeyframeRequest>(*m);
  };
  EXPECT_TRUE(run(again()));
  // The distinct error is also the runtime's time-out.
  EXPECT_TRUE((std::is_base_of_v<mavu_rt::TimedOut, framing::ReadTimedOut>));
}

// Each read under a budget of its own: what the body buffer grew to at its
// largest (the budget's peak), how the read ended, and that every charge
// came back however it ended.
TEST_F(Framing, BodyBuffersGrowWithWhatArrivesWithinTheBudget) {
  enum class End { Frame, FinishedEarly, Exhausted, TooLarge };
  constexpr size_t k = framing::kFirstChunk;
  struct Case {
    const char* name;
    size_t capacity;
    uint32_t length;  // announced
    size_t sent;      // body bytes that follow before the stream finishes
    End end;
    size_t peak;
  };
  const std::vector<Case> cases = {
      // A 4 MiB announcement with a few bytes behind it costs the first chunk.
      {"announced, barely sent", framing::kUnauthenticatedBudget, framing::kMaxFrame, 10, End::FinishedEarly, k},
      // Never more than twice what arrived: a full buffer doubles once.
      {"half sent", framing::kUnauthenticatedBudget, framing::kMaxFrame, 3 * k, End::FinishedEarly, 4 * k},
      {"whole cap, budget exactly it", framing::kMaxFrame, framing::kMaxFrame, framing::kMaxFrame, End::Frame,
       framing::kMaxFrame},
      {"odd length", 16 * k, 2 * k + 17, 2 * k + 17, End::Frame, 2 * k + 17},
      {"empty body", 0, 0, 0, End::Frame, 0},
      // The growth from 2k to 4k does not fit 3k: refused as soon as 2k are in.
      {"growth past the budget", 3 * k, framing::kMaxFrame, 2 * k, End::Exhausted, 2 * k},
      {"first chunk past the budget", k - 1, framing::kMaxFrame, 10, End::Exhausted, 0},
      {"over the cap, nothing charged", framing::kUnauthenticatedBudget, framing::kMaxFrame + 1, 10, End::TooLarge,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    framing::Budget budget(c.capacity);
    auto s = open(announce(c.length, 0));
    // The body is written while the host reads: the stream's flow control
    // window is smaller than the largest body.
    auto writer = runtime.spawn([](SendStream& tx, size_t n) -> rt::awaitable<void> {
      Bytes body(n, 0x5A);
      co_await tx.write_all(body);
      tx.finish();
    }(s.ctrl_tx, c.sent));
    using Result = std::pair<std::optional<Bytes>, std::exception_ptr>;
    auto go = [&]() -> rt::awaitable<Result> {
      Result r;
      try {
        auto read = framing::recv_frame(s.host_rx, budget);
        r.first = co_await std::move(read);
      } catch (...) {
        r.second = std::current_exception();
      }
      co_return r;
    };
    auto [body, error] = run(go());
    switch (c.end) {
      case End::Frame:
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ(body->size(), c.length);
        EXPECT_EQ(body->capacity(), c.length) << "the last growth stops at the announced length";
        break;
      case End::FinishedEarly: {
        auto se = as<StreamError>(error);
        ASSERT_TRUE(se.has_value());
        EXPECT_EQ(se->kind(), StreamError::Kind::FinishedEarly);
        EXPECT_EQ(se->bytes_read(), c.sent);
        break;
      }
      case End::Exhausted: {
        auto ex = as<framing::BudgetExhausted>(error);
        ASSERT_TRUE(ex.has_value());
        EXPECT_STREQ(ex->what(), "frame budget exhausted");
        break;
      }
      case End::TooLarge:
        EXPECT_TRUE(as<framing::FrameTooLarge>(error).has_value());
        break;
    }
    EXPECT_EQ(budget.peak(), c.peak);
    EXPECT_EQ(budget.charged(), 0u);
    // The writer may be stuck behind flow control once the host stops reading.
    s.host_rx.stop(0);
    try {
      run(writer.join());
    } catch (const StreamError&) {
    }
  }
}

// Two peers on one budget: what one holds is not there for the other, and a
// read abandoned at its time-out gives its share back.
TEST_F(Framing, ReadsShareTheirBudget) {
  constexpr size_t k = framing::kFirstChunk;
  framing::Budget budget(2 * k + k / 2);
  auto silent = open(announce(framing::kMaxFrame, 10));  // then nothing more
  auto clock = std::make_shared<mavu_base::ManualClock>();
  auto held = runtime.spawn([](RecvStream& rx, framing::Budget& b,
                               std::shared_ptr<mavu_base::Clock> c) -> rt::awaitable<void> {
    auto read = framing::recv_frame(rx, b);
    auto limited = rt::timeout(std::move(c), std::chrono::hours(1), std::move(read));
    co_await std::move(limited);
  }(silent.host_rx, budget, clock));
  ASSERT_TRUE(mavu_testing::eventually([&] { return budget.charged() == k && clock->watchers() > 0; }));

  // 1.5k are left: the second read gets its first chunk, not its growth to 2k.
  auto second = open(announce(framing::kMaxFrame, k + 1));
  EXPECT_TRUE(as<framing::BudgetExhausted>(host_read_error<SessionMsg>(second.host_rx, &budget)).has_value());
  EXPECT_EQ(budget.peak(), 2 * k);
  EXPECT_EQ(budget.charged(), k);

  clock->advance(std::chrono::hours(1));
  EXPECT_THROW(run(held.join()), rt::TimedOut);
  EXPECT_EQ(budget.charged(), 0u);
  // With the budget back, a whole frame fits again.
  auto third = open(mavu_proto::encode(SessionMsg{session::KeyframeRequest{}}));
  auto go = [&]() -> rt::awaitable<bool> {
    auto m = co_await framing::recv_msg<SessionMsg>(third.host_rx, budget);
    co_return m && std::holds_alternative<session::KeyframeRequest>(*m);
  };
  EXPECT_TRUE(run(go()));
  EXPECT_EQ(budget.charged(), 0u);
}

}  // namespace
}  // namespace mavu_net::test

namespace mavu_net::test {
namespace {

// Budgets inside budgets: a charge takes every level or none, and a key's
// share is one budget while anything holds it.
TEST(FrameBudget, ChargesTakeEveryLevelOrNone) {
  auto root = std::make_shared<framing::Budget>(100);
  auto a = root->share("a", 60);
  auto a1 = std::make_shared<framing::Budget>(40, framing::kMaxFrame, a);
  auto a2 = std::make_shared<framing::Budget>(40, framing::kMaxFrame, a);
  auto b1 = std::make_shared<framing::Budget>(50, framing::kMaxFrame, root->share("b", 60));
  struct Step {
    framing::Budget* b;
    size_t n;
    bool fits;
    const char* why;
  };
  const std::vector<Step> steps = {
      {a1.get(), 40, true, "a connection's whole budget"},
      {a1.get(), 1, false, "past the connection's own"},
      {a2.get(), 21, false, "past its source's share (40 + 21 > 60)"},
      {a2.get(), 20, true, "the rest of the share"},
      {b1.get(), 41, false, "past the process's (60 + 41 > 100) though within its share"},
      {b1.get(), 40, true, "the rest of the process's"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.why);
    const size_t before = root->charged();
    EXPECT_EQ(s.b->try_charge(s.n), s.fits);
    EXPECT_EQ(root->charged(), before + (s.fits ? s.n : 0));
  }
  EXPECT_EQ(a->charged(), 60u);
  EXPECT_EQ(root->share("a", 60), a) << "one share per key while it is held";
  a1->release(40);
  a2->release(20);
  b1->release(40);
  EXPECT_EQ(root->charged(), 0u);
  EXPECT_EQ(root->peak(), 100u);

  // A share goes with its last holder.
  EXPECT_EQ(root->shares(), 2u);
  a.reset();
  a1.reset();
  a2.reset();
  EXPECT_EQ(root->shares(), 1u);
  b1.reset();
  EXPECT_EQ(root->shares(), 0u);
}

// Before the verdict every connection reads under its source's share, after
// it under its controller's; the process-wide budgets are back to nothing
// when the connections' budgets go.
TEST(FrameBudget, ConnectionsShareTheirSourcesAndPeers) {
  ASSERT_EQ(framing::unauthenticated().shares(), 0u);
  auto one = framing::unauthenticated_for(SocketAddr::v4({127, 8, 0, 1}, 4000));
  auto same = framing::unauthenticated_for(SocketAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 8, 0, 1}, 5000));
  auto v6a = framing::unauthenticated_for(SocketAddr::v6({0x20, 0x01, 0xd, 0xb8, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}, 1));
  auto v6b = framing::unauthenticated_for(SocketAddr::v6({0x20, 0x01, 0xd, 0xb8, 0, 0, 0, 1, 9, 9, 9, 9, 9, 9, 9, 9}, 2));
  auto v6c = framing::unauthenticated_for(SocketAddr::v6({0x20, 0x01, 0xd, 0xb8, 0, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8}, 1));
  EXPECT_EQ(one->parent(), same->parent()) << "an IPv4-mapped address is its IPv4 source";
  EXPECT_EQ(v6a->parent(), v6b->parent()) << "one /64 is one source";
  EXPECT_NE(v6a->parent(), v6c->parent());
  EXPECT_EQ(one->capacity(), framing::kUnauthenticatedPerConnection);
  EXPECT_EQ(one->max_frame(), framing::kMaxPreAuthFrame);
  EXPECT_EQ(one->parent()->capacity(), framing::kUnauthenticatedPerSource);
  EXPECT_EQ(framing::unauthenticated().shares(), 3u);

  std::array<uint8_t, 32> key{};
  key.fill(7);
  auto c1 = framing::authenticated_for(key);
  auto c2 = framing::authenticated_for(key);
  EXPECT_EQ(c1->parent(), c2->parent());
  EXPECT_EQ(c1->capacity(), framing::kAuthenticatedPerConnection);
  EXPECT_EQ(c1->max_frame(), framing::kMaxFrame);
  EXPECT_EQ(c1->parent()->capacity(), framing::kAuthenticatedPerPeer);
  EXPECT_LT(framing::kAuthenticatedPerPeer, framing::kAuthenticatedBudget) << "no controller fills it alone";

  one.reset(), same.reset(), v6a.reset(), v6b.reset(), v6c.reset(), c1.reset(), c2.reset();
  EXPECT_EQ(framing::unauthenticated().shares(), 0u);
  EXPECT_EQ(framing::authenticated().shares(), 0u);
}

// What a controller sends before the verdict fits the frame cap of that
// time, with room: a hello whose display name is a thousand CJK characters
// (3,000 bytes), an account certificate, the PAKE messages and tags for both
// passwords, a resume token.
TEST(FrameBudget, EveryMessageBeforeTheVerdictFits) {
  std::string name;
  for (int i = 0; i < 1000; ++i) name += "\xe5\x90\x8d";  // 名
  const std::vector<std::pair<const char*, AuthMsg>> messages = {
      {"hello with kind", auth::HelloWithKind{~uint64_t{0}, mavu_proto::AuthMode::Password, name,
                                               mavu_proto::SessionKind::Files}},
      {"account certificate", auth::AccountCert{Bytes(177, 0xAC)}},
      {"PAKE messages", auth::Pake{{Bytes(33, 1), Bytes(33, 2)}}},
      {"confirmation tags", auth::PakeConfirm{{auth::Token32{}, auth::Token32{}}}},
      {"resume token", auth::Token{}},
  };
  for (const auto& [what, m] : messages) {
    SCOPED_TRACE(what);
    auto frame = mavu_proto::encode(m);
    frame.push_back(1);  // the hello's tail: the user clicked to connect
    EXPECT_LE(frame.size() - mavu_proto::kFrameHeader, framing::kMaxPreAuthFrame);
  }
  EXPECT_LE(mavu_proto::encode(AuthMsg{auth::AccountCert{Bytes(177, 0xAC)}}).size(), 4u + 180u);
}

// A connection's own budget decides for every read of its streams, also
// over one a caller passes, and its frame cap with it.
TEST_F(Framing, TheConnectionsBudgetDecides) {
  auto own = std::make_shared<framing::Budget>(3 * framing::kFirstChunk, framing::kMaxPreAuthFrame);
  host_conn.set_frame_budget(own);
  framing::Budget given(framing::kMaxFrame);
  struct Case {
    const char* name;
    Bytes sent;
    bool with_given;
    std::function<bool(std::exception_ptr)> fails_as;
  };
  const std::vector<Case> cases = {
      {"one byte over its frame cap", announce(framing::kMaxPreAuthFrame + 1, 10), true,
       [](std::exception_ptr e) {
         auto t = as<framing::FrameTooLarge>(e);
         return t && std::string(t->what()) == "frame too large: 4097";
       }},
      {"exactly its frame cap", announce(framing::kMaxPreAuthFrame, framing::kMaxPreAuthFrame), false,
       [](std::exception_ptr e) { return as<mavu_proto::DecodeError>(e).has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = open(c.sent);
    auto e = host_read_error<SessionMsg>(s.host_rx, c.with_given ? &given : nullptr);
    EXPECT_TRUE(c.fails_as(e));
    EXPECT_EQ(given.peak(), 0u) << "the caller's budget is not charged";
  }
  EXPECT_EQ(own->peak(), framing::kMaxPreAuthFrame);
  EXPECT_EQ(own->charged(), 0u);

  // Held reads count against it: the fourth chunk does not fit.
  std::vector<Both> held;
  held.reserve(4);  // the reads hold references into it
  std::vector<rt::JoinHandle<std::exception_ptr>> reads;
  for (int i = 0; i < 4; ++i) {
    held.push_back(open(announce(framing::kMaxPreAuthFrame, 10)));
    reads.push_back(runtime.spawn([](RecvStream& rx) -> rt::awaitable<std::exception_ptr> {
      try {
        co_await framing::recv_frame(rx);
      } catch (...) {
        co_return std::current_exception();
      }
      co_return nullptr;
    }(held.back().host_rx)));
  }
  ASSERT_TRUE(mavu_testing::eventually([&] { return own->charged() == 3 * framing::kFirstChunk; }));
  size_t exhausted = 0;
  ASSERT_TRUE(mavu_testing::eventually([&] {
    exhausted = 0;
    for (auto& r : reads) exhausted += r.is_finished();
    return exhausted == 1;
  }));
  for (auto& h : held) h.ctrl_tx.finish();
  size_t budget_errors = 0;
  for (auto& r : reads) budget_errors += as<framing::BudgetExhausted>(run(r.join())).has_value();
  EXPECT_EQ(budget_errors, 1u);
  EXPECT_EQ(own->charged(), 0u);
}

}  // namespace
}  // namespace mavu_net::test
