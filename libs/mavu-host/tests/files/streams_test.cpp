// The file streams end to end over real QUIC on loopback, with a fake host
// environment: uploads with resume, refusals, downloads and their edge cases,
// downloads behind the bulk gate on a manual clock, the files-only connection.
#include <condition_variable>
#include <map>
#include <random>
#include <set>

#include "mavu_testing/host_signal.hpp"
#include "fixture.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_host/files_session.hpp"
#include "mavu_host/usb.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_proto/session.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/file_client.hpp"
#include "quic/loopback.hpp"

namespace files_test {
namespace {

namespace rt = mavu_rt;
namespace quic = mavu_net::quic;
namespace so = mavu_proto::stream_open;
namespace fr = mavu_proto::file_reply;
namespace fo = mavu_proto::file_op;
using mavu_proto::StreamOpen;
using mavu_testing::FileClient;
using namespace std::chrono_literals;

// A remembered signal like the agent's.
using FakeSignal = mavu_testing::FiredSignal;

// Runtime threads call this while the test thread reads and changes it, so mu guards both rights
// and received. The calls that the file streams do not depend on answer with nothing or do
// nothing.
class FakeHost final : public mavu_host::HostEnv {
 public:
  // A default value grants every right the refusal table checks, so a test that does not touch it
  // runs unrestricted.
  mavu_proto::ipc::Features rights;
  std::mutex mu;
  // The name and final path of each upload the host announced, in the order of the announcements.
  std::vector<std::pair<std::string, std::string>> received;
  FakeSignal disconnect;
  rt::watch::Sender<mavu_host::ViewSwitch> switches{mavu_host::ViewSwitch{0, false}};

  // Returns a copy under the lock. The refusal table changes the rights between requests on one
  // connection and relies on the next request seeing them.
  mavu_proto::ipc::Features features() override {
    std::lock_guard lk(mu);
    return rights;
  }
  void file_received(std::string name, std::filesystem::path path) override {
    std::lock_guard lk(mu);
    received.emplace_back(std::move(name), path.string());
  }
  mavu_host::Signal& disconnect_signal() override { return disconnect; }
  std::optional<rt::broadcast::Receiver<mavu_host::CopiedFiles>> copied_files() override { return std::nullopt; }
  std::optional<std::string> device_name() override { return std::nullopt; }
  mavu_host::Signal* restart_signal() override { return nullptr; }
  rt::watch::Receiver<mavu_host::ViewSwitch> view_switch() override { return switches.subscribe(); }
  void usb_changed(std::uint64_t, std::string, bool) override {}
  void suggest_setup(std::uint64_t, mavu_proto::Enhancement) override {}
  void view_changed(std::uint64_t, bool) override {}
  rt::awaitable<bool> ask_control(mavu_core::auth::ApprovalRequest) override { co_return false; }
  size_t received_count() {
    std::lock_guard lk(mu);
    return received.size();
  }
};

// The same seed gives the same bytes on every run. Different seeds let a test see whose bytes
// ended up in a file when two uploads compete for it.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  std::mt19937 rng(seed);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// A file that cannot be opened reads as empty, so a comparison with the expected bytes fails
// rather than throws.
std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Serves every stream of the host side with the dispatch.
rt::awaitable<void> serve(quic::Connection h, std::shared_ptr<FakeHost> host, bool view_only, bool paced) {
  // Runs until accept_bi throws, which is how the end of the connection shows. Each stream gets a
  // task of its own: streams run side by side, and a slow one does not keep the next from being
  // accepted.
  for (;;) {
    std::optional<std::pair<quic::SendStream, quic::RecvStream>> s;
    try {
      s.emplace(co_await h.accept_bi());
    } catch (const std::exception&) {
      co_return;
    }
    std::optional<quic::Connection> conn;
    // Only a paced stream gets the connection. The bulk gate and the share of the blocking pool
    // are both looked up by connection, so tests of either must ask for it.
    if (paced) conn = h;
    rt::spawn(files::handle_stream_on(std::move(s->first), std::move(s->second), host, conn, 0, view_only));
  }
}

class FileStreams : public loop::Nodes, protected Home {
 protected:
  FileStreams() = default;
  explicit FileStreams(std::shared_ptr<mavu_base::Clock> runtime_clock) : loop::Nodes(std::move(runtime_clock)) {}
  explicit FileStreams(std::size_t blocking_threads) : loop::Nodes(blocking_threads) {}

  // The network comes up before the home folder and its settings; a stream can only arrive once a
  // test connects, after both.
  void SetUp() override {
    loop::Nodes::SetUp();
    set_up_home();
  }
  // The nodes go first, so the file code still has the test's settings while they are torn down;
  // only then is its state reset.
  void TearDown() override {
    loop::Nodes::TearDown();
    tear_down_home();
  }

  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();

  // A controller connection whose streams the dispatch serves.
  quic::Connection session(bool view_only = false, bool paced = false) {
    // The test keeps the controller's end. The host's end lives in the spawned task, which ends by
    // itself once the connection does.
    auto [c, h] = connect();
    runtime.spawn(serve(h, host, view_only, paced));
    return c;
  }
  template <class F>
  auto on_ctrl(F f) {
    return run(f());
  }
};

TEST_F(FileStreams, UploadResumesAfterAResetAndALostConnection) {
  // Three MiB in three stretches: one before the reset, one before the connection is lost, and the
  // last by the stream that completes the file.
  auto data = pattern(3u << 20, 1);
  files::TransferId id{0xaa, 1, 2, 3, 4, 5, 6};
  // The nanoseconds are deliberately more than a second's worth, which the check of the stored
  // time at the end relies on.
  mavu_proto::FileMeta meta{1'600'000'000, 1'500'000'000};
  StreamOpen open{so::UploadWithId{id, "big.bin", data.size(), true, false}};
  // The partial file already lies in the folder of the final file, here the Desktop as the flag
  // after the size asks. Its name carries the first six bytes of the id, so the seventh does not
  // show.
  fs::path part = home / "Desktop" / ("big.bin." + files::hex_id(std::span<const uint8_t>(id.data(), 6)) + ".mavu-part");
  // Makes a check that can be polled. A file that is not there yet sets ec and counts as "not yet"
  // instead of throwing.
  auto part_has = [&](uint64_t n) {
    return [&, n] {
      std::error_code ec;
      return fs::file_size(part, ec) == n && !ec;
    };
  };

  // Cut by a stream reset after 1 MiB.
  auto c1 = session();
  auto cut = [&]() -> rt::awaitable<mavu_testing::UploadResult> {
    FileClient fc(c1);
    const std::optional<size_t> after = size_t(1) << 20;
    // A reset stream may drop data that has not been delivered, so the cut goes with a check that
    // the first MiB is on the host's disk. Otherwise the next offset could be anything up to 1
    // MiB.
    const std::function<bool()> arrived = part_has(1u << 20);
    co_return co_await fc.upload(open, data, meta, after, arrived);
  };
  auto r1 = run(cut());
  EXPECT_EQ(r1.ready, 0u);
  ASSERT_TRUE(mavu_testing::eventually(part_has(1u << 20)));

  // Cut by the connection's loss after 1 MiB more.
  auto c2 = session();
  auto lost = [&]() -> rt::awaitable<std::optional<uint64_t>> {
    auto [tx, rx] = co_await c2.open_bi();
    // The file's times travel in the same frame as the request, behind the message.
    const auto head = mavu_proto::encode_with(open, meta);
    co_await mavu_net::framing::send_frame(tx, head);
    auto ready = co_await mavu_net::framing::recv_msg<mavu_proto::FileReply>(rx, 10s);
    auto offset = std::get<fr::Ready>(*ready).offset;
    // Sends from the offset the host named, so this stretch is bytes 1 MiB to 2 MiB of the file.
    // The stream is then neither finished nor reset: the connection's end is what cuts it.
    const auto part = std::span(data).subspan(offset, 1u << 20);
    co_await tx.write_all(part);
    co_return offset;
  };
  EXPECT_EQ(run(lost()), std::optional<uint64_t>(1u << 20));
  ASSERT_TRUE(mavu_testing::eventually(part_has(2u << 20)));
  // Closed only after the host has all 2 MiB on disk, which makes the offset of the last resume
  // exact.
  c2.close(0, "gone");

  auto c3 = session();
  auto finish = [&]() -> rt::awaitable<mavu_testing::UploadResult> {
    FileClient fc(c3);
    const std::optional<mavu_proto::FileMeta> m = meta;
    co_return co_await fc.upload(open, data, m);
  };
  auto r3 = run(finish());
  // Both cuts are made good: the reset kept the first MiB and the lost connection the second, so
  // only the third is sent again.
  EXPECT_EQ(r3.ready, std::optional<uint64_t>(2u << 20));
  ASSERT_TRUE(r3.end.reply);
  auto* created = std::get_if<fr::Created>(&*r3.end.reply);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->path, (home / "Desktop" / "big.bin").string());
  EXPECT_EQ(mavu_crypto::sha256(read_file(created->path)), mavu_crypto::sha256(data));
  EXPECT_FALSE(fs::exists(part));
  struct stat st{};
  ASSERT_EQ(::stat(created->path.c_str(), &st), 0);
  // 1,500,000,000 nanoseconds are held to the largest valid value, 999,999,999, and do not carry
  // over: the seconds stay 1,600,000,000 and do not become 1,600,000,001.
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 999'999'999);
  // Three streams carried the file, but only the one that completed it announces it.
  EXPECT_EQ(host->received_count(), 1u);
  EXPECT_TRUE(files::open_parts(id).empty());
}

TEST_F(FileStreams, PlainUploadsAndClipboardUploads) {
  auto c = session();
  // The checks inside coroutines are EXPECTs: an ASSERT leaves with a plain return, which a
  // coroutine may not contain.
  auto go = [&]() -> rt::awaitable<void> {
    FileClient fc(c);
    const StreamOpen o1{so::Upload{"empty.txt", 0}};
    const std::vector<uint8_t> nothing;
    // No data at all is still a whole upload when the announced size is 0; the file is created
    // empty.
    auto empty = co_await fc.upload(o1, nothing);
    EXPECT_EQ(std::get<fr::Created>(*empty.end.reply).path, (home / "Downloads" / "Mavu" / "empty.txt").string());
    auto bytes = pattern(1000, 3);
    // The name is taken by the empty file, which must stay as it is, so this one becomes "empty
    // (1).txt".
    const StreamOpen o2{so::Upload{"empty.txt", 1000}};
    auto again = co_await fc.upload(o2, bytes);
    EXPECT_EQ(std::get<fr::Created>(*again.end.reply).path,
              (home / "Downloads" / "Mavu" / "empty (1).txt").string());
    files::TransferId id{0xc1};
    // Both flags are set, and the clipboard one decides: the file goes to the staging folder, in a
    // folder named by the full id, and not to the Desktop.
    const StreamOpen o3{so::UploadWithId{id, "c.txt", 1000, true, true}};
    auto clip = co_await fc.upload(o3, bytes);
    EXPECT_EQ(std::get<fr::Created>(*clip.end.reply).path,
              (home / "Downloads" / "Mavu" / ".clipboard" / files::hex_id(id) / "c.txt").string());
  };
  run(go());
  EXPECT_EQ(fs::file_size(home / "Downloads" / "Mavu" / "empty.txt"), 0u);
  // The announcements come from the runtime's threads, so the list is read under the host's lock.
  std::lock_guard lk(host->mu);
  ASSERT_EQ(host->received.size(), 2u) << "the clipboard upload is not announced";
  EXPECT_EQ(host->received[0].first, "empty.txt");
}

