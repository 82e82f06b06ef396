// The media libraries' stand-ins: nothing is loaded until the first call,
// and the calls reach the library with their arguments intact (a small H.264
// encode goes through all the encoder's; a connection to a sound server that
// is not there through the sound capture's main loop).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <link.h>
#include <pulse/pulseaudio.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// Walks the objects the dynamic linker has mapped into this process and matches by substring, so
// "libavcodec.so" also finds a versioned path such as "/usr/lib/libavcodec.so.60". Asking loads
// nothing.
bool loaded(const char* name) {
  struct Find {
    const char* name;
    bool found = false;
  } find{name};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* f = static_cast<Find*>(data);
        if (info->dlpi_name && std::strstr(info->dlpi_name, f->name)) f->found = true;
        // Zero keeps the walk going; a nonzero value would end it.
        return 0;
      },
      &find);
  return find.found;
}

TEST(MediaLibs, LoadedOnFirstCallAndEncodes) {
  ASSERT_FALSE(loaded("libavcodec.so")) << "libavcodec is linked into the test: the stand-ins are not what it calls";
  ASSERT_FALSE(loaded("libavutil.so"));
  ASSERT_FALSE(loaded("libpulse.so"));
  // The call belongs to libavutil, yet libavcodec must be mapped after it too: one first call
  // brings in both.
  av_log_set_level(AV_LOG_ERROR);
  EXPECT_TRUE(loaded("libavcodec.so"));
  EXPECT_TRUE(loaded("libavutil.so"));

  EXPECT_NE(avcodec_find_encoder(AV_CODEC_ID_H264), nullptr);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(avcodec_find_encoder_by_name("no-such-encoder"), nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ASSERT_NE(ctx, nullptr);
  ctx->width = 64;
  ctx->height = 64;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = {1, 60};
  // The encoder's private options exist because the context was allocated for this codec, and the
  // preset has to be set before avcodec_open2 reads it.
  EXPECT_EQ(av_opt_set(ctx->priv_data, "preset", "ultrafast", 0), 0);
  EXPECT_LT(av_opt_set(ctx->priv_data, "no-such-option", "1", 0), 0);
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);

  AVFrame* frame = av_frame_alloc();
  ASSERT_NE(frame, nullptr);
  frame->width = 64;
  frame->height = 64;
  frame->format = AV_PIX_FMT_YUV420P;
  ASSERT_EQ(av_frame_get_buffer(frame, 32), 0);
  // In 4:2:0 the luma plane has 64 rows and each chroma plane 32. The row size is linesize, which
  // alignment may make larger than the width.
  for (int p = 0; p < 3; ++p)
    std::memset(frame->data[p], 0x80, static_cast<size_t>(frame->linesize[p]) * (p ? 32 : 64));
  frame->pts = 0;
  EXPECT_EQ(avcodec_send_frame(ctx, frame), 0);
  // A null frame starts draining: the encoder gives up the picture it may still hold, so the first
  // receive yields the packet and the second the end of the stream.
  EXPECT_EQ(avcodec_send_frame(ctx, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  ASSERT_NE(pkt, nullptr);
  ASSERT_EQ(avcodec_receive_packet(ctx, pkt), 0);
  EXPECT_GT(pkt->size, 0);
  EXPECT_TRUE(pkt->flags & AV_PKT_FLAG_KEY);
  av_packet_unref(pkt);
  EXPECT_EQ(pkt->size, 0);
  EXPECT_EQ(avcodec_receive_packet(ctx, pkt), AVERROR_EOF);

  av_packet_free(&pkt);
  EXPECT_EQ(pkt, nullptr);
  av_frame_free(&frame);
  EXPECT_EQ(frame, nullptr);
  avcodec_free_context(&ctx);
  EXPECT_EQ(ctx, nullptr);
}

TEST(MediaLibs, SoundLoadedOnFirstCallAndReportsAMissingServer) {
  // Runs after the encoder's test: the encoder does not bring the sound library in.
  ASSERT_FALSE(loaded("libpulse.so"));
  pa_mainloop* loop = pa_mainloop_new();
  ASSERT_NE(loop, nullptr);
  EXPECT_TRUE(loaded("libpulse.so"));
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  // 10 ms at 48000 Hz is 480 frames, times 2 channels of 4 bytes: 3840.
  EXPECT_EQ(pa_usec_to_bytes(10'000, &spec), 3840u);
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "media-libs-test");
  ASSERT_NE(ctx, nullptr);
  int changes = 0;
  pa_context_set_state_callback(ctx, [](pa_context*, void* n) { ++*static_cast<int*>(n); }, &changes);
  EXPECT_EQ(pa_context_get_state(ctx), PA_CONTEXT_UNCONNECTED);
  // A refusal may come at once as a negative result or later from the loop; the checks below
  // expect the failed state either way.
  if (pa_context_connect(ctx, "unix:/nonexistent/mavu-media-libs-test", PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    // At most 100 turns of up to 100'000 microseconds, about 10 s, so a connection that never
    // settles cannot hang the test.
    for (int i = 0; i < 100 && PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx)); ++i) {
      ASSERT_GE(pa_mainloop_prepare(loop, 100'000), 0);
      ASSERT_GE(pa_mainloop_poll(loop), 0);
      ASSERT_GE(pa_mainloop_dispatch(loop), 0);
    }
  }
  EXPECT_EQ(pa_context_get_state(ctx), PA_CONTEXT_FAILED);
  EXPECT_GT(changes, 0);
  EXPECT_EQ(pa_context_errno(ctx), PA_ERR_CONNECTIONREFUSED);
  EXPECT_STREQ(pa_strerror(PA_ERR_CONNECTIONREFUSED), "Connection refused");
  pa_mainloop_wakeup(loop);
  // The context works through the loop's API, so it is released before the loop is freed.
  pa_context_disconnect(ctx);
  pa_context_unref(ctx);
  pa_mainloop_free(loop);
}

}  // namespace
