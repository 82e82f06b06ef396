// links: mavu_host
// File transfer through the file-stream dispatch over loopback QUIC (an
// upload with a transfer id, a download), each beside a raw QUIC bulk stream
// of the same size in the same direction and the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mavu_rt/all.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_host/files.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_net/node.hpp"

namespace {

namespace rt = mavu_rt;
namespace quic = mavu_net::quic;
namespace files = mavu_host::files;
namespace fs = std::filesystem;
using mavu_net::node::Node;

// Four benchmarks share one lazily built World, which joins two QUIC nodes in this process by a
// single connection: c is the connecting side, h the accepting side. The raw cases push kSize
// bytes through a one-way stream. The dispatch cases open a two-way stream, send a StreamOpen
// message and let files::handle_stream_on answer it in a spawned task. Each transfer joins its
// helper task before it returns, so that transfers never overlap on the shared connection.
constexpr size_t kSize = 128u << 20;
// kSize has to stay a whole multiple of this (now 128 chunks): the source file is written with a
// truncating division, and an upload sends full chunks against an announced size of kSize.
constexpr size_t kChunk = 1u << 20;

std::vector<mavu_crypto::Bytes> protocols(int from, int to) {
  std::vector<mavu_crypto::Bytes> out;
  // Highest version first: protocols(15, 8) gives eight entries, from "mavu-p2p/15" down to
  // "mavu-p2p/8". With from below to the list is empty.
  for (int v = from; v >= to; --v) {
    std::string s = "mavu-p2p/" + std::to_string(v);
    out.emplace_back(s.begin(), s.end());
  }
  return out;
}

// A counter stands for the signal, so a fire between epoch() and wait_after() is not lost: with
// epoch 0 seen and the counter now at 1, wait_after(0) returns at once.
class FakeSignal final : public mavu_host::Signal {
 public:
  FakeSignal() : tx_(0) {}
  void fire() {
    tx_.send_modify([](std::uint64_t& n) { ++n; });
  }
  std::uint64_t epoch() const override { return tx_.borrow(); }
  rt::awaitable<void> wait_after(std::uint64_t seen) override {
    auto rx = tx_.subscribe();
    // The value is compared before each wait, and a wakeup alone does not end the loop. A false
    // from changed() ends it even though the epoch is still the one seen.
    while (rx.borrow() == seen)
      if (!co_await rx.changed()) co_return;
  }

 private:
  rt::watch::Sender<std::uint64_t> tx_;
};

class Host final : public mavu_host::HostEnv {
 public:
  mavu_proto::ipc::Features rights;
  // Guards rights and received, which the file handler may reach from a runtime thread while the
  // benchmark runs on the main one.
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> received;
  FakeSignal disconnect;
  rt::watch::Sender<mavu_host::ViewSwitch> switches{mavu_host::ViewSwitch{0, false}};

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

struct World {
  // Declared first so that it is destroyed last, after the nodes and connections that run on it.
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 2, .name = "bench"}};
  std::shared_ptr<Node> host, ctrl;
  quic::Connection c, h;
  fs::path home;
  fs::path source;
  std::shared_ptr<Host> fake = std::make_shared<Host>();

  World() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/mavu-bench-files-XXXXXX";
    home = ::mkdtemp(tmpl);
    fs::create_directories(home / "Downloads");
    files::Settings s;
    // HOME is the only entry, so the file code resolves the home directory to the temporary one
    // and not to the user's own.
    s.env = mavu_base::Env::table({{"HOME", home.string()}});
    s.desktop_probe = [](const fs::path&) { return false; };
    // These settings are process-wide, not tied to this object, which is why the destructor puts
    // the defaults back.
    files::configure(s);
    source = home / "source.bin";
    {
      std::ofstream o(source, std::ios::binary);
      std::vector<char> block(kChunk, 'x');
      for (size_t i = 0; i < kSize / kChunk; ++i) o.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    {
      // On disk before anything is measured: its writeback would otherwise
      // land in the first uploads' syncs.
      int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::fsync(fd) != 0) std::abort();
      ::close(fd);
    }
    // The closure is a named local because the coroutine reaches its captures through it; it has
    // to live until block_on returns.
    auto make = [&]() -> rt::awaitable<void> {
      host = Node::create(std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate()), 0,
                          protocols(15, 1), mavu_net::node::Env::table({}));
      ctrl = Node::create(std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate()), 0,
                          std::nullopt, mavu_net::node::Env::table({}));
      co_return;
    };
    runtime.block_on(make());
    // Accepting runs as its own task, since the connect below blocks this thread until the
    // handshake has an answer from the other side.
    auto accepted = runtime.spawn(host->endpoint()->accept());
    auto tls = mavu_crypto::client_tls(*ctrl->identity(), protocols(15, 8));
    c = runtime.block_on(ctrl->endpoint()->connect(mavu_net::SocketAddr::v4({127, 0, 0, 1}, host->port()), tls));
    h = *runtime.block_on(accepted.join());
    // As the agent does once the controller has authenticated.
    h.mark_authenticated();
  }
  ~World() {
    // Both nodes go down while the runtime still runs, and before their files are removed.
    auto down = [&]() -> rt::awaitable<void> {
      co_await ctrl->shutdown();
      co_await host->shutdown();
    };
    runtime.block_on(down());
    // With an error code remove_all reports a failure here instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(home, ec);
    files::configure(files::Settings{});
  }
};

World* the_world = nullptr;

World& world() {
  // There is no lock: the benchmarks call this from the main thread, ahead of their timed loops,
  // so the setup is not measured.
  if (!the_world) the_world = new World();
  return *the_world;
}

