// Two viewers on one real capture pipeline under Xvfb. The encoder thread
// is a stand-in that turns every captured picture into one encoded picture,
// so the test can count encodes.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "mavu_host/hub.hpp"
#include "mavu_media/pipeline.hpp"
#include "mavu_media/screen_source.hpp"
#include "mavu_testing/xvfb.hpp"
#include "x_painter.hpp"

namespace {

using namespace std::chrono_literals;
namespace imp = mavu_host::hub::imp;
namespace host = mavu_media::macos::host;
using mavu_testing::Xvfb;

// The body keeps a pointer to this object, so the encoder must outlive the pipeline that runs it;
// the test declares it before the hubs for that reason.
struct CountingEncoder {
  std::atomic<int> encodes{0};
  host::EncoderBody body() {
    return [this](host::EncoderInputs in) {
      // Starts true so that the very first picture is a keyframe without a request.
      bool want_key = true;
      while (!in.stop->load()) {
        mavu_media::HostControl c;
        // All waiting commands are handled before a picture is taken, so a keyframe request
        // applies to the next picture encoded.
        while (in.control.try_recv(c) == mavu_media::RecvStatus::Ok) {
          if (std::holds_alternative<mavu_media::control::Stop>(c)) return;
          if (std::holds_alternative<mavu_media::control::Keyframe>(c)) want_key = true;
          if (auto* p = std::get_if<mavu_media::control::PictureSettings>(&c))
            in.capture.send(host::cmd::Configure{p->max_height, p->fps, p->max_kbps});
        }
        host::Captured pic;
        // The short timeout brings the loop back to the stop flag and the commands even while the
        // screen does not change.
        if (in.captured.recv_for(pic, 5ms) != mavu_media::RecvStatus::Ok) continue;
        mavu_media::event::Picture out;
        out.bytes.assign(64, 1);
        // Read before the increment below, so pictures are numbered 0, 1, 2 and a lost or repeated
        // one shows as a break in the sequence.
        out.capture_us = static_cast<std::uint64_t>(encodes.load());  // the encode's number
        out.keyframe = want_key;
        want_key = false;
        ++encodes;
        (*in.sink)(std::move(out));
      }
    };
  }
};

// Takes what is queued now and drops events that are not pictures. The shared pointers are kept as
// they are, so frames can later be compared by address.
std::vector<std::shared_ptr<const mavu_media::EncodedFrame>> drain(imp::Viewer& v) {
  std::vector<std::shared_ptr<const mavu_media::EncodedFrame>> out;
  while (auto e = v.events().try_recv())
    if (auto* p = std::get_if<imp::Event::Picture>(&e->value)) out.push_back(p->frame);
  return out;
}

TEST(RealPipeline, TwoViewersShareEveryEncodedPicture) {
  if (!Xvfb::binary()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x(std::nullopt, "640x480x24");
  x11_test::Flicker flicker(x.name());  // the capture takes changes only
  CountingEncoder encoder;
  auto source = mavu_media::macos::host::create_screen_source(x.env());
  imp::HubOptions options;
  // The lambda refers to locals of the test, all declared before hubs, so they are still alive
  // when hubs is destroyed.
  options.start = [&](std::uint32_t fps, std::uint32_t bitrate, mavu_media::Sink sink) {
    host::PipelineOptions o;
    o.source = source;
    o.env = mavu_base::Env::table({{"DISPLAY", x.name()}, {"MAVU_SCK_INTERVAL_US", "20000"}});
    o.encoder = encoder.body();
    struct Real final : imp::PipelineHandle {
      // The pipeline is moved into p first and the handle's fields are then filled from p, since
      // pl has been moved from by that time.
      explicit Real(host::HostPipeline pl) : p(std::move(pl)) {
        control = p.control;
        capture = p.capture;
        pointer_in_picture = p.pointer_in_picture;
      }
      host::HostPipeline p;
    };
    return std::unique_ptr<imp::PipelineHandle>(
        std::make_unique<Real>(host::HostPipeline::start(fps, bitrate, std::move(sink), std::move(o))));
  };
  imp::Hubs hubs(options);

  std::vector<std::shared_ptr<const mavu_media::EncodedFrame>> fa, fb;
  // Gives up after about 20 s (2000 waits of 10 ms). The condition also collects pictures, so the
  // extra call on return may add a few more, which does no harm.
  auto wait_for = [&](auto&& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  };
  auto a = imp::Viewer::join(hubs, 30, 2'000'000, false, false);
  ASSERT_TRUE(wait_for([&] {
    auto got = drain(*a);
    fa.insert(fa.end(), got.begin(), got.end());
    return fa.size() >= 3;
  })) << "no pictures from the pipeline";
  auto b = imp::Viewer::join(hubs, 30, 2'000'000, false, false);
  // Equal rate and bitrate put the second viewer on the hub that is already running.
  EXPECT_EQ(hubs.size(), 1u);
  ASSERT_TRUE(wait_for([&] {
    auto ga = drain(*a);
    fa.insert(fa.end(), ga.begin(), ga.end());
    auto gb = drain(*b);
    fb.insert(fb.end(), gb.begin(), gb.end());
    return fb.size() >= 3;
  }));
  // The last round drained a before b, so a picture arriving in between may be in fb only.
  // Draining a again puts it in fa before the addresses are compared.
  auto ga = drain(*a);
  fa.insert(fa.end(), ga.begin(), ga.end());
  EXPECT_TRUE(fa.front()->keyframe);
  EXPECT_TRUE(fb.front()->keyframe) << "the second viewer starts at a keyframe";
  // Every encode reached the first viewer once, in order, and the second
  // viewer's pictures are those same objects.
  std::set<const mavu_media::EncodedFrame*> seen;
  for (std::size_t i = 0; i < fa.size(); ++i) {
    seen.insert(fa[i].get());
    if (i) {
      EXPECT_EQ(fa[i]->capture_us, fa[i - 1]->capture_us + 1);
    }
  }
  for (const auto& f : fb) EXPECT_TRUE(seen.count(f.get())) << "a copy, not the shared picture";
  // Numbers start at 0, so a last number n means at least n + 1 encodes; the encoder is still
  // running and may be ahead.
  EXPECT_GE(static_cast<std::uint64_t>(encoder.encodes.load()), fa.back()->capture_us + 1);
  b.reset();
  a.reset();
  // The hub goes away with its last viewer.
  EXPECT_EQ(hubs.size(), 0u);
}

}  // namespace