// The names of the partial files in a folder, with their sizes.
std::map<std::string, uint64_t> partials(const fs::path& dir) {
  // Sorted by name. A folder that does not exist yet gives an empty map, so this can be polled
  // before the first upload has made it.
  std::map<std::string, uint64_t> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    auto n = e.path().filename().string();
    // A partial file may be renamed or deleted between the listing and this call; with an error
    // code that does not throw.
    std::error_code size_ec;
    if (n.ends_with(".mavu-part")) out[n] = fs::file_size(e.path(), size_ec);
  }
  return out;
}

// An upload sent by hand, in steps the test orders.
struct HandUpload {
  // Empty until begin has opened the stream, then kept here so that the test can act between the
  // two halves.
  std::optional<std::pair<quic::SendStream, quic::RecvStream>> s;
  // Sends the request and the first bytes without reading the answer. A Ready sent meanwhile waits
  // in the stream until end reads it.
  rt::awaitable<void> begin(quic::Connection& c, StreamOpen open, std::span<const uint8_t> first) {
    s.emplace(co_await c.open_bi());
    co_await mavu_net::framing::send_msg(s->first, open);
    co_await s->first.write_all(first);
  }
  // The rest, then the final reply (past a Ready).
  rt::awaitable<std::optional<mavu_proto::FileReply>> end(std::span<const uint8_t> rest) {
    co_await s->first.write_all(rest);
    s->first.finish();
    // Skips the Ready left over from begin. The first other reply, or the end of the stream
    // without one, is the result.
    for (;;) {
      auto r = co_await mavu_net::framing::recv_msg<mavu_proto::FileReply>(s->second, 10s);
      if (!r || !std::holds_alternative<fr::Ready>(*r)) co_return r;
    }
  }
};

TEST_F(FileStreams, PlainUploadsOfOneNameAtOnceEachKeepTheirOwnBytes) {
  // Equal sizes but different bytes, so a mix-up shows in the contents and not in the length.
  const auto a = pattern(512u << 10, 11), b = pattern(512u << 10, 12);
  const size_t half = 256u << 10;
  const fs::path mavu = home / "Downloads" / "Mavu";
  auto c = session();
  HandUpload ua, ub;
  // Both first halves are on the host's disk before either upload completes.
  run(ua.begin(c, StreamOpen{so::Upload{"same.bin", a.size()}}, std::span(a).first(half)));
  // The second upload starts only once the first one's half is on disk, so the two are certain to
  // overlap.
  ASSERT_TRUE(mavu_testing::eventually([&] {
    auto p = partials(mavu);
    return p.size() == 1 && p.begin()->second == half;
  }));
  run(ub.begin(c, StreamOpen{so::Upload{"same.bin", b.size()}}, std::span(b).first(half)));
  EXPECT_TRUE(mavu_testing::eventually([&] {
    auto p = partials(mavu);
    // Two files of 256 KiB each. With one shared partial file there would be a single entry.
    return p.size() == 2 && p.begin()->second == half && std::next(p.begin())->second == half;
  }, 5s)) << "each upload writes a partial file of its own";
  auto ra = run(ua.end(std::span(a).subspan(half)));
  auto rb = run(ub.end(std::span(b).subspan(half)));
  ASSERT_TRUE(ra && rb);
  auto* ca = std::get_if<fr::Created>(&*ra);
  auto* cb = std::get_if<fr::Created>(&*rb);
  ASSERT_TRUE(ca && cb) << (ca ? "" : "first failed; ") << (cb ? "" : "second failed");
  // Both asked for the same name, and each must be told the name it really got, so that the path
  // in its reply leads to its own bytes.
  EXPECT_NE(ca->path, cb->path);
  EXPECT_EQ(read_file(ca->path), a) << ca->path;
  EXPECT_EQ(read_file(cb->path), b) << cb->path;
  EXPECT_TRUE(partials(mavu).empty());
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(mavu)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"same.bin", "same (1).bin"}));
}

TEST_F(FileStreams, AnUploadWhosePartialWasAbandonedIsNotReportedAsDone) {
  const auto first = pattern(200'000, 41), second = pattern(200'000, 42);
  const fs::path into = tmp / "into";
  fs::create_directories(into);
  const files::TransferId id{0x7e, 1, 2, 3, 4, 5};
  // The id has exactly six bytes set here, and all of them show in the partial name.
  const fs::path part = into / ("w.bin." + files::hex_id(std::span<const uint8_t>(id.data(), 6)) + ".mavu-part");
  auto size_is = [&](uint64_t n) {
    return [&, n] {
      std::error_code ec;
      return fs::file_size(part, ec) == n && !ec;
    };
  };
  // Both uploads send this same request, id and name included, so they lead to the same partial
  // file and the same final name.
  const StreamOpen open{so::FileOp{fo::UploadInto{into.string(), id, "w.bin", first.size()}}};
  auto c = session();
  HandUpload old_upload, new_upload;
  run(old_upload.begin(c, open, std::span(first).first(1000)));
  ASSERT_TRUE(mavu_testing::eventually(size_is(1000)));
  // Abandoned while it runs; the batch starts again and takes the same
  // partial name for a new file.
  auto abandon = [&]() -> rt::awaitable<mavu_testing::FileAnswer> {
    FileClient fc(c);
    const StreamOpen drop{so::FileOp{fo::Abandon{id}}};
    co_return co_await fc.request(drop);
  };
  // The partial file is unlinked while the old stream still has it open. That stream can go on
  // writing, but to a file that no longer has a name.
  run(abandon());
  ASSERT_FALSE(fs::exists(part));
  run(new_upload.begin(c, open, std::span(second).first(500)));
  // The partial name now belongs to the new upload and holds 500 bytes, which is the state the old
  // stream's end has to cope with.
  ASSERT_TRUE(mavu_testing::eventually(size_is(500)));

  // All of the old upload's bytes arrive, so a count alone would call it complete. Moving the
  // partial name into place would then publish the new upload's unfinished file; the host has to
  // notice that the name is no longer its own file.
  auto r_old = run(old_upload.end(std::span(first).subspan(1000)));
  ASSERT_TRUE(r_old);
  EXPECT_TRUE(std::holds_alternative<fr::Failed>(*r_old)) << "its bytes were deleted";
  // The failed end of the old stream must leave the new upload's partial file in place, or this
  // one could not complete.
  auto r_new = run(new_upload.end(std::span(second).subspan(500)));
  ASSERT_TRUE(r_new && std::holds_alternative<fr::Created>(*r_new));
  EXPECT_EQ(std::get<fr::Created>(*r_new).path, (into / "w.bin").string());
  EXPECT_EQ(read_file(into / "w.bin"), second);
  EXPECT_FALSE(fs::exists(part));
}

// A stream of an upload with an id, taken one reply at a time.
struct Contender {
  std::optional<std::pair<quic::SendStream, quic::RecvStream>> s;
  // The first reply, empty when none came in time or the stream broke.
  mavu_testing::FileAnswer first;
  // Replies are awaited without a limit (for a runtime whose timers stand still).
  bool untimed = false;
  // Sends the header and, without waiting for Ready, the first bytes (a
  // controller starting at offset 0); then reads the first reply. A refused
  // stream may have those bytes stopped by the refusal before they fit.
  rt::awaitable<void> open(quic::Connection c, StreamOpen head, std::span<const uint8_t> bytes = {}) {
    s.emplace(co_await c.open_bi());
    co_await mavu_net::framing::send_msg(s->first, head);
    // A refusal can stop the stream while these bytes are still being written. That is one of the
    // expected outcomes, so the error is dropped and the reply read next tells what happened.
    try {
      if (!bytes.empty()) co_await s->first.write_all(bytes);
    } catch (const quic::StreamError&) {
    }
    first = co_await reply(15s);
  }
  rt::awaitable<mavu_testing::FileAnswer> reply(std::chrono::milliseconds limit) {
    mavu_testing::FileAnswer a;
    // A timeout, a reset or a closed connection leaves the answer empty, so the tests look at one
    // value and need not catch anything.
    try {
      std::optional<mavu_proto::Decoded<mavu_proto::FileReply>> d;
      // An untimed contender ignores the limit and waits until a reply or the end of the stream.
      if (untimed) {
        d = co_await mavu_net::framing::recv_msg_tail<mavu_proto::FileReply>(s->second);
      } else {
        d = co_await mavu_net::framing::recv_msg_tail<mavu_proto::FileReply>(s->second, limit);
      }
      if (d) {
        a.reply = std::move(d->msg);
        a.tail = std::move(d->tail);
      }
    } catch (const std::exception&) {
    }
    co_return a;
  }
  // True when the host let this stream write; its offset then says where to go on.
  bool ready() const { return first.reply && std::holds_alternative<fr::Ready>(*first.reply); }
  // The rest, the end of the stream, and the final reply.
  rt::awaitable<mavu_testing::FileAnswer> finish(std::span<const uint8_t> rest) {
    // rest must start right after what was already sent or, on a resume, at the offset of the
    // Ready.
    co_await s->first.write_all(rest);
    s->first.finish();
    co_return co_await reply(15s);
  }
};