// Takes the stream by value, as the spawned task must own it. The bytes are dropped; an empty read
// result marks the end of the stream.
rt::awaitable<void> sink(quic::RecvStream rx) {
  std::vector<uint8_t> buf(kChunk);
  for (;;) {
    auto n = co_await rx.read(buf);
    if (!n) break;
  }
}

// A raw bulk stream from `from` to `to`.
rt::awaitable<void> raw(quic::Connection from, quic::Connection to) {
  auto accepting = to.accept_uni();
  auto tx = co_await from.open_uni();
  // A QUIC peer learns of a new stream only when something arrives on it, so one byte goes out
  // before the accept is awaited.
  std::vector<uint8_t> one(1, 'x');
  co_await tx.write_all(one);
  auto rx = co_await std::move(accepting);
  auto draining = rt::spawn(sink(std::move(rx)));
  std::vector<uint8_t> buf(kChunk, 'x');
  // Starts at 1 for the byte already sent. The last round has off = 127 MiB + 1 and sends 1 MiB -
  // 1, which makes the total exactly kSize.
  for (size_t off = 1; off < kSize; off += kChunk) {
    auto part = std::span<const uint8_t>(buf).first(std::min(kChunk, kSize - off));
    co_await tx.write_all(part);
  }
  tx.finish();
  // Waiting for the reader makes the measured time cover delivery, not just the hand-over to the
  // sender.
  co_await draining.join();
}

// Serves exactly one stream, so every transfer spawns it once. The parameters are copies that the
// task keeps for itself.
rt::awaitable<void> serve_one(quic::Connection h, std::shared_ptr<Host> fake) {
  auto [tx, rx] = co_await h.accept_bi();
  co_await files::handle_stream_on(std::move(tx), std::move(rx), fake, h, 0, false);
}

// The stored file's path.
rt::awaitable<std::string> upload(World& w, uint8_t n) {
  auto serving = rt::spawn(serve_one(w.h, w.fake));
  auto [tx, rx] = co_await w.c.open_bi();
  // The first byte differs from one upload to the next within a run (1 to 6 for six iterations),
  // so no upload reuses an earlier one's id.
  mavu_proto::TransferId id{n, 0xbe};
  const mavu_proto::StreamOpen open{mavu_proto::stream_open::UploadWithId{id, "up.bin", kSize, false, false}};
  co_await mavu_net::framing::send_msg(tx, open);
  auto ready = co_await mavu_net::framing::recv_msg<mavu_proto::FileReply>(rx);
  // The payload waits for this reply; any other answer, or none, aborts, as a failed transfer
  // would give a meaningless figure.
  if (!ready || !std::holds_alternative<mavu_proto::file_reply::Ready>(*ready)) std::abort();
  std::vector<uint8_t> buf(kChunk, 'x');
  for (size_t off = 0; off < kSize; off += kChunk) co_await tx.write_all(buf);
  tx.finish();
  auto done = co_await mavu_net::framing::recv_msg<mavu_proto::FileReply>(rx);
  // Null both when the stream ended without a reply and when the reply is of another kind. It
  // points into done, which must outlive it.
  auto* created = done ? std::get_if<mavu_proto::file_reply::Created>(&*done) : nullptr;
  if (!created) std::abort();
  co_await serving.join();
  co_return created->path;
}

rt::awaitable<void> download(World& w) {
  auto serving = rt::spawn(serve_one(w.h, w.fake));
  auto [tx, rx] = co_await w.c.open_bi();
  const mavu_proto::StreamOpen open{mavu_proto::stream_open::Download{w.source.string()}};
  co_await mavu_net::framing::send_msg(tx, open);
  // The request is the whole of this direction, so it is closed before the reply is read.
  tx.finish();
  auto head = co_await mavu_net::framing::recv_msg<mavu_proto::FileReply>(rx);
  if (!head || !std::holds_alternative<mavu_proto::file_reply::Sending>(*head)) std::abort();
  std::vector<uint8_t> buf(kChunk);
  size_t got = 0;
  for (;;) {
    auto n = co_await rx.read(buf);
    if (!n) break;
    got += *n;
  }
  // The content follows the Sending reply on the same stream; the count shows that neither a short
  // file nor lost bytes passed as a fast run.
  if (got != kSize) std::abort();
  co_await serving.join();
}

void BM_RawStreamUp(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) w.runtime.block_on(raw(w.c, w.h));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
void BM_DispatchUpload(benchmark::State& state) {
  auto& w = world();
  uint8_t n = 0;
  for (auto _ : state) {
    auto path = w.runtime.block_on(upload(w, ++n));
    // Deleting 128 MiB takes the file system 0.1 to 0.3 s on a busy machine:
    // that is this loop's housekeeping, not the upload's.
    state.PauseTiming();
    std::error_code ec;
    fs::remove(path, ec);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
void BM_RawStreamDown(benchmark::State& state) {
  auto& w = world();
  // The same transfer with the ends swapped, so the accepting side sends, as it does in a
  // download.
  for (auto _ : state) w.runtime.block_on(raw(w.h, w.c));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
void BM_DispatchDownload(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) w.runtime.block_on(download(w));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// Real time, because much of the work happens on the runtime's threads and the main thread's CPU
// time would miss it. The fixed count bounds the traffic at 6 x 128 MiB per case.
BENCHMARK(BM_RawStreamUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_DispatchUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_RawStreamDown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_DispatchDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace

// The world goes before the statics do, and takes its temporary home (with the
// 128 MiB source file) with it.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Still null when no benchmark that needs it was selected, and deleting null does nothing.
  delete the_world;
  return 0;
}
