// The media libraries, loaded on the first session instead of at start-up.
// Debian's libavcodec pulls in some seventy libraries (every codec it was
// built with), libpulse twenty more; mapped and relocated at start they cost
// an idle agent about 13 MB, all of it its own. The program is linked with
// --as-needed and these definitions stand in for the few calls the encoder
// and the sound capture make, so the libraries are not needed at start; the
// first call loads them. The definitions are hidden: exported (the program is
// linked with -rdynamic), they would also catch libavcodec's own calls into
// libavutil. Where a library cannot be loaded, no encoder is found and the
// sound server cannot be reached, as on a system without them.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/opt.h>
}
#include <pulse/pulseaudio.h>

#include <dlfcn.h>

#include <cerrno>
#include <string>

#include "mavu_base/log.hpp"

namespace {

#define MAVU_CODEC_FUNCTIONS(X)                                                                      \
  X(AVFrame*, av_frame_alloc, (), (), nullptr)                                                       \
  X(void, av_frame_free, (AVFrame * *frame), (frame), )                                              \
  X(int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align), AVERROR(ENOSYS))         \
  X(void, av_log_set_level, (int level), (level), )                                                  \
  X(int, av_opt_set, (void* obj, const char* name, const char* val, int flags), (obj, name, val, flags), \
    AVERROR(ENOSYS))                                                                                 \
  X(AVPacket*, av_packet_alloc, (), (), nullptr)                                                     \
  X(void, av_packet_free, (AVPacket * *pkt), (pkt), )                                                \
  X(void, av_packet_unref, (AVPacket * pkt), (pkt), )                                                \
  X(AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec), nullptr)               \
  X(const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id), nullptr)                        \
  X(const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name), nullptr)               \
  X(void, avcodec_free_context, (AVCodecContext * *ctx), (ctx), )                                    \
  X(int, avcodec_open2, (AVCodecContext * ctx, const AVCodec* codec, AVDictionary** options),        \
    (ctx, codec, options), AVERROR(ENOSYS))                                                          \
  X(int, avcodec_receive_packet, (AVCodecContext * ctx, AVPacket* pkt), (ctx, pkt), AVERROR(ENOSYS)) \
  X(int, avcodec_send_frame, (AVCodecContext * ctx, const AVFrame* frame), (ctx, frame), AVERROR(ENOSYS))

#define MAVU_SOUND_FUNCTIONS(X)                                                                      \
  X(pa_mainloop*, pa_mainloop_new, (), (), nullptr)                                                  \
  X(void, pa_mainloop_free, (pa_mainloop * m), (m), )                                                \
  X(int, pa_mainloop_prepare, (pa_mainloop * m, int timeout), (m, timeout), -1)                      \
  X(int, pa_mainloop_poll, (pa_mainloop * m), (m), -1)                                               \
  X(int, pa_mainloop_dispatch, (pa_mainloop * m), (m), -1)                                           \
  X(void, pa_mainloop_wakeup, (pa_mainloop * m), (m), )                                              \
  X(pa_mainloop_api*, pa_mainloop_get_api, (pa_mainloop * m), (m), nullptr)                          \
  X(pa_context*, pa_context_new, (pa_mainloop_api * api, const char* name), (api, name), nullptr)    \
  X(void, pa_context_set_state_callback, (pa_context * c, pa_context_notify_cb_t cb, void* data),    \
    (c, cb, data), )                                                                                 \
  X(int, pa_context_connect,                                                                         \
    (pa_context * c, const char* server, pa_context_flags_t flags, const pa_spawn_api* api),         \
    (c, server, flags, api), -1)                                                                     \
  X(void, pa_context_disconnect, (pa_context * c), (c), )                                            \
  X(void, pa_context_unref, (pa_context * c), (c), )                                                 \
  X(int, pa_context_errno, (const pa_context* c), (c), PA_ERR_NOTSUPPORTED)                          \
  X(pa_context_state_t, pa_context_get_state, (const pa_context* c), (c), PA_CONTEXT_FAILED)         \
  X(const char*, pa_strerror, (int error), (error), "sound library not loaded")                      \
  X(pa_stream*, pa_stream_new,                                                                       \
    (pa_context * c, const char* name, const pa_sample_spec* ss, const pa_channel_map* map),         \
    (c, name, ss, map), nullptr)                                                                     \
  X(void, pa_stream_set_state_callback, (pa_stream * s, pa_stream_notify_cb_t cb, void* data),       \
    (s, cb, data), )                                                                                 \
  X(void, pa_stream_set_read_callback, (pa_stream * s, pa_stream_request_cb_t cb, void* data),       \
    (s, cb, data), )                                                                                 \
  X(int, pa_stream_connect_record,                                                                   \
    (pa_stream * s, const char* dev, const pa_buffer_attr* attr, pa_stream_flags_t flags),           \
    (s, dev, attr, flags), -1)                                                                       \
  X(int, pa_stream_disconnect, (pa_stream * s), (s), -1)                                             \
  X(void, pa_stream_unref, (pa_stream * s), (s), )                                                   \
  X(pa_stream_state_t, pa_stream_get_state, (const pa_stream* s), (s), PA_STREAM_FAILED)             \
  X(size_t, pa_stream_readable_size, (const pa_stream* s), (s), 0)                                   \
  X(int, pa_stream_peek, (pa_stream * s, const void** data, size_t* n), (s, data, n), -1)            \
  X(int, pa_stream_drop, (pa_stream * s), (s), -1)                                                   \
  X(size_t, pa_usec_to_bytes, (pa_usec_t t, const pa_sample_spec* spec), (t, spec), 0)