// Two live streams of one upload (same transfer id and name) never both
// write its partial file: the second waits for the first to end and is
// refused with the partial file's refusal if it does not; whichever goes on
// keeps exactly its own bytes.
TEST_F(FileStreams, ASecondLiveStreamOfOneUploadWaitsForTheFirstOrIsRefused) {
  const fs::path into = tmp / "into";
  fs::create_directories(into);
  enum class Order { second_joins_a_writing_first, both_at_once, first_cut_while_second_waits };
  const std::pair<Order, const char*> orders[] = {{Order::second_joins_a_writing_first, "second joins a writing first"},
                                                  {Order::both_at_once, "both at once"},
                                                  {Order::first_cut_while_second_waits, "first cut while the second waits"}};
  const size_t head = 256u << 10;
  // Goes into the id, the name and the seeds, so that each case has files of its own and nothing
  // an earlier case left can decide a later one.
  uint8_t n = 0;
  auto c = session();
  for (auto [order, what] : orders) {
    ++n;
    // ASSERTs end this case only.
    [&, order = order, what = what] {
      SCOPED_TRACE(what);
      const auto a = pattern(1u << 20, 70 + n), b = pattern(1u << 20, 80 + n);
      const files::TransferId id{0x7a, n, 1, 2, 3, 4};
      const std::string name = "one" + std::to_string(n) + ".bin";
      const fs::path part = into / (name + "." + files::hex_id(std::span<const uint8_t>(id.data(), 6)) + ".mavu-part");
      const StreamOpen open{so::FileOp{fo::UploadInto{into.string(), id, name, a.size()}}};
      auto part_has = [&](uint64_t want) {
        std::error_code ec;
        return fs::file_size(part, ec) == want && !ec;
      };
      // The session may already have watchers on the clock, so only one more than these counts as
      // somebody waiting.
      const size_t waiting_before = clock->watchers();
      auto waits = [&] { return clock->watchers() > waiting_before; };
      // A stream's request deadline is a watcher of the clock too while its
      // request is read, so a watcher alone does not say the claim's wait (5 s)
      // has begun: the clock moves a second at a time, well short of that
      // deadline, until the wait is over.
      auto past_the_wait = [&](auto over) {
        // After each second of the manual clock the host gets up to 200 ms of real time to react.
        // The loop stops as soon as the wait is over and gives up after 20 steps, so a wait that
        // never ends fails the checks that follow.
        for (int s = 0; s < 20 && !over(); ++s) {
          clock->advance(std::chrono::seconds(1));
          mavu_testing::eventually(over, std::chrono::milliseconds(200));
        }
      };
      Contender first, second;
      if (order == Order::both_at_once) {
        auto ta = runtime.spawn(first.open(c, open, std::span(a).first(head)));
        auto tb = runtime.spawn(second.open(c, open, std::span(b).first(head)));
        // Goes on when one stream waits on the clock or when both have been answered, so a host
        // that wrongly lets both in is caught below instead of hanging here.
        ASSERT_TRUE(mavu_testing::eventually([&] { return waits() || (ta.is_finished() && tb.is_finished()); }));
        // One of them waits for the other, and is refused once the wait is over.
        past_the_wait([&] { return ta.is_finished() && tb.is_finished(); });
        run(ta.join());
        run(tb.join());
        // Which of the two wins is open. What must not happen is that both are let in, or neither.
        ASSERT_FALSE(first.ready() && second.ready()) << "both streams write the one partial file";
        ASSERT_TRUE(first.ready() || second.ready());
        // std::tie holds references, so winner and loser are the contenders themselves and bytes
        // is the data of the one that won.
        auto [winner, loser, bytes] = first.ready() ? std::tie(first, second, a) : std::tie(second, first, b);
        ASSERT_TRUE(loser.first.failure());
        EXPECT_EQ(key_of(*loser.first.failure()), "files-cannot-write");
        // The winner's first 256 KiB went out with its request, so 768 KiB are left to send.
        auto done = run(winner.finish(std::span(bytes).subspan(head)));
        ASSERT_TRUE(done.reply && std::holds_alternative<fr::Created>(*done.reply));
        EXPECT_EQ(read_file(into / name), bytes);
        EXPECT_FALSE(fs::exists(part));
        return;
      }
      run(first.open(c, open, std::span(a).first(head)));
      ASSERT_TRUE(first.ready());
      ASSERT_TRUE(mavu_testing::eventually([&] { return part_has(head); }));
      const bool cut = order == Order::first_cut_while_second_waits;
      // The stream that will resume sends nothing ahead, because it cannot know its offset yet.
      // The one that joins a running upload sends its first bytes at once, as for a new file, and
      // these must not reach the partial file.
      auto joining =
          cut ? runtime.spawn(second.open(c, open)) : runtime.spawn(second.open(c, open, std::span(b).first(head)));
      // The first stream is still open here, so the second may wait or be refused, but it may not
      // be ready.
      ASSERT_TRUE(mavu_testing::eventually([&] { return waits() || joining.is_finished(); }));
      ASSERT_FALSE(joining.is_finished() && second.ready()) << "both streams write the one partial file";
      if (!cut) {
        past_the_wait([&] { return joining.is_finished(); });
        run(joining.join());
        ASSERT_TRUE(second.first.failure());
        EXPECT_EQ(key_of(*second.first.failure()), "files-cannot-write");
        // Still exactly the first stream's 256 KiB: the bytes the second sent ahead were neither
        // appended nor written over them.
        EXPECT_TRUE(part_has(head)) << "the refused stream wrote nothing";
        auto done = run(first.finish(std::span(a).subspan(head)));
        ASSERT_TRUE(done.reply && std::holds_alternative<fr::Created>(*done.reply));
      } else {
        // The first is cut: the second goes on from what the first wrote.
        first.s->first.reset(7);
        // The clock is not moved in this case, so the end of the first stream is what lets the
        // second one in, not the end of the wait.
        run(joining.join());
        ASSERT_TRUE(second.ready());
        // The offset is 262,144, the end of what the first stream wrote. The rest is then sent
        // from the first stream's data, which is why the file is compared with it in this case
        // too.
        EXPECT_EQ(std::get<fr::Ready>(*second.first.reply).offset, head);
        auto done = run(second.finish(std::span(a).subspan(head)));
        ASSERT_TRUE(done.reply && std::holds_alternative<fr::Created>(*done.reply));
      }
      EXPECT_EQ(read_file(into / name), a);
      EXPECT_FALSE(fs::exists(part));
    }();
  }
}

// The runtime's timers stand still (QUIC keeps real time): a delayed start
// of an upload's writes never comes by itself.
class StillTime : public FileStreams {
 protected:
  // This clock is the runtime's and nothing moves it. The member named clock is another one, which
  // the file code's settings use, and advancing that does not start a delayed write.
  StillTime() : FileStreams(std::make_shared<mavu_base::ManualClock>()) {}
};

// An upload that ends while its last bytes wait for a delayed write gives
// its partial file up as it ends: a resume right after the cut goes on at
// once from what was received, and ends whole.
TEST_F(StillTime, AResumeRightAfterACutTakesThePartialAtOnce) {
  const fs::path into = tmp / "into";
  fs::create_directories(into);
  // Ten bytes of which four are sent: little enough for the host to hold them back for a later
  // write, which here comes only if the end of the upload brings it about.
  const auto data = pattern(10, 90);
  const size_t sent = 4;
  enum class Cut { finished_short, reset };
  const std::pair<Cut, const char*> cuts[] = {{Cut::finished_short, "finished short"}, {Cut::reset, "reset"}};
  auto c = session();
  uint8_t n = 0;
  for (auto [cut, what] : cuts) {
    ++n;
    // ASSERTs end this case only.
    [&, cut = cut, what = what] {
      SCOPED_TRACE(what);
      const files::TransferId id{0x7b, n, 1, 2, 3, 4};
      const std::string name = "cut" + std::to_string(n) + ".bin";
      const StreamOpen open{so::FileOp{fo::UploadInto{into.string(), id, name, data.size()}}};
      Contender first, second;
      // A limit on a reply would be a timer of the stopped runtime and could not run out.
      first.untimed = second.untimed = true;
      run(first.open(c, open, std::span(data).first(sent)));
      ASSERT_TRUE(first.ready());
      if (cut == Cut::finished_short) {
        // Ends the stream properly after 4 of 10 bytes. Nothing is lost on the way, but the upload
        // is short and has to be answered with a failure.
        first.s->first.finish();
        auto end = run(first.reply(15s));
        ASSERT_TRUE(end.failure()) << "an upload short of its size is not stored";
      } else {
        first.s->first.reset(7);
      }
      auto joining = runtime.spawn(second.open(c, open));
      // Polls in real time while both manual clocks stand, so a resume that is answered did not
      // need any timer.
      const bool answered = mavu_testing::eventually([&] { return joining.is_finished(); });
      // Moves the file code's clock past the wait for the partial file. It only lets the second
      // stream end so that it can be joined; the case has failed by then and the ASSERT below
      // reports it.
      if (!answered) clock->advance(std::chrono::seconds(5));  // let the waiting stream go
      run(joining.join());
      ASSERT_TRUE(answered) << "the resume waited for a write that was never going to come";
      ASSERT_TRUE(second.ready());
      const uint64_t from = std::get<fr::Ready>(*second.first.reply).offset;
      // A finished stream delivers all it sent, so the offset is exactly 4. A reset may drop bytes
      // on their way, so anything from 0 to 4 is right there.
      if (cut == Cut::finished_short) {
        EXPECT_EQ(from, sent) << "what was received is kept";
      } else {
        EXPECT_LE(from, sent);
      }
      // Goes on from the offset the host named, six to ten bytes, so the whole file is right
      // wherever the cut fell.
      auto done = run(second.finish(std::span(data).subspan(static_cast<size_t>(from))));
      ASSERT_TRUE(done.reply && std::holds_alternative<fr::Created>(*done.reply));
      EXPECT_EQ(read_file(into / name), data);
    }();
  }
}

TEST_F(FileStreams, LinksAndOddFilesAtThePartialNameAreLeftAlone) {
  const auto bytes = pattern(1000, 21);
  const fs::path into = tmp / "into";
  const fs::path mavu = home / "Downloads" / "Mavu";
  fs::create_directories(into);
  fs::create_directories(mavu);
  enum class Plant { link, dangling, hard_link, fifo };
  const std::pair<Plant, const char*> plants[] = {
      {Plant::link, "link to a file"}, {Plant::dangling, "dangling link"}, {Plant::hard_link, "hard link"},
      {Plant::fifo, "fifo"}};
  auto c = session();
  uint8_t n = 0;
  for (bool plain : {true, false}) {
    for (auto [plant, what] : plants) {
      // Runs from 1 to 8 over both kinds of upload and all four obstacles, so each pair has its
      // own names.
      ++n;
      const std::string label = std::string(plain ? "plain, " : "with an id, ") + what;
      const files::TransferId id{0x5a, n, 2, 3, 4, 5};
      const std::string name = "notes" + std::to_string(n) + ".txt";
      const fs::path victim = tmp / ("victim" + std::to_string(n));
      const fs::path nowhere = tmp / ("nowhere" + std::to_string(n));
      // A plain upload has no id, so its partial name is predictable from the file name alone;
      // that of a batch has the six bytes of the id in between.
      const fs::path part = plain ? mavu / (name + ".mavu-part")
                                  : into / (name + "." + files::hex_id(std::span<const uint8_t>(id.data(), 6)) +
                                            ".mavu-part");
      {
        std::ofstream(victim) << "precious";
      }
      switch (plant) {
        case Plant::link: fs::create_symlink(victim, part); break;
        // Opening such a link for writing with creation would make the file it points to, outside
        // the folder.
        case Plant::dangling: fs::create_symlink(nowhere, part); break;
        // To a look at its type this is an ordinary file. Only its link count, 2, shows that
        // writing to it would change the victim as well.
        case Plant::hard_link: fs::create_hard_link(victim, part); break;
        // Opening a fifo for writing blocks until somebody reads from it, so the host must not
        // wait there.
        case Plant::fifo: ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); break;
      }
      // The type of the name itself, taken without following links, so that a link replaced by a
      // file would show afterwards.
      const auto before = fs::symlink_status(part).type();
      const StreamOpen open = plain ? StreamOpen{so::Upload{name, bytes.size()}}
                                    : StreamOpen{so::FileOp{fo::UploadInto{into.string(), id, name, bytes.size()}}};
      auto up = [&]() -> rt::awaitable<mavu_testing::UploadResult> {
        FileClient fc(c);
        co_return co_await fc.upload(open, bytes);
      };
      auto r = run(up());
      // Covers truncation as well as writing: either would change these eight bytes through a
      // link.
      EXPECT_EQ(read_file(victim), (std::vector<uint8_t>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'})) << label;
      EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere))) << label;
      EXPECT_EQ(fs::symlink_status(part).type(), before) << label << ": what was planted stays";
      ASSERT_TRUE(r.end.reply) << label;
      if (plain) {
        // A plain upload never resumes: it takes a free partial name instead.
        auto* created = std::get_if<fr::Created>(&*r.end.reply);
        ASSERT_TRUE(created) << label;
        EXPECT_EQ(created->path, (mavu / name).string()) << label;
        EXPECT_EQ(read_file(created->path), bytes) << label;
      } else {
        // The partial name of a batch is fixed: the upload is refused.
        ASSERT_TRUE(r.end.failure()) << label;
        EXPECT_EQ(key_of(*r.end.failure()), "files-cannot-write") << label;
        // The refusal comes before anything is stored: there is no final file, not even an empty
        // one.
        EXPECT_FALSE(fs::exists(into / name)) << label;
      }
    }
  }
}

