/*
 * Starts and stops the three threads of a host session: pointer, capture and encoder. Control
 * messages go to the encoder thread, which passes capture commands on to the capture thread;
 * pictures come back through a bounded channel. The threads share a stop flag, and capture and
 * encoder also share a frame-rate cell. A display must be listed before the first thread is
 * created.
 */
#include "mavu_media/pipeline.hpp"

#include <algorithm>
#include <system_error>

#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"
#include "mavu_media/encoder_thread.hpp"

namespace mavu_media::macos::host {

namespace {
constexpr std::string_view kTarget = "mavu_media::macos::host";
}

// Zero height or bitrate passes through unclamped, but fps has no such exemption: 0 becomes 5.
control::PictureSettings clamp_settings(control::PictureSettings s) {
  if (s.max_height != 0) s.max_height = std::clamp(s.max_height, 240u, 4320u);
  s.fps = std::clamp(s.fps, 5u, 240u);
  if (s.max_kbps != 0) s.max_kbps = std::clamp(s.max_kbps, 500u, 300000u);
  return s;
}

// Encodes nothing, but still turns settings into capture commands until Stop arrives or the
// control channel disconnects.
void placeholder_encoder(EncoderInputs in) {
  bool hevc = false, full = false;
  while (true) {
    // Emptied on each pass, so that the bounded picture channel does not stay full while nothing
    // is encoded.
    Captured drop;
    while (in.captured.try_recv(drop) == RecvStatus::Ok) drop = {};
    HostControl c;
    auto st = in.control.recv_for(c, std::chrono::milliseconds(20));
    if (st == RecvStatus::Disconnected) return;
    if (st == RecvStatus::Timeout) continue;
    if (std::holds_alternative<control::Stop>(c)) return;
    if (auto* p = std::get_if<control::PictureSettings>(&c)) {
      auto s = clamp_settings(*p);
      in.fps_cell->store(s.fps);
      in.capture.send(cmd::Configure{s.max_height, s.fps, s.max_kbps});
    } else if (auto* h = std::get_if<control::Hevc>(&c)) {
      // Rgb needs both flags, and a command goes out only when one changes: FullChroma on first
      // sends Rgb{false}, then Hevc on sends Rgb{true}.
      if (h->on != hevc) {
        hevc = h->on;
        in.capture.send(cmd::Rgb{hevc && full});
      }
    } else if (auto* f = std::get_if<control::FullChroma>(&c)) {
      if (f->on != full) {
        full = f->on;
        in.capture.send(cmd::Rgb{hevc && full});
      }
    }
  }
}

HostPipeline HostPipeline::start(std::uint32_t fps, std::uint32_t bitrate, Sink sink) {
  return start(fps, bitrate, std::move(sink), PipelineOptions{});
}

HostPipeline HostPipeline::start(std::uint32_t fps, std::uint32_t bitrate, Sink sink, PipelineOptions o) {
  if (!o.source) o.source = create_screen_source(o.env);
  if (!o.encoder) o.encoder = [](EncoderInputs in) { encoder_thread(std::move(in)); };
  HostPipeline p;
  p.stop_ = std::make_shared<std::atomic<bool>>(false);
  auto [ctl_tx, ctl_rx] = channel<HostControl>();
  auto [cmd_tx, cmd_rx] = channel<CaptureCmd>();
  auto wake = std::make_shared<Signal>();
  auto [pic_tx, pic_rx] = channel<Captured>(kCapturedCapacity, wake);
  p.fps_cell = std::make_shared<std::atomic<std::uint32_t>>(std::max(fps, 1u));

  o.source->wake();

  DisplayList list = list_displays(*o.source);
  if (list.displays.empty()) {
    MAVU_INFO(kTarget, "no display listed: waiting for the display to wake");
    for (int i = 0; i < o.timings.empty_retries && list.displays.empty(); ++i) {
      std::this_thread::sleep_for(o.timings.empty_retry);
      list = list_displays(*o.source);
    }
    if (list.displays.empty()) throw mavu_base::Error("no display");
  }
  MacDisplay initial = list.displays.front();
  p.pointer_in_picture = std::make_shared<std::atomic<bool>>(false);

  // An exception leaving a std::thread's function would terminate the process, so each body runs
  // inside a catch-all.
  auto guarded = [](const char* name, auto body) {
    return [name, body = std::move(body)]() mutable {
      name_thread(name);
      try {
        body();
      } catch (...) {
        // A thread's failure ends that thread alone; the join takes it.
      }
    };
  };
  // p.control is not filled yet, so Stop goes through the local ctl_tx; clearing the list leaves
  // the destructor nothing to join.
  auto abort_started = [&] {
    p.stop_->store(true);
    ctl_tx.send(control::Stop{});
    for (auto& t : p.threads_) t.join();
    p.threads_.clear();
  };
  try {
    p.threads_.emplace_back(guarded("mavu-cursor", [stop = p.stop_, pip = p.pointer_in_picture, sink, src = o.source,
                                                     t = o.timings.cursor] { cursor_thread(stop, pip, sink, src, t); }));
    CaptureEnv ce{o.source, o.env, o.clock, o.timings.capture};
    CaptureInputs ci{initial, p.stop_, sink, p.fps_cell, OutputState{pic_tx, pic_rx}, cmd_rx};
    p.threads_.emplace_back(guarded("mavu-capture", [ce, ci]() mutable { capture_thread(std::move(ce), std::move(ci)); }));
    EncoderInputs ei{fps, bitrate, p.fps_cell, p.stop_, pic_rx, ctl_rx, cmd_tx, sink, wake};
    p.threads_.emplace_back(guarded("mavu-encode", [enc = o.encoder, ei]() mutable { enc(std::move(ei)); }));
  } catch (const std::system_error& e) {
    abort_started();
    throw mavu_base::Error(e.what());
  }
  p.control = std::move(ctl_tx);
  p.capture = std::move(cmd_tx);
  return p;
}

HostPipeline::~HostPipeline() {
  // start() sets stop_ before it creates a thread, so a null one means there is nothing to signal
  // or join.
  if (!stop_) return;
  // Both signals must precede the joins: cursor_thread polls the flag, while placeholder_encoder
  // never reads it and needs the Stop message.
  stop_->store(true, std::memory_order_seq_cst);
  control.send(control::Stop{});
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

}  // namespace mavu_media::macos::host