#define MAVU_LIBS_POINTER(ret, name, params, args, fail) ret(*name) params = nullptr;
#define MAVU_LIBS_RESOLVE(ret, name, params, args, fail)                                             \
  name = reinterpret_cast<ret(*) params>(::dlsym(h, #name));                                         \
  all = all && name;
#define MAVU_LIBS_CLEAR(ret, name, params, args, fail) name = nullptr;

// The library, or null with the reason logged.
void* open_library(const char* soname) {
  void* h = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!h) MAVU_WARN("mavu_agent::media", std::string("cannot load ") + soname + ": " + ::dlerror());
  return h;  // open for the life of the process
}

// Each table resolves all of its functions or none: a half-resolved one
// would fail deep inside a session.
#define MAVU_LIBS_TABLE(Name, soname, FUNCTIONS)                                                     \
  struct Name {                                                                                      \
    FUNCTIONS(MAVU_LIBS_POINTER)                                                                     \
    Name() {                                                                                         \
      void* h = open_library(soname);                                                                \
      if (!h) return;                                                                                \
      bool all = true;                                                                               \
      FUNCTIONS(MAVU_LIBS_RESOLVE)                                                                   \
      if (all) return;                                                                               \
      MAVU_WARN("mavu_agent::media", std::string(soname) + " lacks functions");                      \
      FUNCTIONS(MAVU_LIBS_CLEAR)                                                                     \
    }                                                                                                \
  };                                                                                                 \
  const Name& Name##_loaded() {                                                                      \
    static const Name table;                                                                         \
    return table;                                                                                    \
  }

// The major version the program was built against: its ABI is the one these
// declarations describe. libavutil comes in as libavcodec's own need.
MAVU_LIBS_TABLE(Codec, "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), MAVU_CODEC_FUNCTIONS)
MAVU_LIBS_TABLE(Sound, "libpulse.so.0", MAVU_SOUND_FUNCTIONS)

}  // namespace

#define MAVU_LIBS_FORWARD(table, ret, name, params, args, fail)                                      \
  [[gnu::visibility("hidden")]] ret name params {                                                    \
    auto* f = table##_loaded().name;                                                                 \
    if (!f) return fail;                                                                             \
    return f args;                                                                                   \
  }
#define MAVU_CODEC_FORWARD(...) MAVU_LIBS_FORWARD(Codec, __VA_ARGS__)
#define MAVU_SOUND_FORWARD(...) MAVU_LIBS_FORWARD(Sound, __VA_ARGS__)
extern "C" {
MAVU_CODEC_FUNCTIONS(MAVU_CODEC_FORWARD)
MAVU_SOUND_FUNCTIONS(MAVU_SOUND_FORWARD)
}
