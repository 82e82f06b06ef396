// A running session fed by a hostile controller: its control messages (any
// bytes, decoded as the reader decodes them), its datagrams (resend requests
// among them) and its input, which goes on to the injector, interleaved with
// pictures and events of the capture hub, the ticks and the local user's
// answers and switches, all on a manual clock and over fakes of the
// connection, the viewer and the posting backend (no X server, no QUIC).
//
// Whatever arrives, the session must not crash, every message it queues must
// be a frame the controller can read back, a message only the host sends
// changes nothing, a view-only session posts nothing but releases, and
// resends stay within their budget.
//
// Input: two bytes of setup, then operations, each an opcode byte and its
// operands (see `step`).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cursor.hpp"
#include "mavu_base/clock.hpp"
#include "mavu_host/audio.hpp"
#include "mavu_host/delivery.hpp"
#include "mavu_host/files.hpp"
#include "mavu_input/injector.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_proto/codec.hpp"
#include "session/fakes.hpp"

namespace {

namespace hs = mavu_host::session;
namespace imp = mavu_host::hub::imp;
namespace ps = mavu_proto::session;
namespace in = mavu_proto::input;
namespace me = mavu_media::event;
namespace fs = std::filesystem;
using hs::SessionMsg;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

[[noreturn]] void fault() { __builtin_trap(); }

using fuzz_input::Cursor;

// The transport as delivery sees it: a send buffer that fills with what is
// sent and drains as time passes, datagrams over a size refused, and a
// connection that may be lost after some sends.
class Conn final : public hs::DeliveryConn {
 public:
  std::size_t capacity = 1 << 20;
  std::size_t used = 0;
  std::optional<std::size_t> max_size;
  std::size_t refuse_above = SIZE_MAX;
  std::uint64_t lose_after = UINT64_MAX;
  mavu_net::quic::ConnStats st;

