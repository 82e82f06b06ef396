// System sound on Linux: a PulseAudio record stream of the default sink's
// monitor (float32, 48 kHz, stereo), run by a mainloop on one thread of its
// own. The loop wakes at least every 100 ms to see the stop flag, so a
// server that never answers cannot keep the thread alive; destroying the
// stream stops the loop and joins the thread.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"
#include "mavu_media/audio.hpp"

namespace mavu_media::audio {

namespace {

using mavu_base::Error;

// The longest time the constructor blocks waiting for the loop thread's first answer.
constexpr auto kStartLimit = std::chrono::seconds(5);
constexpr int kPollMs = 100;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint8_t kChannels = 2;

// Shared by all streams in the process, so the first-sample line is logged once per process, not
// once per stream.
std::atomic<bool> g_first_sample{false};

// Two threads meet here: the owner constructs and destroys the object, while the loop thread
// makes, uses and frees the PulseAudio objects. They share the `started_` promise, the stop flag
// and `loop_`, the last only under its mutex.
class PulseStream final : public AudioStream {
 public:
  PulseStream(SampleSink sink, std::optional<std::string> server) : sink_(std::move(sink)), server_(std::move(server)) {
    auto answer = started_.get_future();
    thread_ = std::thread([this] { run(); });
    if (answer.wait_for(kStartLimit) != std::future_status::ready) {
      // The destructor does not run when a constructor throws, and destroying a thread that is
      // still joinable ends the process, so both failure paths stop and join first.
      stop();
      throw Error("audio capture did not answer");
    }
    std::optional<std::string> failure = answer.get();
    if (failure) {
      stop();
      throw Error("start audio capture: " + *failure);
    }
    MAVU_INFO("mavu_media::audio", "system audio capture started");
  }

  ~PulseStream() override { stop(); }

 private:
  // The flag is set before the wakeup so that the woken loop finds it. If `loop_` is still null,
  // the thread tests the flag before its first poll. A second call does nothing harmful, because
  // the thread is no longer joinable.
  void stop() {
    stop_.store(true);
    {
      // Held across the wakeup so that `run` cannot free the loop between the null test and the
      // call.
      std::lock_guard lock(loop_mu_);
      if (loop_) pa_mainloop_wakeup(loop_);
    }
    if (thread_.joinable()) thread_.join();
  }

  // A promise accepts one value and throws on a second. Later state changes, such as a server lost
  // after a good start, also come through here and are ignored.
  void answer(std::optional<std::string> failure) {
    if (answered_) return;
    answered_ = true;
    started_.set_value(std::move(failure));
  }

  std::string context_error() const { return pa_strerror(pa_context_errno(ctx_)); }

  void run() {
    pa_mainloop* loop = pa_mainloop_new();
    {
      std::lock_guard lock(loop_mu_);
      loop_ = loop;
    }
    ctx_ = pa_context_new(pa_mainloop_get_api(loop), "mavu-agent");
    pa_context_set_state_callback(ctx_, &PulseStream::on_context, this);
    // A null server name selects the library's default, and the flag keeps the library from
    // starting a server when none is running.
    if (pa_context_connect(ctx_, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      answer(context_error());
      failed_ = true;
    }
    while (!stop_.load() && !failed_) {
      // The timeout is in microseconds, hence the factor of 1000. This bounded wait is what lets
      // the stop flag be seen even when no event arrives.
      if (pa_mainloop_prepare(loop, kPollMs * 1000) < 0) break;
      if (pa_mainloop_poll(loop) < 0) break;
      if (pa_mainloop_dispatch(loop) < 0) break;
    }
    // If the loop ends before the stream was ready or had failed, the constructor gets its answer
    // now instead of waiting out the full limit.
    if (!answered_) answer(std::string("the mainloop ended"));
    // Teardown goes from the inside out: the stream belongs to the context, and the context uses
    // the loop's API, so the loop is freed last.
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    {
      std::lock_guard lock(loop_mu_);
      // Cleared under the mutex before the free below, so `stop` never wakes a freed loop.
      loop_ = nullptr;
    }
    pa_mainloop_free(loop);
  }

  // Runs on the loop thread, which is why `answered_` and `failed_` need no lock. A ready context
  // is not yet a successful start: it only opens the stream, whose own ready state gives the good
  // answer.
  static void on_context(pa_context* c, void* self_) {
    auto* self = static_cast<PulseStream*>(self_);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY: self->open_stream(); break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self->answer(self->context_error());
        // Makes `run` leave its loop. After a successful start this ends the thread without
        // telling the owner, and the sink just gets no more samples.
        self->failed_ = true;
        break;
      default: break;
    }
  }

  void open_stream() {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
    stream_ = pa_stream_new(ctx_, "system audio", &spec, nullptr);
    if (!stream_) {
      answer(context_error());
      failed_ = true;
      return;
    }
    pa_stream_set_state_callback(stream_, &PulseStream::on_stream, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_buffer_attr attr{};
    // The all-ones value asks the server for its largest buffer.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // Asks for 10 ms fragments: 480 frames of 2 channels of 4 bytes, 3840 bytes. The latency flag
    // below lets the server adjust the source to match.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
    if (pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      answer(context_error());
      failed_ = true;
    }
  }

  static void on_stream(pa_stream* s, void* self_) {
    auto* self = static_cast<PulseStream*>(self_);
    switch (pa_stream_get_state(s)) {
      case PA_STREAM_READY: self->answer(std::nullopt); break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        self->answer(self->context_error());
        self->failed_ = true;
        break;
      default: break;
    }
  }

  // Drains all readable fragments in one call. Peek does not advance the stream, so each fragment,
  // holes included, must be dropped or the loop would see it again.
  static void on_read(pa_stream* s, size_t, void* self_) {
    auto* self = static_cast<PulseStream*>(self_);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0) return;
      if (n == 0) return;
      if (!g_first_sample.exchange(true)) MAVU_INFO("mavu_media::audio", "audio stream: first sample", {{"audio", true}});
      // A hole (data absent) carries no samples.
      if (data) {
        std::span<const float> samples(static_cast<const float*>(data), n / sizeof(float));
        // The span points into the library's buffer and is valid only until the drop below, so the
        // sink must use or copy the samples before it returns.
        self->sink_(samples, kChannels, kRate);
      }
      pa_stream_drop(s);
    }
  }

  SampleSink sink_;
  std::optional<std::string> server_;
  std::promise<std::optional<std::string>> started_;
  bool answered_ = false;  // loop thread only
  bool failed_ = false;    // loop thread only
  std::atomic<bool> stop_{false};
  std::mutex loop_mu_;
  pa_mainloop* loop_ = nullptr;  // guarded by loop_mu_
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioStream> capture_audio(SampleSink sink, const mavu_base::Env& env) {
  auto server = env.get("PULSE_SERVER");
  // An empty variable counts as unset, so the connection uses the default server.
  if (server && server->empty()) server.reset();
  return std::make_unique<PulseStream>(std::move(sink), std::move(server));
}

}  // namespace mavu_media::audio
