// links: dl
// What unloading the media libraries after the last session would save, and
// what loading them again would cost: libavcodec (with libx264, libx265 and
// the rest of what Debian's build pulls in) and libpulse, loaded with dlopen
// as the agent's stand-ins load them (apps/mavu-agent/src/media_libs.cpp),
// an encoder of each codec opened, fed 1080p pictures and closed as a session
// would, the heap trimmed, then dlclose. Reports the process's resident and
// anonymous memory at each step, how many libraries stayed mapped after
// dlclose, and the time of the first load, of a load after an unload and of
// opening the first encoder in each case.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <dlfcn.h>
#include <malloc.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include <benchmark/benchmark.h>

namespace {

double field_mb(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name, 0) == 0) return std::stod(line.substr(name.size())) / 1024.0;
  return 0;
}
double rss() { return field_mb("/proc/self/smaps_rollup", "Rss:"); }
double threads() { return field_mb("/proc/self/status", "Threads:") * 1024.0; }
double anon() { return field_mb("/proc/self/smaps_rollup", "Anonymous:"); }

// Shared objects mapped now.
std::set<std::string> mapped() {
  std::ifstream in("/proc/self/maps");
  std::string line;
  std::set<std::string> out;
  while (std::getline(in, line)) {
    auto p = line.find('/');
    if (p != std::string::npos && line.find(".so", p) != std::string::npos) out.insert(line.substr(p));
  }
  return out;
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

struct Av {
  void* h = nullptr;
  decltype(&avcodec_find_encoder_by_name) find = nullptr;
  decltype(&avcodec_alloc_context3) alloc = nullptr;
  decltype(&avcodec_open2) open = nullptr;
  decltype(&avcodec_free_context) free_ctx = nullptr;
  decltype(&avcodec_send_frame) send = nullptr;
  decltype(&avcodec_receive_packet) receive = nullptr;
  decltype(&av_packet_alloc) pkt_alloc = nullptr;
  decltype(&av_packet_free) pkt_free = nullptr;
  void* util = nullptr;
  decltype(&av_frame_alloc) frame_alloc = nullptr;
  decltype(&av_frame_free) frame_free = nullptr;
  decltype(&av_frame_get_buffer) frame_buffer = nullptr;
  decltype(&av_opt_set) opt_set = nullptr;

  bool load() {
    h = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    util = dlopen("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!h || !util) return false;
    find = reinterpret_cast<decltype(find)>(dlsym(h, "avcodec_find_encoder_by_name"));
    alloc = reinterpret_cast<decltype(alloc)>(dlsym(h, "avcodec_alloc_context3"));
    open = reinterpret_cast<decltype(open)>(dlsym(h, "avcodec_open2"));
    free_ctx = reinterpret_cast<decltype(free_ctx)>(dlsym(h, "avcodec_free_context"));
    send = reinterpret_cast<decltype(send)>(dlsym(h, "avcodec_send_frame"));
    receive = reinterpret_cast<decltype(receive)>(dlsym(h, "avcodec_receive_packet"));
    pkt_alloc = reinterpret_cast<decltype(pkt_alloc)>(dlsym(h, "av_packet_alloc"));
    pkt_free = reinterpret_cast<decltype(pkt_free)>(dlsym(h, "av_packet_free"));
    frame_alloc = reinterpret_cast<decltype(frame_alloc)>(dlsym(util, "av_frame_alloc"));
    frame_free = reinterpret_cast<decltype(frame_free)>(dlsym(util, "av_frame_free"));
    frame_buffer = reinterpret_cast<decltype(frame_buffer)>(dlsym(util, "av_frame_get_buffer"));
    opt_set = reinterpret_cast<decltype(opt_set)>(dlsym(util, "av_opt_set"));
    return find && alloc && open && free_ctx && send && receive && pkt_alloc && pkt_free && frame_alloc &&
           frame_free && frame_buffer && opt_set;
  }
  void unload() {
    if (h) dlclose(h);
    if (util) dlclose(util);
    h = util = nullptr;
  }

  // An encoder as a session uses it: opened, 30 pictures, closed. Returns
  // the time the open took (ms), or a negative value when it failed.
  double session(const char* name) {
    const AVCodec* c = find(name);
    if (!c) return -1;
    AVCodecContext* ctx = alloc(c);
    ctx->width = 1920;
    ctx->height = 1080;
    ctx->time_base = AVRational{1, 1000};
    ctx->framerate = AVRational{60, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->bit_rate = 8'000'000;
    ctx->gop_size = -1;
    ctx->max_b_frames = 0;
    opt_set(ctx->priv_data, "preset", "superfast", 0);
    opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    if (std::strcmp(name, "libx265") == 0) opt_set(ctx->priv_data, "x265-params", "log-level=error:pools=8", 0);
    if (std::strcmp(name, "libx264") == 0) {
      ctx->thread_count = 8;
      ctx->thread_type = FF_THREAD_SLICE;
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (open(ctx, c, nullptr) < 0) {
      free_ctx(&ctx);
      return -1;
    }
    const double open_ms = ms_since(t0);
    AVFrame* f = frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = 1920;
    f->height = 1080;
    frame_buffer(f, 64);
    AVPacket* p = pkt_alloc();
    for (int i = 0; i < 30; ++i) {
      std::memset(f->data[0], i * 7, static_cast<size_t>(f->linesize[0]) * 1080);
      f->pts = i * 16;
      send(ctx, f);
      while (receive(ctx, p) == 0) {
      }
    }
    send(ctx, nullptr);
    while (receive(ctx, p) == 0) {
    }
    pkt_free(&p);
    frame_free(&f);
    free_ctx(&ctx);
    return open_ms;
  }
};

void BM_MediaUnload(benchmark::State& state) {
  // The heap as the agent sets it up (apps/mavu-agent/src/program/entry.cpp).
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  for (auto _ : state) {
    malloc_trim(0);
    const auto libs0 = mapped();
    state.counters["0_before_rss_MB"] = rss();
    state.counters["0_before_anon_MB"] = anon();

    Av av;
    auto t = std::chrono::steady_clock::now();
    if (!av.load()) return state.SkipWithError("libavcodec could not be loaded");
    void* pulse = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    state.counters["load_first_ms"] = ms_since(t);
    state.counters["1_loaded_rss_MB"] = rss();
    state.counters["1_loaded_anon_MB"] = anon();
    state.counters["libs_loaded"] = static_cast<double>(mapped().size() - libs0.size());

    state.counters["open_x264_first_ms"] = av.session("libx264");
    malloc_trim(0);
    state.counters["2a_after_x264_anon_MB"] = anon();
    state.counters["open_x265_first_ms"] = av.session("libx265");
    malloc_trim(0);
    state.counters["2_after_sessions_rss_MB"] = rss();
    state.counters["2_after_sessions_anon_MB"] = anon();
    state.counters["threads_after_sessions"] = threads();

    if (pulse) dlclose(pulse);
    av.unload();
    malloc_trim(0);
    state.counters["3_unloaded_rss_MB"] = rss();
    state.counters["3_unloaded_anon_MB"] = anon();
    state.counters["libs_left_mapped"] = static_cast<double>(mapped().size() - libs0.size());

    t = std::chrono::steady_clock::now();
    if (!av.load()) return state.SkipWithError("libavcodec could not be loaded again");
    pulse = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    state.counters["load_again_ms"] = ms_since(t);
    state.counters["open_x264_again_ms"] = av.session("libx264");
    malloc_trim(0);
    state.counters["4_reloaded_rss_MB"] = rss();
    state.counters["4_reloaded_anon_MB"] = anon();
  }
}
BENCHMARK(BM_MediaUnload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