  std::size_t datagram_send_buffer_space() const override { return capacity - used; }
  void send_datagram(std::span<const std::uint8_t> d) override {
    if (st.udp_tx_datagrams >= lose_after)
      throw mavu_net::quic::DatagramError(mavu_net::quic::DatagramError::Kind::ConnectionLost, "connection lost");
    if (d.size() > refuse_above)
      throw mavu_net::quic::DatagramError(mavu_net::quic::DatagramError::Kind::TooLarge, "datagram too large");
    used = std::min(capacity, used + d.size());
    ++st.udp_tx_datagrams;
    st.udp_tx_bytes += d.size() + 40;
    ++st.packets_sent;
  }
  std::optional<std::size_t> max_datagram_size() const override { return max_size; }
  mavu_net::quic::ConnStats stats() const override { return st; }
  // The path takes about 2.5 MB/s.
  void drain(std::chrono::milliseconds d) { used -= std::min<std::size_t>(used, static_cast<std::size_t>(d.count()) * 2500); }
};

// The viewer on a hub of its own: the quality asked is the quality applied,
// unless another viewer holds the height down.
class Viewer final : public hs::Viewing {
 public:
  Viewer() {
    auto [tx, rx] = mavu_rt::mpsc::unbounded_channel<imp::Event>();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  std::uint64_t id() const override { return 1; }
  std::size_t others() override { return other_viewers; }
  imp::EventReceiver& events() override { return rx_; }
  void keyframe() override {}
  mavu_proto::quality::Quality quality() override { return in_force; }
  void set_quality(mavu_proto::quality::Quality q) override {
    in_force = q;
    if (height_cap != 0 && (q.max_height == 0 || q.max_height > height_cap)) in_force.max_height = height_cap;
  }
  void select_display(const std::string& key) override { shown = key; }
  bool shows(const std::string& key) override { return key == shown; }

  mavu_proto::quality::Quality in_force{0, 30, 0};
  std::uint32_t height_cap = 0;
  std::size_t other_viewers = 0;
  std::string shown = "display-1";

 private:
  imp::EventSender tx_;
  imp::EventReceiver rx_;
};

// Posts nothing; counts what would reach the platform.
class Backend final : public mavu_input::InjectBackend {
 public:
  std::vector<mavu_input::Rect>* displays;
  std::uint64_t* posted;
  std::vector<mavu_input::Rect> active_displays(std::size_t max) override {
    auto d = *displays;
    if (d.size() > max) d.resize(max);
    return d;
  }
  void key(std::uint16_t, bool, std::uint64_t) override { ++*posted; }
  void mouse(const mavu_input::MouseEvent&) override { ++*posted; }
  void scroll_pixels(std::int32_t, std::int32_t, std::uint64_t) override { ++*posted; }
  void unicode(std::span<const char16_t>, bool) override { ++*posted; }
};

struct Home {
  fs::path root;
  Home() {
    char tmpl[] = "/tmp/mavu-fuzz-session-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    root = tmpl;
    fs::create_directories(root / "home/Downloads/Mavu/.clipboard/00112233445566778899aabbccddeeff");
    std::FILE* f = std::fopen((root / "home/Downloads/Mavu/.clipboard/00112233445566778899aabbccddeeff/a.txt").c_str(), "w");
    if (f) std::fclose(f);
    mavu_host::files::Settings s;
    s.env = mavu_base::Env::table({{"HOME", (root / "home").string()}});
    s.data_dir = root / "data";
    mavu_host::files::configure(std::move(s));
  }
};

std::unique_ptr<imp::AudioCapture> no_sound(std::int32_t, imp::AudioPackets) {
  struct Handle final : imp::AudioCapture {};
  return std::make_unique<Handle>();
}

struct Session {
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  std::shared_ptr<Conn> conn = std::make_shared<Conn>();
  std::shared_ptr<session_test::FakeEnv> env = std::make_shared<session_test::FakeEnv>();
  Viewer viewer;
  mavu_core::ratectl::RateController rc{2'500'000, 300'000, 20'000'000, clock->now()};
  std::pair<hs::Out, mavu_rt::mpsc::Receiver<hs::OutItem>> out = hs::Out::channel();
  std::optional<hs::Delivery> del;
  std::optional<hs::Dispatch> d;
  imp::Audio audio{no_sound, clock};
  // The input thread's side.
  std::vector<mavu_input::Rect> displays{{0, 0, 1920, 1080}};
  std::uint64_t posted = 0;
  std::unique_ptr<mavu_input::macos::Injector> injector;
  std::uint64_t asks = 0, answers = 0;
  std::optional<std::string> ended;
  // Ticks as the loop runs them.
  hs::Interval pace{clock, 2ms, hs::Interval::Missed::Skip};
  hs::Interval rate{clock, 100ms, hs::Interval::Missed::Skip};
  hs::Interval stats{clock, 1s, hs::Interval::Missed::CatchUp};

  Session(std::uint8_t setup, std::uint8_t link) {
    static constexpr std::optional<std::size_t> kSizes[] = {std::nullopt, 1200, 1452, 60};
    static constexpr std::size_t kCapacity[] = {1 << 20, 64 << 10, 4096, 16 << 20};
    conn->max_size = kSizes[link & 3];
    conn->capacity = kCapacity[(link >> 2) & 3];
    if (link & 0x10) conn->refuse_above = 1000;
    if (link & 0x20) conn->lose_after = 40;
    conn->st.smoothed_rtt = (link & 0x40) ? 5ms : 40ms;
    viewer.other_viewers = (link >> 7) & 1;
    const std::uint32_t version = 1 + setup % 15;
    del.emplace(conn, out.first, viewer, rc, 50'000'000, 30, version, clock->now());
    d.emplace(out.first, *del, viewer, rc, env, clock);
    d->session_id = 4;
    d->peer_name = "Ann";
    d->peer_device_id = 77;
    d->peer_version = version;
    d->view_only = (setup & 0x10) != 0 || (setup & 0x40) != 0;
    d->shared_view->store(d->view_only);
    d->same_account = (setup & 0x20) != 0;
    d->forced = (setup & 0x40) != 0;
    d->stage_log = del->stage_log = (setup & 0x80) != 0;
    d->audio = &audio;
    d->root = mavu_base::Root(home().root);
    d->staged_paths = hs::staged_clipboard_paths;
    if (version >= ps::kEnhancementsSince) d->helper_sent = hs::enhancements(false, d->root);
    d->ask = [this](mavu_core::auth::ApprovalRequest) { ++asks; };
    auto backend = std::make_unique<Backend>();
    backend->displays = &displays;
    backend->posted = &posted;
    mavu_input::InputGeometry start;
    start.width = 1920;
    start.height = 1080;
    injector = std::make_unique<mavu_input::macos::Injector>(start, std::move(backend), clock);
    del->to_input = d->to_input = [this](hs::InputMsg m) { post(std::move(m)); };
    del->hooks.released = [this] { d->released(); };
    del->hooks.beside_stats = [this] { d->stats_tick(); };
    del->hooks.helper_state = [this] { d->helper_tick(); };
  }
  ~Session() {
    d->listener.reset();
    d->wifi.set(false);
  }

  static Home& home() {
    static Home* h = [] {
      auto* made = new Home;
      std::atexit([] {
        std::error_code ec;
        fs::remove_all(home().root, ec);
      });
      return made;
    }();
    return *h;
  }

  // What the input thread does with each message (gamepads are not posted).
  void post(hs::InputMsg m) {
    if (auto* t = std::get_if<hs::InputMsg::Target>(&m.value)) {
      injector->set_target(t->geometry);
      return;
    }
    auto& e = std::get<hs::InputMsg::Event>(m.value).event;
    if (d->view_only && !std::holds_alternative<in::ReleaseAll>(e)) fault();  // posted while only watching
    if (!std::holds_alternative<in::Gamepad>(e)) injector->inject(e);
  }

  // Every queued message as the writer frames it; the controller must be
  // able to read each back.
  void drain_out() {
    while (auto item = out.second.try_recv()) {
      const Bytes frame = item->second ? mavu_proto::encode_with(item->first, *item->second)
                                       : mavu_proto::encode(item->first);
      if (frame.size() < 4 || frame.size() - 4 > mavu_net::framing::kMaxFrame) fault();
      const std::span<const std::uint8_t> body(frame.data() + 4, frame.size() - 4);
      const auto back = mavu_proto::decode_tail<SessionMsg>(body);
      if (mavu_proto::encode(back.msg) != mavu_proto::encode(item->first)) fault();
      if (item->second && back.tail.get<mavu_proto::text::Text>() != item->second) fault();
    }
  }

  void message(std::span<const std::uint8_t> body) {
    std::optional<SessionMsg> msg;
    try {
      msg = mavu_proto::decode_tail<SessionMsg>(body).msg;
    } catch (const std::exception&) {
      ended = "control stream ended";  // what the reader does with a broken frame
      return;
    }
    const bool was_view_only = d->view_only;
    const std::uint64_t dropped = d->dropped_input;
    const std::uint64_t posted_before = posted;
    if (auto e = d->message(hs::wall_micros(), *msg)) ended = e->reason;
    if (was_view_only && std::holds_alternative<ps::Input>(*msg) && d->dropped_input != dropped + 1) fault();
    // What only the host sends is ignored: no answer, no input, no end.
    static constexpr std::uint64_t kHostOnly = [] {
      std::uint64_t m = 0;
      for (int i : {0, 1, 2, 3, 4, 11, 14, 16, 17, 20, 21, 22, 23, 28, 29, 30, 31, 33, 34, 35}) m |= std::uint64_t{1} << i;
      return m;
    }();
    if ((kHostOnly >> msg->index()) & 1) {
      if (ended || posted != posted_before || out.second.try_recv()) fault();
    }
  }

  void datagram(std::span<const std::uint8_t> bytes) {
    ++conn->st.udp_rx_datagrams;
    const double budget = rc.rate / 8.0 * 0.25;
    const std::uint64_t before = del->resent_this_second;
    if (!del->datagram(bytes, clock->now())) ended = "connection lost";
    if (static_cast<double>(del->resent_this_second - before) > budget) fault();  // over the resend budget
  }

  void picture(Cursor& c) {
    const std::uint8_t flags = c.u8();
    mavu_media::EncodedFrame f;
    const std::size_t size = c.u16() % 16384;  // several datagrams, cheap to cut
    f.bytes.assign(size, 0x5a);
    f.keyframe = flags & 1;
    f.marked = flags & 2;
    f.hevc = flags & 4;
    f.qp = c.u8();
    f.shown_qp = f.qp;
    f.capture_us = hs::wall_micros();
    f.wait_us = 2000;
    f.encode_us = 5000;
    if (!del->picture(f, clock->now(), hs::wall_micros())) ended = "connection lost";
  }

  void media(Cursor& c) {
    struct Size {
      std::uint32_t w, h;
    };
    static constexpr Size kSizes[] = {{1920, 1080}, {2560, 1440}, {1280, 800}, {3840, 2160}, {640, 480}, {5760, 1080}};
    const std::uint8_t kind = c.u8();
    switch (kind % 4) {
      case 0: {
        const Size s = kSizes[c.u8() % 6];
        me::VideoFormat vf;
        vf.width = s.w;
        vf.height = s.h;
        vf.dpi_scale = (kind & 0x10) ? 2.0f : 1.0f;
        if (kind & 0x20) {
          vf.span = me::Span{0, 0, static_cast<double>(s.w), static_cast<double>(s.h)};
          displays = {{0, 0, s.w / 2.0, static_cast<double>(s.h)}, {s.w / 2.0, 0, s.w / 2.0, static_cast<double>(s.h)}};
        } else {
          displays = {{0, 0, static_cast<double>(s.w), static_cast<double>(s.h)}};
        }
        vf.modes = {{s.w, s.h, 60}};
        del->media(vf);
        break;
      }
      case 1:
        del->media(me::Displays{{{"display-1", 0, 0, 1920, 1080, true}, {"display-2", 1920, 0, 1280, 800, false}},
                                (kind & 0x10) ? "display-2" : "display-1"});
        break;
      case 2: {
        me::PointerShape p;
        p.width = 1 + c.u8() % 32;
        p.height = 1 + c.u8() % 32;
        p.rgba.assign(static_cast<std::size_t>(p.width) * p.height * 4, 0xff);
        p.hash = p.width * 131 + p.height;
        del->media(p);
        break;
      }
      default:
        // What the hub applies after merging the wishes of its viewers.
        viewer.height_cap = (kind & 0x10) ? 720 : 0;
        viewer.set_quality(viewer.in_force);
        del->settings(viewer.in_force);
        break;
    }
  }

  // Time passes: the transport drains and the ticks that fell due run, in
  // an order chosen by the input (the loop starts each turn at random).
  void advance(Cursor& c) {
    const auto by = std::chrono::milliseconds(1 + c.u16() % 3000);
    const std::uint8_t order = c.u8();
    clock->advance(by);
    conn->drain(by);
    const auto now = clock->now();
    for (int i = 0; i < 3 && !ended; ++i) {
      switch ((order + i) % 3) {
        case 0:
          if (del->wants_pace() && now >= pace.due()) {
            pace.take();
            if (!del->pace_tick(now)) ended = "connection lost";
          }
          break;
        case 1:
          if (now >= rate.due()) {
            rate.take();
            del->rate_tick(now);
          }
          break;
        default:
          while (!ended && now >= stats.due()) {
            stats.take();
            if (!del->stats_tick(now)) ended = "no video produced";
          }
          break;
      }
    }
  }

  void step(Cursor& c) {
    const std::uint8_t op = c.u8();
    switch ((op & 0x0f) % 9) {
      case 0:
      case 1: {
        const std::size_t n = c.u8() | ((op & 0x80) ? c.u8() << 8 : 0);
        message(c.bytes(n));
        break;
      }
      case 2: {
        const std::size_t n = c.u8() | ((op & 0x80) ? c.u8() << 8 : 0);
        datagram(c.bytes(n));
        break;
      }
      case 3:
        picture(c);
        break;
      case 4:
        media(c);
        break;
      case 5:
        advance(c);
        break;
      case 6:
        // The local user answers a control request that was asked.
        if (asks > answers) {
          ++answers;
          d->answer((op & 0x10) != 0);
        }
        break;
      case 7: {
        static constexpr std::uint64_t kIds[] = {0, 4, 5};
        d->local_switch({kIds[(op >> 4) % 3], (op & 0x40) != 0});
        break;
      }
      default:
        env->set_features({(op & 0x10) != 0, (op & 0x20) != 0, (op & 0x40) != 0, (op & 0x80) != 0});
        break;
    }
    drain_out();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Cursor c{std::span<const std::uint8_t>(data + 2, size - 2)};
  Session s(data[0], data[1]);
  s.env->set_features({true, true, true, true});
  while (!c.done() && !s.ended) s.step(c);
  s.drain_out();
  return 0;
}
