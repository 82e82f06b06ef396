// The whole pipeline under Xvfb with the real encoder thread: the screen
// comes out as decodable H.264, then HEVC on request.
#include <gtest/gtest.h>
extern "C" {
#include <libavcodec/avcodec.h>
}
#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "mavu_media/encoder_thread.hpp"
#include "mavu_media/pipeline.hpp"
#include "mavu_testing/xvfb.hpp"

namespace mavu_media::macos::host {
namespace {

using namespace std::chrono_literals;

// Collects encoded pictures from the encoder thread for the test thread to wait on; `got` may be
// touched only with `mu` held.
struct Pictures {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<event::Picture> got;
  // The returned function keeps a bare pointer to this object, so the object must outlive whatever
  // calls the sink. Events other than pictures are dropped.
  Sink sink() {
    return std::make_shared<const std::function<void(HostEvent)>>([this](HostEvent e) {
      if (auto* p = std::get_if<event::Picture>(&e)) {
        std::lock_guard lock(mu);
        got.push_back(std::move(*p));
        cv.notify_all();
      }
    });
  }
  // Searches from the oldest picture at every wake-up, so one that arrived before the call counts
  // too. Returns a copy, since `got` may reallocate once the lock is released, or nothing after 20
  // s.
  std::optional<event::Picture> wait(const std::function<bool(const event::Picture&)>& want) {
    std::unique_lock lock(mu);
    std::optional<event::Picture> found;
    cv.wait_for(lock, 20s, [&] {
      for (auto& p : got)
        if (want(p)) {
          found = p;
          return true;
        }
      return false;
    });
    return found;
  }
};

// Decodes one keyframe picture; its size, or (0, 0).
std::pair<int, int> decoded_size(const event::Picture& p) {
  const AVCodec* c = avcodec_find_decoder(p.hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(c);
  avcodec_open2(ctx, c, nullptr);
  std::vector<std::uint8_t> data(p.bytes);
  // The decoder may read past the end of its input, so the buffer gets zeroed padding. The
  // packet's size leaves the padding out.
  data.resize(p.bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
  AVPacket* pkt = av_packet_alloc();
  pkt->data = data.data();
  pkt->size = static_cast<int>(p.bytes.size());
  AVFrame* f = av_frame_alloc();
  std::pair<int, int> size{0, 0};
  if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, f) == 0) size = {f->width, f->height};
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return size;
}

TEST(Pipeline, ScreenComesOutEncodedAndSwitchesToHevc) {
  ASSERT_TRUE(mavu_testing::Xvfb::binary()) << "Xvfb is not installed (package xvfb)";
  mavu_testing::Xvfb xvfb(std::nullopt, "640x480x24");
  Pictures pictures;
  PipelineOptions o;
  o.env = mavu_base::Env::table({{"DISPLAY", xvfb.name()}, {"MAVU_SCK_INTERVAL_US", "20000"}});
  o.timings.capture.settle = 50ms;
  o.timings.capture.refresh_delay = 50ms;
  // A still screen: the switch to HEVC must bring a keyframe all the same.
  auto p = HostPipeline::start(30, 2'000'000, pictures.sink(), o);
  auto first = pictures.wait([](const event::Picture& p) { return p.keyframe; });
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->hevc);
  EXPECT_EQ(decoded_size(*first), std::make_pair(640, 480));
  p.control.send(control::Hevc{true});
  // A picture decoded on its own must be a keyframe, so waiting for `hevc` alone would not do:
  // decoded_size opens a new decoder with no earlier frames to refer to.
  auto hevc = pictures.wait([](const event::Picture& p) { return p.hevc && p.keyframe; });
  ASSERT_TRUE(hevc);
  EXPECT_EQ(decoded_size(*hevc), std::make_pair(640, 480));
}

}  // namespace
}  // namespace mavu_media::macos::host
