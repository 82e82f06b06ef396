// What a running session does with each controller message, with the local
// user's answers and view switches, and with the helper state, the other
// sessions' virtual displays and the sound permission on its ticks.
#include <sys/stat.h>

#include <algorithm>

#include "mavu_base/log.hpp"
#include "mavu_core/text.hpp"
#include "mavu_host/delivery.hpp"
#include "mavu_host/files.hpp"

namespace mavu_host::session {

namespace ps = mavu_proto::session;
namespace in = mavu_proto::input;
namespace vd = mavu_media::macos::virtual_display;
using mavu_proto::Enhancement;

namespace {

// A mavu_base::Error gives its own to_string(); anything else falls back to what().
std::string chain_of(const std::exception& e) {
  if (const auto* err = dynamic_cast<const mavu_base::Error*>(&e)) return err->to_string();
  return e.what();
}

// Microseconds since the clock's epoch. A time before the epoch gives 0, because casting a
// negative count to unsigned would turn it into a huge value.
std::uint64_t wall_us(const Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

// Whether `p` lies inside `dir`, component by component.
bool inside(const std::filesystem::path& p, const std::filesystem::path& dir) {
  // Comparing whole components keeps a sibling such as /tmp/stage2 out of /tmp/stage, which a
  // plain string prefix would let in. A path equal to `dir` counts as inside.
  auto a = p.begin();
  for (auto b = dir.begin(); b != dir.end(); ++b, ++a) {
    if (b->empty()) continue;  // a trailing separator
    if (a == p.end() || *a != *b) return false;
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------ helpers

Quality sanitize_quality(Quality q) {
  // Zero height and zero bitrate pass through unclamped, so they keep a meaning of their own. The
  // frame rate has no such exception: 0 becomes 5.
  if (q.max_height != 0) q.max_height = std::clamp<std::uint32_t>(q.max_height, 240, 4320);
  if (q.max_kbps != 0) q.max_kbps = std::clamp<std::uint32_t>(q.max_kbps, 500, 300'000);
  q.fps = std::clamp<std::uint32_t>(q.fps, 5, 240);
  return q;
}

float fec_after_report(float ratio, std::uint32_t r3, std::uint32_t r4, std::uint32_t r5) {
  const float a = r5 + r4 != 0 ? static_cast<float>(r5) / static_cast<float>(static_cast<std::uint64_t>(r5) + r4) : 0.f;
  const float b = r4 != 0 ? static_cast<float>(r3) / static_cast<float>(r4) : 0.f;
  // The target stays within 0.05 to 0.4, so the decay below levels out at 0.05 and never reaches
  // zero.
  const float target = std::clamp(3.f * (a + b) + 0.05f, 0.05f, 0.4f);
  if (target > ratio) return target;
  return 0.95f * ratio + 0.05f * target;
}

// Keeps only names that resolve to existing paths under the stage. A bad name is skipped without
// failing the rest, so the result may be shorter than `names` or empty; without a stage it is
// always empty.
std::vector<std::filesystem::path> staged_paths_in(const std::optional<std::filesystem::path>& stage,
                                                   const std::vector<std::string>& names) {
  std::vector<std::filesystem::path> out;
  if (!stage) return out;
  for (const auto& name : names) {
    std::filesystem::path p;
    try {
      p = files::local_path(name);
    } catch (const mavu_base::Error&) {
      continue;
    }
    if (!inside(p, *stage)) continue;
    // inside() compares text only, so stage/../other would pass it; any ".." component is
    // therefore refused.
    if (std::any_of(p.begin(), p.end(), [](const std::filesystem::path& c) { return c == ".."; })) continue;
    std::error_code ec;
    if (!std::filesystem::exists(p, ec) || ec) continue;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::filesystem::path> staged_clipboard_paths(const std::vector<std::string>& names) {
  return staged_paths_in(files::clipboard_stage(), names);
}

// Answers whether the local user may be shown a suggestion now, and records it when the answer is
// yes. An item allowed at 0 s is refused at 30 s and allowed again from 55 s; the refusal does not
// extend the wait.
bool Suggestions::allow(std::optional<std::uint8_t> helper_state, bool view_only, Enhancement item,
                        Clock::Instant now) {
  // An entry stamped later than `now` stays in the list, since its age cannot be computed yet.
  std::erase_if(list, [now](const auto& e) {
    return now >= e.second && std::chrono::duration_cast<std::chrono::seconds>(now - e.second).count() >= 55;
  });
  if (!helper_state || view_only) return false;
  if (item == Enhancement::Usb || item == Enhancement::Gamepad) return false;
  // Boost is suggested only in helper states 0 and 3; the other states refuse it without recording
  // anything.
  if (item == Enhancement::Boost && *helper_state != 0 && *helper_state != 3) return false;
  if (std::any_of(list.begin(), list.end(), [item](const auto& e) { return e.first == item; })) return false;
  list.emplace_back(item, now);
  return true;
}

// ------------------------------------------------------------ Dispatch

Dispatch::Dispatch(Out out, Delivery& delivery, Viewing& viewer, mavu_core::ratectl::RateController& rc,
                   std::shared_ptr<HostEnv> env, std::shared_ptr<Clock> clock)
    : out_(std::move(out)), del_(delivery), viewer_(viewer), rc_(rc), env_(std::move(env)), clock_(std::move(clock)) {
  audio_conn = del_.conn();
}

// Any stat failure counts as absent, not just a missing file.
bool Dispatch::helper_present() const {
  struct stat st {};
  return ::stat(root.path(kHelperPath).c_str(), &st) == 0;
}

// Updates the session's own flag, the shared copy and the environment together. It neither
// releases held keys nor tells the controller; callers do both where needed.
void Dispatch::set_view(bool v) {
  view_only = v;
  shared_view->store(v);
  env_->view_changed(session_id, v);
}

// Returns an Ending only for Close; every other message is handled here and yields nullopt. `msg`
// is not const because clipboard text is moved out of it.
std::optional<Ending> Dispatch::message(std::uint64_t read_us, SessionMsg& msg) {
  const auto now = clock_->now();
  std::optional<Ending> ending;
  std::visit(
      [&](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, ps::Input>) {
          input(read_us, m.event);
        } else if constexpr (std::is_same_v<T, ps::KeyframeRequest>) {
          // A request within one round trip of the last keyframe crossed it.
          const auto rtt = std::chrono::duration_cast<Duration>(del_.conn()->stats().smoothed_rtt);
          // With a round trip of 40 ms, a request 25 ms after the last keyframe is dropped and one
          // after 60 ms is honoured.
          if (now - del_.last_keyframe > rtt) del_.keyframe_wanted = true;
        } else if constexpr (std::is_same_v<T, ps::TimeProbe>) {
          out_.send(SessionMsg{ps::TimeReply{m.value, wall_us(*clock_)}});
        } else if constexpr (std::is_same_v<T, ps::ReceiveReport>) {
          rc_.fec_ratio = fec_after_report(rc_.fec_ratio, m.r3, m.r4, m.r5);
          const float a = m.r5 + m.r4 != 0
                              ? static_cast<float>(m.r5) / static_cast<float>(static_cast<std::uint64_t>(m.r5) + m.r4)
                              : 0.f;
          // The two flags overlap on purpose of their thresholds: 4 / (4 + 76) = 0.05 sets both,
          // 0.2 sets only receiver_loss_seen, and 0 sets only receiver_loss_low.
          rc_.receiver_loss_low = a < 0.1f;
          rc_.receiver_loss_seen = a > 0.03f;
        } else if constexpr (std::is_same_v<T, ps::Close>) {
          ending = Ending{"controller closed: " + m.reason, false};
        } else if constexpr (std::is_same_v<T, ps::ClipboardText>) {
          if (clipboard && env_->features().clipboard && !view_only) clipboard->set(std::move(m.text));
        } else if constexpr (std::is_same_v<T, ps::Audio>) {
          // Turning sound on while a listener runs changes nothing. A failed start leaves
          // `listener` empty, so the next request tries again.
          if (!m.on || !env_->features().audio) {
            listener.reset();
          } else if (!listener) {
            try {
              listener = hub::imp::AudioListener::start(audio ? *audio : hub::imp::AUDIO(), audio_conn);
            } catch (const std::exception& e) {
              MAVU_WARN(kLog, "audio capture unavailable: " + chain_of(e));
            }
          }
        } else if constexpr (std::is_same_v<T, ps::Quality>) {
          // Clamped before logging, so the log shows the values that are really applied.
          const Quality q = sanitize_quality(m.quality);
          MAVU_INFO(kLog, "picture quality",
                    {{"q", std::to_string(q.max_height) + "p/" + std::to_string(q.fps) + "fps/" +
                               std::to_string(q.max_kbps) + "kbps"}});
          del_.apply_quality(q);
        } else if constexpr (std::is_same_v<T, ps::ClipboardFiles>) {
          if (env_->features().clipboard && !view_only) {
            auto paths = staged_paths ? staged_paths(m.paths) : std::vector<std::filesystem::path>{};
            MAVU_INFO(kLog, "clipboard: files from the controller", {{"files", paths.size()}});
            // Called even when no path was accepted, with an empty list.
            if (clipboard) clipboard->set_files(std::move(paths));
          }
        } else if constexpr (std::is_same_v<T, ps::ChooseDisplay>) {
          MAVU_INFO(kLog, "controller chose a display", {{"name", m.key}});
          viewer_.select_display(m.key);
        } else if constexpr (std::is_same_v<T, ps::PrivacyScreen>) {
          // Every request is answered with "off", including one to turn it off; only the reason
          // text varies.
          out_.privacy_off(Text(m.on && view_only ? "host-view-only-refused" : "host-mac-no-privacy"));
        } else if constexpr (std::is_same_v<T, ps::Codecs>) {
          MAVU_INFO(kLog, "controller codecs", {{"hevc", m.hevc}});
          viewer_.set_codec(m.hevc);
        } else if constexpr (std::is_same_v<T, ps::PointerInPicture>) {
          viewer_.set_pointer_in_picture(m.on);
        } else if constexpr (std::is_same_v<T, ps::FullChroma>) {
          MAVU_INFO(kLog, "controller asks for full-resolution colour", {{"on", m.on}});
          viewer_.set_full_chroma(m.on);
        } else if constexpr (std::is_same_v<T, ps::VirtualDisplays>) {
          virtual_displays(m);
        } else if constexpr (std::is_same_v<T, ps::ViewOnly>) {
          control_mode(m.on);
        } else if constexpr (std::is_same_v<T, ps::Boost>) {
          enhancement(m.enhancement);
        }
        // Everything else only the host sends: ignored.
      },
      msg);
  return ending;
}

// Drops and counts events in view-only mode; otherwise tracks held keys and forwards the event,
// key repeats included.
void Dispatch::input(std::uint64_t read_us, const mavu_proto::InputEvent& e) {
  if (view_only) {
    ++dropped_input;
    return;
  }
  // Input that changes the picture lets the encoder skip its wait; a held
  // key repeating changes nothing new.
  if (const auto* k = std::get_if<in::Key>(&e)) {
    // The extended flag is part of the key, so two keys sharing a scan code are tracked
    // separately.
    const std::pair<std::uint16_t, bool> key{k->scan_code, k->extended};
    if (k->down) {
      if (pressed.insert(key).second) viewer_.expect_change();
    } else {
      pressed.erase(key);
    }
  } else if (std::holds_alternative<in::Button>(e) || std::holds_alternative<in::Scroll>(e) ||
             std::holds_alternative<in::Text>(e)) {
    viewer_.expect_change();
  } else if (std::holds_alternative<in::ReleaseAll>(e)) {
    pressed.clear();
  }
  if (to_input) to_input(InputMsg{InputMsg::Event{stage_log, read_us, stage_log ? wall_micros() : 0, e}});
}

// Switching to view only takes effect at once. Getting control back is checked in order: forced
// sessions are refused first, even for the same account, and only a different account needs the
// local user's consent.
void Dispatch::control_mode(bool wanted) {
  if (wanted) {
    if (!view_only) {
      MAVU_INFO(kLog, "controller switched to view only");
      // Nothing stays pressed once the controller only watches.
      if (to_input) to_input(InputMsg{InputMsg::Event{false, 0, 0, in::ReleaseAll{}}});
      // Must match the release just sent: a key left in the set would look like a repeat on its
      // next press and skip expect_change().
      pressed.clear();
      set_view(true);
    }
    // Also reached when the session was already view only, so a repeated request still gets its
    // answer.
    out_.view_only_state(view_only, std::nullopt);
    return;
  }
  if (forced) {
    out_.view_only_state(true, Text("host-view-only-forced"));
  } else if (!view_only) {
    out_.view_only_state(false, std::nullopt);
  } else if (same_account) {
    MAVU_INFO(kLog, "controller (same account) switched to control");
    set_view(false);
    out_.view_only_state(false, std::nullopt);
  } else if (!asking) {
    MAVU_INFO(kLog, "controller asks to control again; asking the local user");
    // Until answer() clears this, further requests neither prompt the user again nor get a reply.
    asking = true;
    mavu_core::auth::ApprovalRequest req{peer_name, "", peer_device_id, mavu_proto::SessionKind::Control};
    if (ask) {
      ask(std::move(req));
    } else {
      rt::spawn(request_control(std::move(req), env_, answers, clock_));
    }
  }
}

void Dispatch::answer(bool allow) {
  // Cleared for either answer, so a refused controller can ask again.
  asking = false;
  MAVU_INFO(kLog, "local user answered the request to control", {{"ok", allow}});
  if (allow) {
    set_view(false);
    out_.view_only_state(false, std::nullopt);
  } else {
    // Reports the current mode rather than assuming view only, since local_switch() may have
    // granted control while the question was open.
    out_.view_only_state(view_only, Text("host-control-denied"));
  }
}

void Dispatch::local_switch(ViewSwitch v) {
  const auto [id, wanted] = v;
  // Id 0 addresses every session; any other id must match this one.
  if (id != 0 && id != session_id) return;
  // A forced session ignores a local switch to control, and a switch to the current mode does
  // nothing.
  if (wanted == view_only || (!wanted && forced)) return;
  MAVU_INFO(kLog, "local user switched the session", {{"view", wanted}});
  if (wanted) {
    // Sent straight to to_input, so keys held by the controller do not stay down once its later
    // input is dropped.
    if (to_input) to_input(InputMsg{InputMsg::Event{false, 0, 0, in::ReleaseAll{}}});
    pressed.clear();
  }
  set_view(wanted);
  // An older controller is not told, but the switch has already taken effect.
  if (peer_version >= ps::kViewOnlyStateSince)
    out_.view_only_state(wanted, Text(wanted ? "host-switched-to-view" : "host-switched-to-control"));
}

// Brings the shared list to the requested total. The list spans sessions, so a request can also
// remove displays another session created.
void Dispatch::virtual_displays(const ps::VirtualDisplays& m) {
  // A request for zero displays is let through even in view-only mode.
  if (view_only && m.count != 0) {
    out_.virtual_display_state(vd_supported, static_cast<std::uint8_t>(virtual_count()),
                               Text("host-view-only-refused"));
    return;
  }
  const std::size_t count = std::min<std::size_t>(m.count, kMaxVirtual);
  MAVU_INFO(kLog, "controller wants virtual displays",
            {{"count", count}, {"width", m.width}, {"height", m.height}, {"hidpi", m.hidpi}});
  std::optional<Text> reason;
  std::optional<std::string> created;
  bool shrank = false;
  std::list<VirtualEntry> gone;  // destroyed outside the lock
  {
    auto lk = virtuals();
    auto& list = VIRTUALS.list;
    // Each success stays even if a later one fails: going from 1 to 3 with the second creation
    // failing leaves 2 and reports them with the reason.
    while (list.size() < count) {
      // Takes the lowest free index, so with 0 and 2 in use the new display gets 1.
      std::uint32_t index = 0;
      while (std::any_of(list.begin(), list.end(), [index](const VirtualEntry& e) { return e.index == index; }))
        ++index;
      try {
        auto display = vd::VirtualDisplay::new_display(m.width, m.height, m.hidpi, index);
        std::string key = "display-" + std::to_string(display.id());
        list.push_back(VirtualEntry{session_id, std::move(display), key, index});
        created = std::move(key);
      } catch (const mavu_base::Error& e) {
        MAVU_WARN(kLog, "virtual display: " + e.to_string());
        reason = mavu_core::text::error_text(e);
        break;
      }
    }
    // Removes from the back, newest first. Splicing moves the entry without destroying it while
    // the lock is held.
    while (list.size() > count) {
      gone.splice(gone.begin(), list, std::prev(list.end()));
      shrank = true;
    }
    // Recorded under the lock, so stats_tick() does not report this session's own change a second
    // time.
    vd_count = static_cast<std::uint8_t>(list.size());
  }
  // The displays must be gone before refresh_displays(), or the refresh could still find them.
  gone.clear();
  if (created) {
    viewer_.refresh_displays();
    // With several created, only the last one is selected, unless the refresh already brought it
    // into view.
    if (!viewer_.shows(*created)) viewer_.select_display(*created);
  } else if (shrank) {
    viewer_.refresh_displays();
  }
  // What the class check found, not a success this system cannot give.
  out_.virtual_display_state(vd_supported, vd_count, reason);
}

void Dispatch::enhancement(Enhancement item) {
  // Switching boost off works in view-only mode too; switching it on does not.
  if (item == Enhancement::BoostOff) {
    wifi.set(false);
    return;
  }
  if (item == Enhancement::Boost && helper_present()) {
    if (!view_only) wifi.set(true);
    return;
  }
  // The helper is missing (or USB and gamepads, which this host refuses):
  // the local user may be told how to install it.
  if (suggestions.allow(helper_sent, view_only, item, clock_->now())) env_->suggest_setup(session_id, item);
}

void Dispatch::helper_tick() {
  // Nothing is sent until a first state has been set; after that, only changes are.
  if (!helper_sent) return;
  const std::uint8_t s = enhancements(wifi.on(), root);
  if (s == *helper_sent) return;
  helper_sent = s;
  out_.send(SessionMsg{ps::Enhancements{
      mavu_proto::enhancement_state::Helper{static_cast<mavu_proto::HelperState>(s)}}});
}

void Dispatch::stats_tick() {
  // 3. Virtual displays other sessions made or removed.
  const auto n = static_cast<std::uint8_t>(virtual_count());
  if (n != vd_count) {
    // Updated even when the controller cannot be told, so each change is handled once.
    vd_count = n;
    if (peer_version >= ps::kVirtualDisplayStateSince && vd_supported)
      out_.virtual_display_state(vd_supported, n, std::nullopt);
  }
  // 4. Sound that the settings no longer allow stops.
  if (listener && !env_->features().audio) listener.reset();
}

}  // namespace mavu_host::session
