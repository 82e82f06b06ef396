#pragma once
// The capture thread: opens, reconfigures and stops the screen streams of a
// pipeline and follows its commands.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_media/display.hpp"
#include "mavu_media/host.hpp"
#include "mavu_media/screen_source.hpp"
#include "mavu_media/span.hpp"

namespace mavu_media::macos::host {

struct CaptureTimings {
  std::chrono::milliseconds settle{300};
  std::chrono::milliseconds poll{200};
  std::chrono::milliseconds refresh_delay{400};
  std::chrono::milliseconds find_limit{3000};
  std::chrono::milliseconds find_retry{150};
  std::chrono::milliseconds compose_wait{200};
};

// What every step of the capture side reads: the platform, the environment
// and the clock that stamps pictures.
struct CaptureEnv {
  std::shared_ptr<ScreenSource> source;
  mavu_base::Env env = mavu_base::Env::process();
  std::shared_ptr<mavu_base::Clock> clock = mavu_base::Clock::system();
  CaptureTimings timings;
};

struct Running {
  std::vector<Running> others;
  std::unique_ptr<ScreenStream> stream;
  MacDisplay display;
  struct Composer {
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread thread;
  };
  std::optional<Composer> composer;
};

// Builds the stream output: stamps each picture and offers it keep-newest.
FrameHandler stream_output(OutputState out, std::shared_ptr<mavu_base::Clock> clock);

Running open_stream(const CaptureEnv& ce, const MacDisplay& display, std::uint32_t width, std::uint32_t height,
                    std::uint32_t fps, bool shows_pointer, bool rgb, OutputState out);
Running open_all(const CaptureEnv& ce, const std::vector<MacDisplay>& displays, OutputState out, std::uint32_t width,
                 std::uint32_t height, std::uint32_t fps, bool shows_pointer, bool rgb);
void stop_stream(Running running);

struct Found {
  std::optional<MacDisplay> display;
  std::optional<std::vector<MacDisplay>> all;
};
std::optional<Found> find_display(const CaptureEnv& ce, const std::string& key);

// The ends the capture thread gets from the pipeline.
struct CaptureInputs {
  MacDisplay initial;
  std::shared_ptr<std::atomic<bool>> stop;
  Sink sink;
  std::shared_ptr<std::atomic<std::uint32_t>> fps;
  OutputState output;
  Receiver<CaptureCmd> commands;
};

void capture_thread(CaptureEnv ce, CaptureInputs in);

// Names the calling thread (at most 15 characters are kept).
void name_thread(const char* name);

}  // namespace mavu_media::macos::host
