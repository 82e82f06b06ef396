/*
 * Stands in for the real screen source, so capture logic can run without a display. A test sets
 * the displays, the pointer image or an error, and the code under test then reads them through the
 * ScreenSource calls. Each started stream is one record shared by the list here and the handle
 * given to the caller, so a test sees its updates and stop, and can call its stored handler to
 * deliver a picture. One mutex guards all of this state.
 */
#pragma once
// A screen source for logic tests: a scripted display list, streams that
// deliver pictures when the test says so, and a pointer image.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mavu_base/error.hpp"
#include "mavu_media/screen_source.hpp"
#include "mavu_proto/text.hpp"

namespace capture_test {

using namespace mavu_media;
using namespace mavu_media::macos::host;

class FakeSource : public ScreenSource, public std::enable_shared_from_this<FakeSource> {
 public:
  struct Stream {
    StreamConfig config;
    FrameHandler handler;
    bool stopped = false;
    int updates = 0;
  };

  void set_displays(std::vector<SourceDisplay> d, std::uint32_t main_id) {
    std::lock_guard lock(mu);
    content.displays = std::move(d);
    content.main_id = main_id;
  }
  void refuse(std::optional<std::string> why) {
    std::lock_guard lock(mu);
    refusal = std::move(why);
  }

  Shareable shareable() override {
    std::lock_guard lock(mu);
    // Counted before the refusal check, so refused calls count too.
    ++list_calls;
    if (refusal)
      throw mavu_proto::text::TextError(
          mavu_proto::text::Text("screen-recording-unavailable").with("error", *refusal));
    return content;
  }
  std::unique_ptr<ScreenStream> start_stream(const StreamConfig& config, FrameHandler handler) override {
    std::lock_guard lock(mu);
    // A failed start leaves no record in streams.
    if (start_error) throw mavu_base::Error(*start_error);
    auto s = std::make_shared<Stream>(Stream{config, std::move(handler)});
    streams.push_back(s);
    return std::make_unique<Handle>(s, this);
  }
  std::optional<CursorImage> cursor() override {
    std::lock_guard lock(mu);
    return pointer;
  }
  void wake() override {
    std::lock_guard lock(mu);
    ++wakes;
  }
  RgbaImage desktop_picture(std::uint32_t, std::uint32_t) override { throw mavu_base::Error("no root picture"); }

  // The running streams (not stopped), in start order.
  std::vector<std::shared_ptr<Stream>> live() {
    std::lock_guard lock(mu);
    std::vector<std::shared_ptr<Stream>> out;
    for (auto& s : streams)
      if (!s->stopped) out.push_back(s);
    return out;
  }
  // Stopped streams stay in this list, so a test can still inspect them after their handle is
  // gone.
  std::vector<std::shared_ptr<Stream>> all_streams() {
    std::lock_guard lock(mu);
    return streams;
  }

  std::mutex mu;
  Shareable content;
  std::optional<std::string> refusal;
  std::optional<std::string> start_error;
  std::optional<CursorImage> pointer;
  std::vector<std::shared_ptr<Stream>> streams;
  int list_calls = 0;
  int wakes = 0;

 private:
  // Dropping the handle is what stops a stream. It keeps a plain pointer to the source and locks
  // its mutex on destruction, so the source must outlive every handle.
  class Handle : public ScreenStream {
   public:
    Handle(std::shared_ptr<Stream> s, FakeSource* src) : s_(std::move(s)), src_(src) {}
    ~Handle() override {
      std::lock_guard lock(src_->mu);
      s_->stopped = true;
    }
    void update(const StreamConfig& c) override {
      std::lock_guard lock(src_->mu);
      s_->config = c;
      ++s_->updates;
    }

   private:
    std::shared_ptr<Stream> s_;
    FakeSource* src_;
  };
};

// A pixel size of 0 means one pixel per point, so a display with no readable mode has to be built
// directly as a SourceDisplay.
inline SourceDisplay disp(std::uint32_t id, double x, double y, double w, double h, std::uint32_t mw = 0,
                          std::uint32_t mh = 0, double hz = 60) {
  return SourceDisplay{id, Rect{x, y, w, h}, mw ? mw : static_cast<std::uint32_t>(w),
                       mh ? mh : static_cast<std::uint32_t>(h), hz};
}

}  // namespace capture_test
