#include "mavu_host/audio.hpp"

#include "mavu_media/audio.hpp"

#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"
#include "mavu_host/hub.hpp"

namespace mavu_host::hub::imp {

namespace {
constexpr std::string_view kTarget = "mavu_host::hub";

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t wall_us(const mavu_base::Clock& clock) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock.wall_now().time_since_epoch()).count();
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}
}  // namespace

std::vector<std::uint8_t> audio_datagram(std::uint32_t sequence, std::uint64_t wall, std::span<const std::uint8_t> opus) {
  std::vector<std::uint8_t> d;
  d.reserve(13 + opus.size());
  d.push_back(kAudioType);
  put_le(d, sequence, 4);
  put_le(d, wall, 8);
  d.insert(d.end(), opus.begin(), opus.end());
  return d;
}

Audio::Audio(AudioStart start, std::shared_ptr<const mavu_base::Clock> clock)
    : start_(std::move(start)), clock_(std::move(clock)) {}

namespace {
class MediaCapture final : public AudioCapture {
 public:
  explicit MediaCapture(std::unique_ptr<mavu_media::audio::Capture> c) : capture_(std::move(c)) {}

 private:
  std::unique_ptr<mavu_media::audio::Capture> capture_;  // its destructor stops the callbacks
};
}  // namespace

AudioStart real_audio(mavu_base::Env env) {
  return [env](std::int32_t bitrate, AudioPackets packets) -> std::unique_ptr<AudioCapture> {
    return std::make_unique<MediaCapture>(mavu_media::audio::Capture::start(bitrate, std::move(packets), env));
  };
}

Audio& Audio::process() {
  static Audio audio(real_audio());
  return audio;
}

void Audio::set_start(AudioStart start) {
  std::lock_guard lk(mu_);
  start_ = std::move(start);
}

bool Audio::capturing() {
  std::lock_guard lk(mu_);
  return capture_ != nullptr;
}

std::size_t Audio::listeners() {
  std::lock_guard lk(mu_);
  if (!list_) return 0;
  std::lock_guard llk(list_->mu);
  return list_->entries.size();
}

std::unique_ptr<AudioListener> AudioListener::start(Audio& audio, std::shared_ptr<session::DatagramConn> conn) {
  const std::uint64_t id = next_id();
  std::lock_guard lk(audio.mu_);
  if (!audio.list_) audio.list_ = std::make_shared<Audio::List>();
  if (!audio.capture_) {
    if (!audio.start_) throw mavu_base::Error("start audio capture: no audio capture in this build");
    auto list = audio.list_;
    auto clock = audio.clock_;
    // Runs on the capture's worker thread; takes only the list lock.
    AudioPackets packets = [list, clock](std::span<const std::uint8_t> packet, std::uint32_t sequence) {
      const auto datagram = audio_datagram(sequence, wall_us(*clock), packet);
      std::lock_guard llk(list->mu);
      for (auto& [lid, c] : list->entries) {
        try {
          c->send_datagram(datagram);
        } catch (const std::exception&) {
          // lost for this listener only
        }
      }
    };
    audio.capture_ = audio.start_(kAudioBitrate, std::move(packets));
    MAVU_INFO(kTarget, "audio capture started");
  }
  {
    std::lock_guard llk(audio.list_->mu);
    audio.list_->entries.emplace_back(id, std::move(conn));
  }
  return std::unique_ptr<AudioListener>(new AudioListener(audio, id));
}

AudioListener::~AudioListener() {
  std::lock_guard lk(audio_->mu_);
  if (!audio_->list_) return;
  bool empty = false;
  Listeners gone;  // connection handles released outside the list lock
  {
    std::lock_guard llk(audio_->list_->mu);
    auto& e = audio_->list_->entries;
    for (auto it = e.begin(); it != e.end();) {
      if (it->first == id_) {
        gone.push_back(std::move(*it));
        it = e.erase(it);
      } else {
        ++it;
      }
    }
    empty = e.empty();
  }
  if (empty && audio_->capture_) {
    // With the list unlocked: stopping waits for the worker, which may be
    // waiting for the list.
    audio_->capture_.reset();
    MAVU_INFO(kTarget, "audio capture stopped");
  }
}

}  // namespace mavu_host::hub::imp