TEST_F(FileStreams, ResumeTakesItsOwnPartialAsItIsAndAbandonRemovesIt) {
  const auto data = pattern(700'000, 31);
  const fs::path into = tmp / "into";
  fs::create_directories(into);
  // id and other differ in their first byte, which is enough for different partial names in the
  // same folder.
  const files::TransferId id{0x6b, 1, 2, 3, 4, 5, 6}, other{0x6c, 1, 2, 3, 4, 5, 6}, dropped{0x6d, 9};
  auto part_of = [&](const files::TransferId& t, const std::string& name) {
    return into / (name + "." + files::hex_id(std::span<const uint8_t>(t.data(), 6)) + ".mavu-part");
  };
  auto write = [](const fs::path& p, std::span<const uint8_t> b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  // Left by an earlier run of the agent: this batch's first 300,000 bytes,
  // and another batch's partial file of the same name.
  write(part_of(id, "r.bin"), std::span(data).first(300'000));
  // A different length and different bytes, so that taking up this file by mistake would show in
  // the offset as well as in the contents.
  const auto foreign = pattern(500, 32);
  write(part_of(other, "r.bin"), foreign);
  auto size_is = [](const fs::path& p, uint64_t n) {
    // Takes the path and size by value, because the check is polled after the call that made it
    // has returned.
    return [p, n] {
      std::error_code ec;
      return fs::file_size(p, ec) == n && !ec;
    };
  };

  auto c = session();
  const StreamOpen open{so::FileOp{fo::UploadInto{into.string(), id, "r.bin", data.size()}}};
  auto cut = [&]() -> rt::awaitable<mavu_testing::UploadResult> {
    FileClient fc(c);
    // Counted from where the resume starts: 300,000 bytes are already there and 100,000 more make
    // the 400,000 that are waited for.
    const std::optional<size_t> after = 100'000;
    const std::function<bool()> arrived = size_is(part_of(id, "r.bin"), 400'000);
    co_return co_await fc.upload(open, data, std::nullopt, after, arrived);
  };
  // The file was written by the test and not through an upload, so the offset can only come from
  // the disk; no memory of the batch is needed.
  EXPECT_EQ(run(cut()).ready, std::optional<uint64_t>(300'000));
  ASSERT_TRUE(mavu_testing::eventually(size_is(part_of(id, "r.bin"), 400'000)));
  auto whole = [&]() -> rt::awaitable<mavu_testing::UploadResult> {
    FileClient fc(c);
    co_return co_await fc.upload(open, data);
  };
  auto r = run(whole());
  EXPECT_EQ(r.ready, std::optional<uint64_t>(400'000));
  ASSERT_TRUE(r.end.reply && std::holds_alternative<fr::Created>(*r.end.reply));
  EXPECT_EQ(std::get<fr::Created>(*r.end.reply).path, (into / "r.bin").string());
  EXPECT_EQ(read_file(into / "r.bin"), data);
  EXPECT_FALSE(fs::exists(part_of(id, "r.bin")));
  EXPECT_EQ(read_file(part_of(other, "r.bin")), foreign) << "another batch's partial file is not touched";

  // An interrupted batch, then its abandon: the partial file goes.
  const StreamOpen open_d{so::FileOp{fo::UploadInto{into.string(), dropped, "d.bin", data.size()}}};
  auto cut_d = [&]() -> rt::awaitable<mavu_testing::UploadResult> {
    FileClient fc(c);
    const std::optional<size_t> after = 1000;
    const std::function<bool()> arrived = size_is(part_of(dropped, "d.bin"), 1000);
    co_return co_await fc.upload(open_d, data, std::nullopt, after, arrived);
  };
  run(cut_d());
  ASSERT_TRUE(mavu_testing::eventually(size_is(part_of(dropped, "d.bin"), 1000)));
  auto abandon = [&]() -> rt::awaitable<mavu_testing::FileAnswer> {
    FileClient fc(c);
    const StreamOpen drop{so::FileOp{fo::Abandon{dropped}}};
    co_return co_await fc.request(drop);
  };
  // The stream is already gone here, so the batch's partial file has to be known beyond the stream
  // that wrote it. An abandon is answered with Created, although it creates nothing.
  auto a = run(abandon());
  ASSERT_TRUE(a.reply && std::holds_alternative<fr::Created>(*a.reply));
  EXPECT_FALSE(fs::exists(fs::symlink_status(part_of(dropped, "d.bin"))));
  EXPECT_TRUE(files::open_parts(dropped).empty());
  // An abandon removes the files of its own batch only; the foreign partial file outlives it.
  EXPECT_TRUE(fs::exists(part_of(other, "r.bin")));
}

// An upload sent in pieces of every length, with pauses and cuts anywhere:
// what the host keeps is always the start of the file, in order; a pause
// brings everything sent so far to the disk without more data coming; the
// last resume ends with the whole file.
TEST_F(FileStreams, PiecesPausesAndCutsKeepAPrefixAndTheLastResumeEndsWhole) {
  const auto data = pattern(3u << 20, 91);
  const fs::path into = tmp / "into";
  fs::create_directories(into);
  const files::TransferId id{0x91, 1, 2, 3, 4, 5};
  const StreamOpen open{so::FileOp{fo::UploadInto{into.string(), id, "r.bin", data.size()}}};
  const fs::path part = into / ("r.bin." + files::hex_id(std::span<const uint8_t>(id.data(), 6)) + ".mavu-part");
  // A missing file counts as 0 bytes, which is also the offset a first attempt gets.
  auto on_disk = [&]() -> uint64_t {
    std::error_code ec;
    auto n = fs::file_size(part, ec);
    return ec ? 0 : n;
  };
  // A fixed seed, so that every run makes the same pieces, pauses and cuts.
  std::mt19937 rng(92);
  // Three ranges with equal chance: up to 100 bytes, up to about 20,000, and up to about 720,000.
  // Tiny, middling and large pieces thus follow each other in the same stream.
  auto piece = [&]() -> size_t {
    switch (rng() % 3) {
      case 0: return 1 + rng() % 100;
      case 1: return 100 + rng() % 20'000;
      default: return 20'000 + rng() % 700'000;
    }
  };
  auto c = session();
  constexpr int kAttempts = 6;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const bool last = attempt == kAttempts - 1;
    HandUpload up;
    auto opening = [&]() -> rt::awaitable<uint64_t> {
      up.s.emplace(co_await c.open_bi());
      co_await mavu_net::framing::send_msg(up.s->first, open);
      auto ready = co_await mavu_net::framing::recv_msg<mavu_proto::FileReply>(up.s->second, 10s);
      // Without a Ready the offset becomes the largest number there is, which the check against
      // the file's size then turns into a failure.
      co_return ready && std::holds_alternative<fr::Ready>(*ready) ? std::get<fr::Ready>(*ready).offset : ~0ull;
    };
    const uint64_t from = run(opening());
    ASSERT_LE(from, data.size());
    // The offset must be the size on disk. A larger one would leave a gap in the file; a smaller
    // one would mean that another stream is still writing.
    ASSERT_EQ(on_disk(), from);
    if (from > 0) {
      auto kept = read_file(part);
      ASSERT_TRUE(std::equal(kept.begin(), kept.end(), data.begin())) << "the partial file is not the file's start";
    }
    // A cut lies at most halfway through what is left, so there is always something for the next
    // attempt. From 0 that is at most 1,572,864 of the 3,145,728 bytes; only the last attempt goes
    // to the end.
    const uint64_t to = last ? data.size() : from + rng() % ((data.size() - from) / 2 + 1);
    uint64_t sent = from;
    while (sent < to) {
      const size_t n = std::min<uint64_t>(piece(), to - sent);
      auto send = [&]() -> rt::awaitable<void> { co_await up.s->first.write_all(std::span(data).subspan(sent, n)); };
      run(send());
      sent += n;
      // About one piece in six is followed by a pause in which nothing is sent until the disk has
      // caught up. Bytes that the host held back for more data would keep this from ever coming
      // true.
      if (rng() % 6 == 0) {
        ASSERT_TRUE(mavu_testing::eventually([&] { return on_disk() == sent; }))
            << "held bytes stay off the disk while the stream pauses: " << on_disk() << " of " << sent;
      }
    }
    if (!last) {
      // Comes straight after the last piece without waiting for the disk, so some of the tail may
      // be lost. The next attempt takes its start from the host and not from what was sent.
      up.s->first.reset(7);
      continue;
    }
    // Everything has been sent, so this only ends the stream and reads the final reply.
    auto end = run(up.end({}));
    ASSERT_TRUE(end && std::holds_alternative<fr::Created>(*end));
    EXPECT_EQ(std::get<fr::Created>(*end).path, (into / "r.bin").string());
  }
  EXPECT_EQ(read_file(into / "r.bin"), data);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(files::open_parts(id).empty());
}

// One request and the answer it must get. The rights are set on the host before the request, while
// view_only belongs to the connection and selects the session the case runs in.
struct Refusal {
  const char* what;
  StreamOpen open;
  mavu_proto::ipc::Features rights;
  bool view_only;
  std::string want;  // the failure's key; "" for Created
};

TEST_F(FileStreams, RefusalTable) {
  mavu_proto::ipc::Features all{}, none{}, receive_only{};
  // The two sets are chosen to show the order of the checks: without any rights a new folder is
  // refused for receiving, and with receiving allowed for browsing.
  none.file_transfer = none.file_browse = false;
  receive_only.file_browse = false;
  fs::create_directories(tmp / "into");
  const files::TransferId id{0xee};
  const Refusal cases[] = {
      {"view-only abandon", StreamOpen{so::FileOp{fo::Abandon{id}}}, all, true, "files-refused-view-only"},
      {"view-only list", StreamOpen{so::List{"/"}}, all, true, "files-refused-view-only"},
      {"make folder, no rights", StreamOpen{so::FileOp{fo::MakeFolder{tmp.path().string(), "m"}}}, none, false,
       "files-refused-receive"},
      {"make folder, no browse", StreamOpen{so::FileOp{fo::MakeFolder{tmp.path().string(), "m"}}}, receive_only,
       false, "files-refused-browse"},
      {"upload into, no browse", StreamOpen{so::FileOp{fo::UploadInto{(tmp / "into").string(), id, "x", 1}}},
       receive_only, false, "files-refused-browse"},
      {"upload, no receive", StreamOpen{so::Upload{"x", 1}}, none, false, "files-refused-receive"},
      {"list, no browse", StreamOpen{so::List{"/"}}, receive_only, false, "files-refused-browse"},
      {"tree, no browse", StreamOpen{so::Tree{"/"}}, receive_only, false, "files-refused-browse"},
      {"download, no browse", StreamOpen{so::Download{"/etc/hostname"}}, receive_only, false,
       "files-refused-browse"},
      {"abandon needs nothing", StreamOpen{so::FileOp{fo::Abandon{id}}}, none, false, ""},
      {"upload into a relative folder", StreamOpen{so::FileOp{fo::UploadInto{"rel", id, "x", 1}}}, all, false,
       "files-bad-path"},
      {"upload into a missing folder", StreamOpen{so::FileOp{fo::UploadInto{(tmp / "nope").string(), id, "x", 1}}},
       all, false, "files-folder-missing"},
      {"upload into the data directory", StreamOpen{so::FileOp{fo::UploadInto{data.string(), id, "x", 1}}}, all,
       false, "files-folder-missing"},
      {"list the data directory", StreamOpen{so::List{data.string()}}, all, false, "files-cannot-open"},
      {"tree of the data directory", StreamOpen{so::Tree{data.string()}}, all, false, "files-cannot-open"},
      {"download from the data directory", StreamOpen{so::Download{(data / "identity.bin").string()}}, all, false,
       "files-cannot-open"},
      {"folder in the data directory", StreamOpen{so::FileOp{fo::MakeFolder{data.string(), "m"}}}, all, false,
       "files-cannot-make-folder"},
      {"make folder", StreamOpen{so::FileOp{fo::MakeFolder{tmp.path().string(), "made"}}}, all, false, ""},
  };
  // View-only is fixed when a stream is served, so each value needs a session of its own; the
  // cases for the other one are passed over.
  for (bool view_only : {false, true}) {
    auto c = session(view_only);
    for (const auto& rc : cases) {
      if (rc.view_only != view_only) continue;
      {
        // The host may read the rights on another thread. The previous request has been answered
        // by now, so the change falls between two requests.
        std::lock_guard lk(host->mu);
        host->rights = rc.rights;
      }
      auto ask = [&]() -> rt::awaitable<mavu_testing::FileAnswer> {
        FileClient fc(c);
        co_return co_await fc.request(rc.open);
      };
      auto a = run(ask());
      ASSERT_TRUE(a.reply) << rc.what;
      // An empty key stands for Created, which is the answer to a new folder and to an abandon
      // alike.
      if (rc.want.empty()) {
        EXPECT_TRUE(std::holds_alternative<fr::Created>(*a.reply)) << rc.what;
      } else {
        ASSERT_TRUE(a.failure()) << rc.what;
        EXPECT_EQ(key_of(*a.failure()), rc.want) << rc.what;
      }
    }
  }
  EXPECT_TRUE(fs::is_directory(tmp / "made"));
  // The refusal has to come before the folder is made; an error reported afterwards would leave it
  // behind.
  EXPECT_FALSE(fs::exists(data / "m"));
}

TEST_F(FileStreams, OneByteMoreThanAnnouncedAndOversizedHeaders) {
  auto c = session();
  files::TransferId id{0xab};
  auto go = [&]() -> rt::awaitable<void> {
    FileClient fc(c);
    // Announces three bytes while four are sent. The upload must fail instead of storing the first
    // three as if they were the whole file.
    const StreamOpen o1{so::UploadWithId{id, "m.bin", 3, false, false}};
    const auto four = pattern(4, 1);
    auto more = co_await fc.upload(o1, four);
    EXPECT_TRUE(more.end.failure());
    if (!more.end.failure()) co_return;
    EXPECT_EQ(more.end.failure()->plain_string(), "more data than announced");
    // The same for an upload without an id, which goes through a partial name of another form.
    const StreamOpen o2{so::Upload{"p.bin", 3}};
    auto plain = co_await fc.upload(o2, four);
    EXPECT_TRUE(plain.end.failure());
    if (!plain.end.failure()) co_return;
    EXPECT_EQ(plain.end.failure()->plain_string(), "more data than announced");

    // A header frame over 4 MiB, and a stream closed before any byte: no answer.
    auto [tx, rx] = co_await c.open_bi();
    // The length prefix is little-endian: 01 00 40 00 is 0x00400001, or 4,194,305. No body
    // follows, so the length alone must end the exchange.
    uint8_t len[4] = {0x01, 0x00, 0x40, 0x00};  // 4 MiB + 1
    co_await tx.write_all(len);
    tx.finish();
    // An empty read means that the host closed its side without a reply; a host waiting for the
    // announced body would not get here.
    auto end = co_await rx.read_to_end(1024);
    EXPECT_TRUE(end.empty());
    auto [tx2, rx2] = co_await c.open_bi();
    // Ending the stream without data is what makes the host see it at all.
    tx2.finish();
    auto end2 = co_await rx2.read_to_end(1024);
    EXPECT_TRUE(end2.empty());
  };
  run(go());
  // Bytes beyond the announced size are an error that no resume can mend, so the partial file goes
  // even for the upload with an id.
  for (auto& e : fs::recursive_directory_iterator(home)) {
    EXPECT_FALSE(e.path().string().ends_with(".mavu-part")) << e.path();
  }
  EXPECT_FALSE(fs::exists(home / "Downloads" / "Mavu" / "p.bin"));
}

TEST_F(FileStreams, UsbStreamsAreRefused) {
  // busid is the device asked for, prefetch says whether the client sends that message after it,
  // and want is the key of the refusal.
  struct Case {
    std::string busid;
    bool prefetch;
    std::string want;
  } cases[] = {
      {std::string(32, 'a'), true, "usb-bad-device"},
      {"", true, "usb-bad-device"},
      {"1-1/2", true, "usb-bad-device"},
      {std::string(31, 'a'), true, "usb-unsupported-host"},
      {"1-1.2:3_x", false, "usb-bad-device"},  // the stream ends without a prefetch
  };
  auto c = session();
  // The first three ids fail for their length or a character: 32 letters, none, and a slash. 31
  // letters pass, and the request gets as far as the host that does not support it, which fixes
  // the longest id at 31.
  for (auto& k : cases) {
    auto ask = [&]() -> rt::awaitable<std::optional<mavu_proto::Decoded<mavu_proto::usb::UsbReply>>> {
      FileClient fc(c);
      co_return co_await fc.usb(k.busid, k.prefetch);
    };
    auto r = run(ask());
    ASSERT_TRUE(r) << k.busid;
    ASSERT_TRUE(std::holds_alternative<mavu_proto::usb::Refused>(r->msg));
    // The reason does not stand in the reply itself but as a text in its tail.
    EXPECT_EQ(r->tail.get<Text>()->key, k.want) << k.busid;
  }
  auto v = session(true);
  auto ask = [&]() -> rt::awaitable<std::optional<mavu_proto::Decoded<mavu_proto::usb::UsbReply>>> {
    FileClient fc(v);
    // On an ordinary session an id without a prefetch gives usb-bad-device, so the other key shows
    // that view-only is checked first.
    co_return co_await fc.usb("1-1", false);
  };
  auto r = run(ask());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tail.get<Text>()->key, "usb-refused-view-only");
}

TEST_F(FileStreams, DownloadEdgeCases) {
  auto file = tmp / "f.bin";
  auto bytes = pattern(100'000, 5);
  {
    std::ofstream o(file, std::ios::binary);
    o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  auto odd = tmp / "old.bin";
  touch(odd, 10);
  // Both times lie 5,000 seconds before 1970, for the check of the times at the end of the test.
  struct timespec ts[2] = {{-5000, 0}, {-5000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, odd.c_str(), ts, 0), 0);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  auto c = session();
  auto go = [&]() -> rt::awaitable<void> {
    FileClient fc(c);
    const std::string fp = file.string();
    auto whole = co_await fc.download(fp, 0);
    EXPECT_EQ(std::get<fr::Sending>(*whole.head.reply).size, bytes.size());
    EXPECT_EQ(std::get<fr::Sending>(*whole.head.reply).name, "f.bin");
    EXPECT_EQ(whole.data, bytes);
    EXPECT_TRUE(whole.finished);

    // 1,000 of the 100,000 bytes are left, and only those are sent.
    auto tail = co_await fc.download(fp, 99'000);
    EXPECT_EQ(tail.data, std::vector<uint8_t>(bytes.begin() + 99'000, bytes.end()));

    // An offset equal to the size is valid, as for a controller that already has the whole file:
    // it gets the header, no data and a proper end.
    auto at_end = co_await fc.download(fp, bytes.size());
    EXPECT_TRUE(at_end.head.reply && std::holds_alternative<fr::Sending>(*at_end.head.reply));
    EXPECT_TRUE(at_end.data.empty());
    EXPECT_TRUE(at_end.finished);

    // One byte past the end is not: the stream is reset with code 1 and there is no header, so it
    // cannot be taken for an empty rest.
    auto beyond = co_await fc.download(fp, bytes.size() + 1);
    EXPECT_FALSE(beyond.head.reply);
    EXPECT_EQ(beyond.reset_code, std::optional<uint64_t>(1));

    const std::vector<std::pair<std::string, std::string>> bad = {{(tmp / "fifo").string(), "files-not-a-file"},
                                                                  {tmp.path().string(), "files-not-a-file"},
                                                                  {"rel/f", "files-bad-path"},
                                                                  {(tmp / "missing").string(), "files-cannot-open"}};
    // These fail before any data, so the answer is a reply with a key and not a reset.
    for (const auto& [p, key] : bad) {
      auto r = co_await fc.download(p, 0);
      EXPECT_TRUE(r.head.failure()) << p;
      if (!r.head.failure()) continue;
      EXPECT_EQ(key_of(*r.head.failure()), key) << p;
    }

    const std::string op = odd.string();
    auto o = co_await fc.download(op, 0);
    EXPECT_TRUE(o.head.reply && std::holds_alternative<fr::Sending>(*o.head.reply));
    EXPECT_EQ(o.meta(), (mavu_proto::FileMeta{0, 0})) << "before 1970";
  };
  try {
    run(go());
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

// A source that gives more, or fewer, bytes than its size said.
class ScriptedSource final : public files::Source {
 public:
  explicit ScriptedSource(size_t have) : have_(have) {}
  // Gives 0 once the scripted bytes are used up, which is how a source shows its end.
  size_t read(std::span<uint8_t> buf) override {
    size_t n = std::min(buf.size(), have_ - pos_);
    std::fill_n(buf.begin(), n, uint8_t(7));
    pos_ += n;
    return n;
  }
  void seek(uint64_t offset) override { pos_ = offset; }

 private:
  size_t have_;
  size_t pos_ = 0;
};

TEST_F(FileStreams, GrowingAndShrinkingFiles) {
  auto [c, h] = connect();
  // Both sources are announced with 600,000 bytes. One has 900,000, so the last 300,000 must not
  // be sent; the other runs dry after 300,000 and must end in an error.
  for (auto [actual, want] : {std::pair<size_t, const char*>{900'000, ""},
                              std::pair<size_t, const char*>{300'000, "files-shrank-while-sending"}}) {
    auto send = [&, actual = actual]() -> rt::awaitable<std::string> {
      auto tx = co_await h.open_uni();
      // The size is fixed when the file is opened, while the source goes its own way, as with a
      // file that changes during the download.
      files::Opened o{std::make_unique<ScriptedSource>(actual), 600'000, {}};
      std::string key;
      try {
        std::string name = "g.bin";
        co_await files::stream_file(tx, std::nullopt, std::move(o), std::move(name), 0);
        tx.finish();
      } catch (const mavu_base::Error& e) {
        key = key_of(mavu_core::text::error_text(e));
        // Ends the stream properly even after the error, so that the receiver can read and count
        // what did arrive; a reset could drop part of it.
        tx.finish();
      }
      co_return key;
    };
    auto recv = [&]() -> rt::awaitable<size_t> {
      auto rx = co_await c.accept_uni();
      auto head = co_await mavu_net::framing::recv_msg<mavu_proto::FileReply>(rx, 10s);
      // The header promises 600,000 in both cases, because it goes out before the source has shown
      // how much it really has.
      EXPECT_EQ(std::get<fr::Sending>(*head).size, 600'000u);
      auto rest = co_await rx.read_to_end(2u << 20);
      co_return rest.size();
    };
    // The reader runs as a task of its own while this thread drives the sender; one after the
    // other they could wait for each other once the stream's window is full.
    auto got = runtime.spawn(recv());
    EXPECT_EQ(run(send()), want);
    EXPECT_EQ(run(got.join()), std::min<size_t>(actual, 600'000));
  }
}

// ---- upload data written on the blocking pool, against a disk the test holds

// A disk whose writes the test can hold and fail; it runs on the blocking
// pool. A held write checks, once let go, that its descriptor still names
// the file it started on, and writes through the buffer it was given (so
// ASan sees a chunk freed under it).
class Disk {
 public:
  // Notes which file the descriptor stands for, counts itself as in flight, waits while the disk
  // is held, looks at the descriptor again and only then writes or fails. The result and errno are
  // handed back as write(2) would give them.
  ssize_t write(int fd, const void* p, size_t n) {
    struct stat before{};
    const bool had = ::fstat(fd, &before) == 0;
    std::unique_lock lk(mu_);
    const int call = calls_++;
    ++in_flight_;
    // Taken before the wait, so writes that are merely held count as in flight at the same time.
    most_in_flight_ = std::max(most_in_flight_, in_flight_);
    cv_.notify_all();
    cv_.wait(lk, [&] { return !hold_; });
    // The lock is not kept during the real write, so other writes can start and the test can read
    // the counters meanwhile.
    lk.unlock();
    struct stat after{};
    // Device and inode together identify a file. A descriptor closed during the wait makes fstat
    // fail, and one reused for another file gives a different pair.
    if (!had || ::fstat(fd, &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino)
      lost_ = true;
    ssize_t r = -1;
    int err = ENOSPC;
    // The chosen call writes nothing and fails with ENOSPC, the value err was given above.
    if (call != fail_at_) {
      r = ::write(fd, p, n);
      // Saved at once, because the locking and notifying below may change errno; it is put back as
      // the last thing before the return.
      err = errno;
    }
    lk.lock();
    if (r > 0) written_ += static_cast<uint64_t>(r);
    // Counted down only after the write, so nothing in flight means that the bytes are in the file
    // and in written_.
    --in_flight_;
    cv_.notify_all();
    lk.unlock();
    errno = err;
    return r;
  }
  void hold(bool on) {
    std::lock_guard lk(mu_);
    hold_ = on;
    cv_.notify_all();
  }
  void fail_call(int n) {
    // Calls are numbered from 0, so 1 stands for the second write. The starting value -1 matches
    // none.
    std::lock_guard lk(mu_);
    fail_at_ = n;
  }
  // Waits (bounded) until a write is in flight, or until none is.
  bool until_in_flight(bool busy) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return (in_flight_ > 0) == busy; });
  }
  // Waits (bounded) until exactly n writes are in flight.
  bool until_holding(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return in_flight_ == n; });
  }
  uint64_t written() {
    std::lock_guard lk(mu_);
    return written_;
  }
  int most_in_flight() {
    std::lock_guard lk(mu_);
    return most_in_flight_;
  }
  // Needs no lock: the flag is atomic, since it is set between the two locked parts of write.
  bool lost() const { return lost_.load(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  int fail_at_ = -1;
  int calls_ = 0, in_flight_ = 0, most_in_flight_ = 0;
  uint64_t written_ = 0;
  std::atomic<bool> lost_{false};
};

class HeldDisk : public FileStreams {
 protected:
  explicit HeldDisk(std::size_t blocking_threads = 2) : FileStreams(blocking_threads) {}
  std::shared_ptr<Disk> disk = std::make_shared<Disk>();
  files::Settings make_settings() override {
    auto s = FileStreams::make_settings();
    // The hook keeps its own reference to the disk, so a write that ends late still has it. It
    // also means that a test which replaces disk must configure the file code again, or writes
    // would go on to the old one.
    s.upload_write = [d = disk](int fd, const void* p, size_t n) { return d->write(fd, p, n); };
    return s;
  }
};

// Whether this process still has a descriptor open on `p`.
bool open_here(const fs::path& p) {
  std::error_code ec;
  // Each entry of this folder is a link to what the descriptor has open. Entries that cannot be
  // read are passed over, as a descriptor may be closed while the folder is read.
  for (auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    auto target = fs::read_symlink(e.path(), ec);
    // Compares only the start, because the link of an unlinked file ends in " (deleted)" and would
    // not be equal to the path.
    if (!ec && target.string().starts_with(p.string())) return true;
  }
  return false;
}

TEST_F(HeldDisk, ASlowDiskHoldsTheStreamAtOneChunkInFlightAndGetsEveryByte) {
  const auto data = pattern(5u << 20, 21);
  const files::TransferId id{0x51, 7};
  const fs::path into = tmp / "into";
  fs::create_directories(into);
  auto c = session();
  // Held before the upload starts, so that the very first write is caught.
  disk->hold(true);
  auto send = [&]() -> rt::awaitable<mavu_testing::UploadResult> {
    FileClient fc(c);
    const StreamOpen open{so::FileOp{fo::UploadInto{into.string(), id, "slow.bin", data.size()}}};
    co_return co_await fc.upload(open, data);
  };
  auto up = runtime.spawn(send());
  ASSERT_TRUE(disk->until_in_flight(true));
  // Let go only after a write was seen waiting, so the stream has had the chance to pile up a
  // second one behind it.
  disk->hold(false);
  auto r = run(up.join());
  ASSERT_TRUE(r.end.reply && std::holds_alternative<fr::Created>(*r.end.reply));
  EXPECT_EQ(read_file(into / "slow.bin"), data) << "answered only once every chunk is on disk";
  EXPECT_EQ(disk->written(), data.size());
  // The next chunk is handed to the disk only after the one before is done, which also keeps the
  // writes in the order of the file.
  EXPECT_EQ(disk->most_in_flight(), 1);
  EXPECT_FALSE(disk->lost());
}

// A failing write is the upload's error, as write(2)'s own; a plain upload
// deletes its partial file, one with an id keeps exactly the bytes written.
TEST_F(HeldDisk, AWriteErrorIsTheUploadsAnswer) {
  const auto data = pattern(3u << 20, 22);
  const fs::path into = tmp / "into";
  fs::create_directories(into);
  // The text the controller must get: the system's own message for ENOSPC, with "write" as its
  // context.
  const Text want = mavu_core::text::error_text(mavu_base::Error(std::strerror(ENOSPC)).context("write"));
  struct Case {
    const char* what;
    StreamOpen open;
    fs::path folder;
    bool keeps_partial;
  };
  const files::TransferId id{0x52, 8};
  const Case cases[] = {
      {"plain", StreamOpen{so::Upload{"full.bin", data.size()}}, home / "Downloads" / "Mavu", false},
      {"with an id", StreamOpen{so::FileOp{fo::UploadInto{into.string(), id, "full.bin", data.size()}}}, into, true},
  };
  auto c = session();
  for (const auto& k : cases) {
    disk = std::make_shared<Disk>();
    // The second write fails, so the first has put some bytes into the partial file. That leaves
    // something to keep or to delete.
    disk->fail_call(1);
    // Needed for the new disk to be used, with its counters back at zero.
    files::configure(make_settings());
    auto send = [&]() -> rt::awaitable<mavu_testing::UploadResult> {
      FileClient fc(c);
      co_return co_await fc.upload(k.open, data);
    };
    auto r = run(send());
    ASSERT_TRUE(r.end.failure()) << k.what;
    EXPECT_EQ(*r.end.failure(), want) << k.what;
    auto p = partials(k.folder);
    EXPECT_FALSE(fs::exists(k.folder / "full.bin")) << k.what;
    if (k.keeps_partial) {
      ASSERT_EQ(p.size(), 1u) << k.what;
      // Exactly the bytes of the writes that succeeded, so a resume can trust the size of the file
      // as its offset.
      EXPECT_EQ(p.begin()->second, disk->written()) << k.what;
      EXPECT_GT(disk->written(), 0u) << k.what;
    } else {
      EXPECT_TRUE(p.empty()) << k.what;
    }
    EXPECT_FALSE(disk->lost()) << k.what;
  }
}

// The stream's task aborted, or its connection gone, while a chunk is being
// written: the write finishes on the file it started on, the bytes it wrote
// stay in the partial file, and the file is closed after it.
TEST_F(HeldDisk, AnUploadEndedMidWriteLetsTheWriteFinishOnItsOwnFile) {
  const auto data = pattern(3u << 20, 23);
  const fs::path into = tmp / "into";
  fs::create_directories(into);
  for (const bool abort_task : {true, false}) {
    SCOPED_TRACE(abort_task ? "task aborted" : "connection closed");
    const files::TransferId id{0x53, static_cast<uint8_t>(abort_task)};
    const std::string name = abort_task ? "aborted.bin" : "closed.bin";
    const fs::path part = into / (name + "." + files::hex_id(std::span<const uint8_t>(id.data(), 6)) + ".mavu-part");
    disk = std::make_shared<Disk>();
    files::configure(make_settings());
    // The test accepts the stream itself instead of using session, because it needs the handle of
    // the stream's task to abort it.
    auto [c, h] = connect();
    // Started before the upload: the host sees a stream only once data arrives on it, and this
    // thread is busy sending that data.
    auto accepted = runtime.spawn(h.accept_bi());
    disk->hold(true);
    HandUpload hand;
    run(hand.begin(c, StreamOpen{so::FileOp{fo::UploadInto{into.string(), id, name, data.size()}}},
                   std::span(data).first(2u << 20)));
    auto [tx, rx] = run(accepted.join());
    auto task = runtime.spawn(files::handle_stream_on(std::move(tx), std::move(rx), host, h, 0, false));
    ASSERT_TRUE(disk->until_in_flight(true));
    // The disk is still held in both cases. The aborted task must be over before any write
    // returns, so the write itself has to keep the descriptor and the buffer alive.
    if (abort_task) {
      task.abort();
      EXPECT_TRUE(mavu_testing::eventually([&] { return task.is_finished(); }))
          << "an abort does not wait for the disk";
    } else {
      c.close(0, "gone");
    }
    disk->hold(false);
    // An aborted or cut task may end with an exception. How it ends does not matter here, only
    // that it is over.
    auto ended = [&]() -> rt::awaitable<void> {
      try {
        co_await task.join();
      } catch (const std::exception&) {
      }
    };
    run(ended());
    // Once the task is over no new write starts; the last one may still run.
    ASSERT_TRUE(disk->until_in_flight(false));
    EXPECT_FALSE(disk->lost()) << "a write ran on a closed or reused descriptor";
    std::error_code ec;
    // Nothing was written after the count was taken and nothing was cut away, so a later resume
    // finds all that reached the disk.
    EXPECT_EQ(fs::file_size(part, ec), disk->written());
    EXPECT_GT(disk->written(), 0u);
    EXPECT_TRUE(mavu_testing::eventually([&] { return !open_here(part); })) << "the partial file is closed";
  }
}

// ---- one connection's share of the blocking pool

// A pool of six and a controller whose uploads hang on the disk: its share
// holds four threads, the rest of its uploads wait in its own queue, and
// another controller's listing and download, and blocking work of the
// agent's own, still find threads. When it leaves, what it queued goes.
class SharedPool : public HeldDisk {
 protected:
  // Six blocking threads, of which one connection may hold four: two are left for everyone else.
  SharedPool() : HeldDisk(6) {}
};

TEST_F(SharedPool, UploadsHeldOnADiskThatNeverAnswersLeaveThePoolToOthers) {
  constexpr int kUploads = 6;
  // With no more uploads than the share has threads nothing would have to wait in the queue, and
  // the test would show nothing.
  static_assert(kUploads > static_cast<int>(files::kJobsPerConnection));
  const fs::path into = tmp / "into";
  fs::create_directories(into);
  const auto data = pattern(1u << 20, 31);
  const fs::path sent = tmp / "sent.bin";
  {
    std::ofstream o(sent, std::ios::binary);
    o.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  disk->hold(true);
  auto [stuck, stuck_host] = connect();
  // Served as paced so that the connection is passed along; the share is kept per connection.
  runtime.spawn(serve(stuck_host, host, false, true));
  std::vector<rt::JoinHandle<mavu_testing::UploadResult>> uploads;
  std::vector<fs::path> parts;
  for (int i = 0; i < kUploads; ++i) {
    const files::TransferId id{0x61, static_cast<uint8_t>(i)};
    const std::string name = "held" + std::to_string(i) + ".bin";
    parts.push_back(into / (name + "." + files::hex_id(std::span<const uint8_t>(id.data(), 6)) + ".mavu-part"));
    // Cut by the connection's end: an error, or no final reply.
    auto send = [](quic::Connection c, StreamOpen open, std::span<const uint8_t> d)
        -> rt::awaitable<mavu_testing::UploadResult> {
      FileClient fc(c);
      try {
        co_return co_await fc.upload(open, d);
      } catch (const std::exception&) {
      }
      co_return mavu_testing::UploadResult{};
    };
    // The coroutine gets all it needs as arguments, since the lambda is gone at the end of each
    // round while the task runs on. The span points into data, which outlives the uploads.
    uploads.push_back(runtime.spawn(
        send(stuck, StreamOpen{so::FileOp{fo::UploadInto{into.string(), id, name, data.size()}}}, data)));
  }
  // Waits for exactly four held writes: the share is used in full and not exceeded.
  EXPECT_TRUE(disk->until_holding(static_cast<int>(files::kJobsPerConnection)));

  // Everyone else, bounded on the real clock: a pool taken whole never answers.
  auto other = session(false, true);
  auto others = [&]() -> rt::awaitable<void> {
    // The limit turns a pool with no free thread into an error here instead of a test that hangs.
    FileClient fc(other, 10s);
    const StreamOpen list{so::List{tmp.path().string()}};
    auto listing = co_await fc.request(list);
    EXPECT_TRUE(listing.reply && std::holds_alternative<fr::Listing>(*listing.reply));
    const std::string sp = sent.string();
    auto got = co_await fc.download(sp, 0);
    EXPECT_EQ(got.data, data);
    auto own = [] { return 42; };
    auto blocking = rt::spawn_blocking(own);
    auto bounded = rt::timeout(10s, std::move(blocking));
    EXPECT_EQ(co_await std::move(bounded), 42) << "the agent's own blocking work";
  };
  try {
    run(others());
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another controller waited behind the held uploads: " << e.what();
  }
  // Of six uploads four are on the disk and two wait in the connection's queue.
  const files::ShareLoad full{files::kJobsPerConnection, kUploads - files::kJobsPerConnection};
  EXPECT_TRUE(mavu_testing::eventually([&] { return files::share_load(stuck_host) == full; }));
  // Looked at after the other controller's work is done, so the queued uploads did not slip in
  // through the threads that stayed free.
  EXPECT_EQ(disk->most_in_flight(), static_cast<int>(files::kJobsPerConnection));

  // The controller leaves: the uploads whose writes wait in its queue end at
  // once and close their files; the four on the disk wait for their writes.
  stuck.close(0, "gone");
  // The queue empties at once, but the four running jobs still count: their threads are in a write
  // that cannot be called back.
  const files::ShareLoad held{files::kJobsPerConnection, 0};
  EXPECT_TRUE(mavu_testing::eventually([&] { return files::share_load(stuck_host) == held; }));
  // Counts by open descriptors, so it shows that the two uploads from the queue have really closed
  // their files while the disk is still held.
  auto open_parts = [&] { return std::count_if(parts.begin(), parts.end(), [](const fs::path& p) { return open_here(p); }); };
  EXPECT_TRUE(mavu_testing::eventually([&] { return open_parts() == static_cast<long>(files::kJobsPerConnection); }));

  disk->hold(false);
  // The writes end well now, but there is no connection left to answer on, so none of the uploads
  // gets a final reply.
  for (auto& u : uploads) EXPECT_FALSE(run(u.join()).end.reply) << "cut by the closed connection";
  EXPECT_TRUE(mavu_testing::eventually([&] { return files::live_shares() == 0; })) << "no share outlives its work";
  // Once its share is gone a connection reads as having no load, even though the test still holds
  // the connection object.
  EXPECT_EQ(files::share_load(stuck_host), files::ShareLoad{});
  EXPECT_TRUE(mavu_testing::eventually([&] { return open_parts() == 0; }));
  EXPECT_FALSE(disk->lost());
}

// A source whose reads hold until the test lets them go.
class StallingSource final : public files::Source {
 public:
  // Shared by the test and the sources, since each source is moved into its download and cannot be
  // reached afterwards.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int holding = 0;
    // Bounded on the real clock, so a read that does not start fails the test instead of hanging
    // it.
    bool until_holding(int n) {
      std::unique_lock lk(mu);
      return cv.wait_for(lk, 10s, [&] { return holding == n; });
    }
    // The gate stays open from here on, so later reads pass without waiting.
    void let_go() {
      std::lock_guard lk(mu);
      open = true;
      cv.notify_all();
    }
  };
  StallingSource(std::shared_ptr<Gate> g, std::vector<uint8_t> bytes) : gate_(std::move(g)), bytes_(std::move(bytes)) {}
  size_t read(std::span<uint8_t> buf) override {
    {
      std::unique_lock lk(gate_->mu);
      // Counted and announced before the wait, so that the test knows when a read is truly stuck.
      ++gate_->holding;
      gate_->cv.notify_all();
      gate_->cv.wait(lk, [&] { return gate_->open; });
      --gate_->holding;
    }
    const size_t n = std::min(buf.size(), bytes_.size() - pos_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }
  void seek(uint64_t offset) override { pos_ = static_cast<size_t>(offset); }

 private:
  std::shared_ptr<Gate> gate_;
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

// Two downloads whose reads stall, one per runtime thread: the runtime's
// threads stay free for every other task. The controller of one stops its
// stream while the read hangs: that download ends at once and the read is
// left to finish into its own buffer; the other completes once reads return.
TEST_F(FileStreams, DownloadsWhoseReadsStallLeaveTheRuntimeThreadsFree) {
  auto [c, h] = connect();
  auto gate = std::make_shared<StallingSource::Gate>();
  const auto bytes = pattern(1'300'000, 32);
  auto send = [](quic::Connection hc, std::shared_ptr<StallingSource::Gate> g,
                 std::vector<uint8_t> b) -> rt::awaitable<std::string> {
    auto tx = co_await hc.open_uni();
    // Taken before the bytes are moved into the source; afterwards b would be empty and the header
    // would announce a wrong size.
    const uint64_t size = b.size();
    files::Opened o{std::make_unique<StallingSource>(std::move(g), std::move(b)), size, {}};
    try {
      std::string name = "s.bin";
      co_await files::stream_file(tx, std::nullopt, std::move(o), std::move(name), 0);
      tx.finish();
    } catch (const std::exception& e) {
      // A reset instead of a proper end, so that the controller cannot take a part for the whole
      // file.
      tx.reset(1);
      co_return e.what();
    }
    co_return "";
  };
  auto downloads = std::vector<rt::JoinHandle<std::string>>{};
  // Two, to match the threads of the runtime: reads done on those threads would leave none for the
  // task below.
  for (int i = 0; i < 2; ++i) downloads.push_back(runtime.spawn(send(h, gate, bytes)));
  auto accept = [](quic::Connection cc) -> rt::awaitable<std::vector<quic::RecvStream>> {
    std::vector<quic::RecvStream> out;
    for (int i = 0; i < 2; ++i) {
      auto rx = co_await cc.accept_uni();
      // The header must arrive while both reads are held: it is sent without waiting for the first
      // bytes of the file.
      auto head = co_await mavu_net::framing::recv_msg<mavu_proto::FileReply>(rx, 10s);
      EXPECT_TRUE(head && std::holds_alternative<fr::Sending>(*head));
      out.push_back(std::move(rx));
    }
    co_return out;
  };
  auto accepted = runtime.spawn(accept(c));
  ASSERT_TRUE(gate->until_holding(2));

  std::atomic<bool> ran{false};
  auto other = [](std::atomic<bool>& r) -> rt::awaitable<void> {
    r = true;
    co_return;
  };
  // A task that does nothing but show that it ran. It needs only a free runtime thread, which
  // there would not be if the reads were blocking them.
  runtime.spawn(other(ran));
  if (!mavu_testing::eventually([&] { return ran.load(); }, 5s)) {
    ADD_FAILURE() << "a runtime thread waits on the disk";
    // Without this the held reads would never return, and the test could not be torn down after
    // the failure.
    gate->let_go();
    return;
  }
  auto rxs = run(accepted.join());

  // Which download took the stopped stream is not known: both are awaited.
  rxs[1].stop(0);
  // The gate is still closed, so a download that ends now did not wait for its read.
  EXPECT_TRUE(mavu_testing::eventually([&] { return downloads[0].is_finished() || downloads[1].is_finished(); }))
      << "a download whose controller stopped it waits for a read that hangs";
  gate->let_go();
  auto rest = [](quic::RecvStream rx) -> rt::awaitable<size_t> {
    auto r = co_await rx.read_to_end(4u << 20);
    co_return r.size();
  };
  // The download that was not stopped gives every byte once its reads return.
  EXPECT_EQ(run(rest(std::move(rxs[0]))), bytes.size());
  int failed = 0;
  for (auto& d : downloads) failed += !run(d.join()).empty();
  // One failure exactly: the stopped download reports an error and the other returns an empty
  // text.
  EXPECT_EQ(failed, 1);
}

// ---- downloads behind the bulk gate, on a manual clock

class PacedDownloads : public ::testing::Test, protected Home {
 protected:
  // The gate and the runtime share this clock, so a pause ordered by the gate lasts until the test
  // moves it.
  std::shared_ptr<mavu_base::ManualClock> manual = std::make_shared<mavu_base::ManualClock>();
  // Declared before the runtime and so destroyed after it: tasks that still hold the gates cannot
  // outlive them.
  mavu_net::bulk::Gates gates{manual};
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 2, .name = "paced", .clock = manual}};
  std::shared_ptr<loop::Node> host_node, ctrl_node;
  std::shared_ptr<FakeHost> fake = std::make_shared<FakeHost>();

  files::Settings make_settings() override {
    auto s = Home::make_settings();
    s.gates = &gates;
    return s;
  }
  void SetUp() override {
    set_up_home();
    // The nodes are created in a coroutine so that it happens on the runtime they belong to.
    auto make = [&]() -> rt::awaitable<void> {
      auto id = std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
      host_node = loop::Node::create(id, 0, loop::protocols(15, 1), loop::Env::table({}));
      ctrl_node = loop::Node::create(std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate()), 0,
                                     std::nullopt, loop::Env::table({}));
      co_return;
    };
    runtime.block_on(make());
  }
  void TearDown() override {
    // Both nodes are shut down on the runtime before the file state is reset, as nothing may still
    // be serving a download by then.
    auto down = [&]() -> rt::awaitable<void> {
      co_await ctrl_node->shutdown();
      co_await host_node->shutdown();
    };
    runtime.block_on(down());
    tear_down_home();
  }
  std::pair<quic::Connection, quic::Connection> connect() {
    // Spawned first, since connecting needs the host's side to take part and this thread waits for
    // the connect.
    auto accepted = runtime.spawn(host_node->endpoint()->accept());
    auto tls = mavu_crypto::client_tls(*ctrl_node->identity(), loop::protocols(15, 8));
    auto c = runtime.block_on(ctrl_node->endpoint()->connect(mavu_net::SocketAddr::v4({127, 0, 0, 1}, host_node->port()), tls));
    auto h = runtime.block_on(accepted.join());
    // As the agent does once the controller has authenticated: these tests
    // stand for traffic after the verdict.
    h->mark_authenticated();
    return {c, *h};
  }
};

// Reads downloads without any timer of its own (the clock is manual).
rt::awaitable<void> fetch(quic::Connection c, std::string path, std::shared_ptr<std::atomic<size_t>> got) {
  // Reads one download to its end and adds what it gets to a total that several readers may share.
  auto [tx, rx] = co_await c.open_bi();
  const StreamOpen open{so::Download{path}};
  co_await mavu_net::framing::send_msg(tx, open);
  tx.finish();
  auto head = co_await mavu_net::framing::recv_msg<mavu_proto::FileReply>(rx);
  EXPECT_TRUE(head && std::holds_alternative<fr::Sending>(*head));
  std::vector<uint8_t> buf(65536);
  for (;;) {
    // No value means the proper end of the stream; a reset throws and so ends the task with an
    // error.
    auto n = co_await rx.read(buf);
    if (!n) break;
    *got += *n;
  }
}

// Adds up the bytes of all samples the gate keeps, to compare them with what arrived.
uint64_t counted(const mavu_net::bulk::State& s) {
  uint64_t n = 0;
  for (auto& [t, b] : s.samples) n += b;
  return n;
}

TEST_F(PacedDownloads, TenDownloadsShareOneGateThatHoldsThemWhileTheHoldLasts) {
  // Ten files of 262,144 bytes, 2,621,440 in all.
  constexpr size_t kEach = 256 * 1024;
  for (int i = 0; i < 10; ++i) touch(tmp / ("d" + std::to_string(i)), kEach);
  auto [c, h] = connect();
  runtime.spawn(serve(h, fake, false, true));
  auto gate = mavu_net::bulk::gate_of(h, gates);
  // A report of running video is what puts the connection on hold: from here the gate has an
  // allowance to share out.
  gate->video_tick(mavu_net::bulk::VideoReport{20ms, 800'000, 400'000, false});
  ASSERT_TRUE(gate->allowance());
  // The bytes that may pass before any time has gone by, which with a standing clock is all that
  // may pass.
  const auto burst = mavu_net::bulk::burst_for(*gate->allowance());

  auto got = std::make_shared<std::atomic<size_t>>(0);
  std::vector<rt::JoinHandle<void>> readers;
  for (int i = 0; i < 10; ++i) readers.push_back(runtime.spawn(fetch(c, (tmp / ("d" + std::to_string(i))).string(), got)));
  // Parked: every download waits on the frozen clock, and what the gate let
  // through has arrived and was counted.
  ASSERT_TRUE(mavu_testing::eventually([&] { return manual->watchers() >= 10 && *got == counted(gate->state()); }))
      << "got " << *got << " counted " << counted(gate->state()) << " watchers " << manual->watchers();
  EXPECT_LE(*got, burst) << "one gate for all ten: its bucket, not ten of them";
  EXPECT_GT(*got, 0u);
  // The ten downloads go through one lane, so their number does not raise what the connection may
  // send.
  EXPECT_EQ(gate->lane_count(), 1u);

  // The hold ends when the video stops reporting: the rest goes unpaced.
  manual->advance(4s);
  // The clock moved once, by four seconds. Downloads that were still paced would have to wait for
  // more and would not end here.
  for (auto& r : readers) runtime.block_on(r.join());
  EXPECT_EQ(*got, 10 * kEach);
}

TEST_F(PacedDownloads, WithoutAHoldTheGateOnlyCounts) {
  constexpr size_t kSize = 2u << 20;
  touch(tmp / "free", kSize);
  auto [c, h] = connect();
  runtime.spawn(serve(h, fake, false, true));
  auto gate = mavu_net::bulk::gate_of(h, gates);
  auto got = std::make_shared<std::atomic<size_t>>(0);
  // A single pause would last forever, so returning at all shows that the download was not paced.
  runtime.block_on(fetch(c, (tmp / "free").string(), got));  // the clock never moves
  EXPECT_EQ(*got, kSize);
  // The gate counts the bytes of the file alone; the header of the reply is not among them.
  EXPECT_EQ(counted(gate->state()), kSize);
  EXPECT_FALSE(gate->allowance());
}

// ---- the files-only connection

class FilesOnly : public FileStreams {};

TEST_F(FilesOnly, ServesStreamsAnswersProbesAndEndsOnDisconnect) {
  mavu_base::log::Capture logs("info");
  auto [c, h] = connect();
  // Says how far the exchange got, for the message when something throws.
  std::string stage = "start";
  auto go = [&]() -> rt::awaitable<void> {
    auto [ctx, crx] = co_await c.open_bi();
    // The host sees the control stream once a byte of it arrives: send the
    // probe in two parts, the first before the host accepts it.
    mavu_proto::SessionMsg probe{mavu_proto::session::TimeProbe{42}};
    // Cut after three bytes, which is inside the four-byte length prefix, so the host cannot even
    // know how long the message is.
    const auto framed = mavu_proto::encode(probe);  // the length prefix included
    const auto start = std::span(framed).first(3);
    co_await ctx.write_all(start);
    auto [htx, hrx] = co_await h.accept_bi();
    // Takes over the control stream on a task of its own, while this coroutine goes on playing the
    // controller.
    auto session = rt::spawn(mavu_host::files_session::run(h, std::move(htx), std::move(hrx), host));
    // Streams are served while the probe's frame is half sent.
    FileClient fc(c);
    const StreamOpen list{so::List{tmp.path().string()}};
    // Answered while the control stream still waits for the rest of its frame, so reading that
    // frame must not hold up the file streams.
    auto l = co_await fc.request(list);
    EXPECT_TRUE(l.reply && std::holds_alternative<fr::Listing>(*l.reply));
    const auto rest = std::span(framed).subspan(3);
    co_await ctx.write_all(rest);
    stage = "time reply";
    auto reply = co_await mavu_net::framing::recv_msg<mavu_proto::SessionMsg>(crx, 10s);
    stage = "close";
    auto* tr = std::get_if<mavu_proto::session::TimeReply>(&*reply);
    // The echo ties the reply to its probe, and the host adds a time of its own.
    EXPECT_TRUE(tr && tr->echo == 42 && tr->host_time > 0);

    // Stands for the host ending the connection. The controller is first told why on the control
    // stream, and only then is the connection closed.
    host->disconnect.fire();
    auto close = co_await mavu_net::framing::recv_msg_tail<mavu_proto::SessionMsg>(crx, 10s);
    EXPECT_TRUE(close);
    if (!close) co_return;
    EXPECT_TRUE(std::holds_alternative<mavu_proto::session::Close>(close->msg));
    EXPECT_EQ(close->tail.get<Text>()->key, "host-ended");
    // The session returns by itself after the disconnect; nothing has to abort it.
    co_await session.join();
    auto why = co_await c.closed();
    // Code 0 and "bye" mark an orderly end, as opposed to a connection that was lost.
    EXPECT_EQ(why.code, 0u);
    EXPECT_EQ(why.reason, "bye");
  };
  try {
    run(go());
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << " at " << stage;
    for (auto& l : logs.lines()) std::cerr << l << "\n";
  }
  bool ended = false;
  // The closing log line has to carry figures of the connection, so they must be taken before the
  // connection is gone.
  for (auto& r : logs.records()) {
    if (r.message == "files connection ended") {
      ended = true;
      EXPECT_TRUE(r.field("rtt_ms"));
      EXPECT_TRUE(r.field("sent_packets"));
    }
  }
  EXPECT_TRUE(ended);
}

TEST_F(FilesOnly, EndsWhenTheControllerCloses) {
  auto [c, h] = connect();
  auto go = [&]() -> rt::awaitable<void> {
    auto [ctx, crx] = co_await c.open_bi();
    // A close without a reason, sent before the host has accepted the stream, so it is the first
    // thing the session reads.
    const auto bye = mavu_proto::session::close_frame(std::nullopt);
    co_await mavu_net::framing::send_frame(ctx, bye);
    auto [htx, hrx] = co_await h.accept_bi();
    // Awaited directly: the disconnect signal is not fired here, so the controller's close alone
    // has to make the session return.
    co_await mavu_host::files_session::run(h, std::move(htx), std::move(hrx), host);
    auto why = co_await c.closed();
    EXPECT_EQ(why.reason, "bye");
  };
  run(go());
}

}  // namespace
}  // namespace files_test
