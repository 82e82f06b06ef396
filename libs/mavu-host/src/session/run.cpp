// One viewing or controlling session: start-up, the loop and its ends, and
// the clean-up in a fixed order.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include "mavu_base/log.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_host/bulk.hpp"
#include "mavu_host/delivery.hpp"
#include "mavu_host/files.hpp"
#include "mavu_host/session.hpp"
#include "mavu_proto/codec.hpp"

namespace mavu_host::session {

namespace ps = mavu_proto::session;
namespace txt = mavu_proto::text;

namespace {

// The fixed ends, copied in where they happen: built in place from their
// literals inside the event visit, they make g++ 12 see the text written past
// a short string's own buffer.
const Ending kPipelineStopped{"pipeline stopped", false};
// The second value becomes the result of run: true for a lost connection, an ended control stream
// or a restart, false for an end decided here or a missing picture.
const Ending kConnectionLost{"connection lost", true};
const Ending kControlStreamEnded{"control stream ended", true};
const Ending kNoVideo{"no video produced", false};
const Ending kRestarting{"host restarting for an update", true};
const Ending kEndedByHost{"ended by the host (replaced, or by the owner)", false};
const Ending kDisconnectedByUser{"disconnected by host user", false};

class HubViewing final : public Viewing {
 public:
  explicit HubViewing(std::unique_ptr<hub::imp::Viewer> v) : v_(std::move(v)) {}
  std::uint64_t id() const override { return v_->id(); }
  std::size_t others() override { return v_->others(); }
  hub::imp::EventReceiver& events() override { return v_->events(); }
  void keyframe() override { v_->keyframe(); }
  void set_bitrate(std::uint32_t bps) override { v_->set_bitrate(bps); }
  void gate(std::optional<Duration> d) override {
    std::optional<hub::Duration> g;
    if (d) g = std::chrono::duration_cast<hub::Duration>(*d);
    v_->gate(g);
  }
  void on_displays() override { v_->on_displays(); }
  void set_overhead(float o) override { v_->set_overhead(o); }
  mavu_proto::quality::Quality quality() override { return v_->quality(); }
  void set_quality(mavu_proto::quality::Quality q) override { v_->set_quality(q); }
  void set_codec(bool hevc) override { v_->set_codec(hevc); }
  void set_pointer_in_picture(bool on) override { v_->set_pointer_in_picture(on); }
  void set_full_chroma(bool on) override { v_->set_full_chroma(on); }
  void expect_change() override { v_->expect_change(); }
  void select_display(const std::string& key) override { v_->select_display(key); }
  void refresh_displays() override { v_->refresh_displays(); }
  bool shows(const std::string& key) override {
    const auto& h = v_->hub();
    // The hub may be absent: then no display counts as shown, and hold below does nothing.
    return h && h->shows(key);
  }
  void hold(Duration d) override {
    auto& h = v_->hub();
    if (!h) return;
    h->control.send(mavu_media::HostControl{
        mavu_media::control::Hold{std::chrono::duration_cast<std::chrono::nanoseconds>(d)}});
  }

 private:
  std::unique_ptr<hub::imp::Viewer> v_;
};

// A connection that takes no datagrams: pictures are cut and dropped.
class NoDatagrams final : public DeliveryConn {
 public:
  std::size_t datagram_send_buffer_space() const override { return 0; }
  void send_datagram(std::span<const std::uint8_t>) override {}
  std::optional<std::size_t> max_datagram_size() const override { return std::nullopt; }
};

// Takes the handle by value, so that it lives in this coroutine's frame for as long as the
// caller's timeout waits on it.
rt::awaitable<bool> join_writer(rt::JoinHandle<bool> h) { co_return co_await h.join(); }

// The session's queue as the clipboard thread reaches it: emptied at the
// session's end, so a late local copy cannot keep the writer waiting.
struct OutSlot {
  std::mutex mu;
  std::optional<Out> out;
  void send(SessionMsg m) {
    std::lock_guard lk(mu);
    if (out) out->send(std::move(m));
  }
  void clear() {
    // Under the same lock as send: once this returns, a send under way has finished and later ones
    // find no queue.
    std::lock_guard lk(mu);
    out.reset();
  }
};

}  // namespace

// run uses what parts.join gives it without testing for null, so a failed join has to arrive as an
// Error, which run turns into a closing text for the controller.
std::unique_ptr<Viewing> join_hub(std::uint32_t fps, std::uint32_t bitrate, bool asks_codec, bool asks_colour) {
  auto v = hub::imp::Viewer::join(fps, bitrate, asks_codec, asks_colour);
  if (!v) throw mavu_base::Error("no picture could be started");
  return std::make_unique<HubViewing>(std::move(v));
}

void serve_files(StreamPair pair, std::shared_ptr<HostEnv> env, std::uint64_t session, bool view_only) {
  // Each file stream gets a task of its own, so a long transfer does not stop the session loop.
  // `view_only` is the value from when the stream came in.
  rt::spawn(files::handle_stream(std::move(pair.first), std::move(pair.second), std::move(env), session, view_only));
}

// Returns whether the session was interrupted rather than ended on purpose, and throws the join's
// error when no picture could be started. parts.join must be set; start_input, clipboard,
// serve_stream, wifi and the other tested parts may be missing. The order of the start matters:
// the pumps come first, the hub before the reader and writer, and the clean-up at the end relies
// on who holds which queue sender.
rt::awaitable<bool> run(std::shared_ptr<Link> link, std::unique_ptr<FrameIn> in, std::unique_ptr<FrameOut> out_stream,
                        std::shared_ptr<HostEnv> env, SessionOptions opt, std::uint32_t v, RunParts parts) {
  auto clock = parts.clock ? parts.clock : rt::current_clock();
  const auto started = clock->now();
  // Blocked sends are counted process-wide: this session logs the growth.
  auto send_blocked = parts.send_blocked ? parts.send_blocked : mavu_net::mux::SendBlockedCounter::process();
  const std::uint64_t blocked_at_start = send_blocked->count();
  MAVU_INFO(kLog, "session protocol", {{"peer_version", v}});
  // First of all, so that a disconnect or restart during the start is seen.
  auto pumps = std::make_unique<Pumps>(link, env, opt.end);
  // 2-4. The cap, the remembered estimate of this path, the first bitrate.
  const std::uint32_t cap = session_cap(opt.max_bitrate);
  pathmem::Memory& paths = parts.paths ? *parts.paths : pathmem::Memory::process();
  const auto path_key = link->path_key();
  std::optional<PriorEstimate> prior;
  // A given `prior` function replaces the path memory altogether, even when it returns nothing.
  // The memory is asked only if the link has a path key.
  if (parts.prior) {
    prior = parts.prior();
  } else if (path_key) {
    if (auto est = paths.get(path_key->key, path_key->ip)) prior = PriorEstimate{est->carried, est->limited};
  }
  const auto rtt = link->rtt();
  // The same figure goes to the hub and to the rate controller in step 16, so both begin at one
  // rate.
  const std::uint32_t start = start_bitrate(cap, rtt, prior);
  MAVU_INFO(kLog, "start bitrate",
            {{"start_kbps", start / 1000},
             {"prior", prior ? std::to_string(prior->carried) + (prior->limited ? " limited" : "") : std::string("none")},
             {"rtt_ms", static_cast<std::uint64_t>(rtt.count() / 1000)}});

  // 5. The hub: without pictures the controller is told why, directly.
  std::unique_ptr<Viewing> viewer;
  std::optional<Text> failed;
  std::exception_ptr join_error;
  try {
    // The codec is asked for from peer version 4, the colour from version 5: a version 4 peer
    // gives true and false here.
    viewer = parts.join(opt.fps, start, v >= 4, v >= 5);
  } catch (const mavu_base::Error& e) {
    failed = start_failure(e);
    // Kept for later because a coroutine may not await inside a catch handler, and the closing
    // text has to be written before the error is thrown on.
    join_error = std::current_exception();
  }
  if (failed) {
    bool written = true;
    try {
      ps::Close c{txt::render(*failed, txt::Lang::English)};
      Bytes frame = mavu_proto::encode_with(SessionMsg{c}, *failed);
      co_await out_stream->write(frame);
    } catch (const std::exception&) {
      written = false;
    }
    // Waiting makes sense only for a frame that was written. The wait for the acknowledgement
    // lasts at most 2 seconds, and running out of time or an error there still leads to the
    // rethrow below.
    if (written) {
      out_stream->finish();
      // The close should reach the controller before the connection goes.
      try {
        auto acked = out_stream->acknowledged();
        (void)co_await rt::timeout(clock, std::chrono::seconds(2), std::move(acked));
      } catch (const rt::TimedOut&) {
      } catch (const mavu_base::Error&) {
      }
      co_await rt::sleep(clock, std::chrono::milliseconds(200));
    }
    std::rethrow_exception(join_error);
  }
  MAVU_INFO(kLog, "picture subscribed", {{"viewer", viewer->id()}, {"others", viewer->others()}});

  // 6. The input thread and its notices.
  auto [input_tx, input_rx] = rt::mpsc::unbounded_channel<InputMsg>();
  // A channel of its own for the input thread's notices, since the session's queue is only made in
  // step 8; forward_notices joins the two in step 13.
  auto [input_out, notices_rx] = Out::channel();
  std::unique_ptr<InputThread> input_thread;
  if (parts.start_input) input_thread = parts.start_input(std::move(input_rx), input_out);
  { auto own = std::move(input_out); }  // the thread holds the only sender
  InputFeed feed(std::move(input_tx));

  // 7-8. Reader and writer, before the first message.
  auto [ctl_tx, ctl_rx] = rt::mpsc::unbounded_channel<Stamped>();
  // The reader owns the only sender of ctl_rx, so its end shows in the loop as an empty controller
  // message and ends the session.
  rt::JoinHandle<void> reader = rt::spawn(read_control(std::move(in), std::move(ctl_tx)));
  auto [out, out_rx] = Out::channel();
  rt::JoinHandle<bool> writer = rt::spawn(write_control(std::move(out_stream), std::move(out_rx)));

  // 9. View-only.
  const bool forced = forced_view_only(parts.env);
  const bool view_only = opt.view_only || forced;
  if (view_only) MAVU_INFO(kLog, "view only: remote input is ignored");
  // Shared and atomic because the clipboard callback and the copied-files task read it outside the
  // session loop. Dispatch gets the same object next to its plain view_only, and the two must
  // agree.
  auto shared_view = std::make_shared<std::atomic<bool>>(view_only);

  // 10. The clipboard in both directions; local copies are offered only
  // while allowed and controlling.
  std::optional<mavu_core::clipboard::ClipboardSync> clipboard;
  auto clip_out = std::make_shared<OutSlot>();
  clip_out->out = out;
  if (parts.clipboard) {
    // The callback holds the slot and not the queue itself, so the clean-up can cut it off from
    // the writer even if a copy is just being handled.
    clipboard.emplace(parts.clipboard([env, shared_view, out = clip_out, items = parts.copied_items](mavu_core::clipboard::Clip clip) {
      // Read anew for each copy, so switching the clipboard or file browsing off takes effect with
      // the next one.
      const auto f = env->features();
      if (!f.clipboard || shared_view->load()) return;
      if (const auto* t = clip.text()) {
        // Empty texts and those over kMaxText are passed over without a message to either side.
        if (t->text.empty() || t->text.size() > mavu_core::clipboard::kMaxText) return;
        out->send(SessionMsg{ps::ClipboardText{t->text}});
      } else if (const auto* fl = clip.files(); fl && f.file_browse) {
        CopiedFiles copied;
        for (const auto& p : fl->paths) copied.push_back(p.string());
        // Without an `items` function the list stays empty and nothing is offered.
        auto entries = items ? items(copied) : std::vector<mavu_proto::RemoteEntry>{};
        MAVU_INFO(kLog, "clipboard: files copied on this computer",
                  {{"copied", copied.size()}, {"offered", entries.size()}});
        if (!entries.empty()) out->send(SessionMsg{ps::CopiedFiles{std::move(entries)}});
      }
    }));
  }

  // 11. Opening messages; the virtual-display state follows at 15.
  Opening opening;
  opening.enhancement_state = enhancements(false, parts.root);
  opening.device_name = env->device_name();
  opening.vd_supported = virtual_supported();
  opening.vd_count = static_cast<std::uint8_t>(virtual_count());
  auto first = opening_messages(v, opening);
  std::optional<OutItem> vd_state;
  // The virtual display state is looked for only in last place. It is taken off the list and sent
  // once `virtuals` exists, so that the controller does not hear of it earlier.
  if (!first.empty() && std::holds_alternative<ps::VirtualDisplayState>(first.back().first)) {
    vd_state = std::move(first.back());
    first.pop_back();
  }
  for (auto& m : first) out.send_tail(std::move(m.first), std::move(m.second));

  // 12. Copied files; 13. the relay of the input thread's notices.
  AbortOnDrop copied;
  if (auto rx = env->copied_files())
    copied = AbortOnDrop(rt::spawn(offer_copied_files(std::move(*rx), env, shared_view, out, v, parts.copied_items)));
  // This task holds a queue sender and is not aborted in the clean-up, so the input thread, whose
  // notices it relays, is joined before the writer is waited for.
  rt::spawn(forward_notices(std::move(notices_rx), out));

  // 14. The agent's view of the session, local switches, approval answers.
  env->view_changed(opt.session_id, view_only);
  auto view = env->view_switch();
  auto [answers_tx, answers_rx] = rt::mpsc::unbounded_channel<bool>();

  // 15. Virtual displays.
  auto virtuals = std::make_unique<MacVirtual>(opt.session_id);
  if (vd_state) out.send_tail(std::move(vd_state->first), std::move(vd_state->second));

  // 16. The rate controller.
  mavu_core::ratectl::RateController rc(start, 300'000, cap, clock->now());
  // What the remembered path says about being limited is carried over, so that the controller does
  // not have to find it out again.
  if (prior) rc.limited = prior->limited;

  // 17. Ticks and the picture delivery.
  Interval pace(clock, std::chrono::milliseconds(2), Interval::Missed::Skip);
  Interval rate(clock, std::chrono::milliseconds(100), Interval::Missed::Skip);
  // Stats ticks missed in a stall are made up for, while pace and rate ticks are skipped.
  Interval stats(clock, std::chrono::seconds(1), Interval::Missed::CatchUp);
  // The difference logged at the end is taken in unsigned 32-bit numbers, so it holds across a
  // wrap: from 4294967290 at the start to 4 at the end gives 10.
  const std::uint32_t too_large_at_start = TOO_LARGE.load();

  auto conn = link->delivery();
  // From here on `conn` is never null, which Delivery and the final conn->stats() rely on.
  if (!conn) conn = std::make_shared<NoDatagrams>();
  Delivery del(conn, out, *viewer, rc, cap, opt.fps, v, clock->now());
  // 18.
  del.started = started;
  del.send_blocked = send_blocked;
  del.blocked_at_start = blocked_at_start;
  // Only the exact value "1" switches the stage log on.
  del.stage_log = parts.env.get("MAVU_STAGE_LOG") == std::string("1");
  // Refers to `feed` in this frame. Dispatch gets a copy of the function below, and both are
  // cleared before the feed is closed.
  del.to_input = [&feed](InputMsg m) { feed.send(std::move(m)); };

  // What the controller's messages reach.
  Dispatch dispatch(out, del, *viewer, rc, env, clock);
  dispatch.session_id = opt.session_id;
  dispatch.peer_name = opt.peer_name;
  dispatch.peer_device_id = opt.peer_device_id;
  dispatch.same_account = opt.same_account;
  dispatch.peer_version = v;
  dispatch.forced = forced;
  dispatch.stage_log = del.stage_log;
  dispatch.root = parts.root;
  dispatch.view_only = view_only;
  dispatch.shared_view = shared_view;
  // A copy: run keeps its own sender, so the answers channel stays open for the whole loop.
  dispatch.answers = answers_tx;
  dispatch.to_input = del.to_input;
  dispatch.audio = parts.audio;
  // Points into the optional above, so it is set to null before the clipboard is destroyed.
  dispatch.clipboard = clipboard ? &*clipboard : nullptr;
  dispatch.staged_paths = parts.staged_paths;
  if (parts.wifi) dispatch.wifi = mavu_core::wifi::Steady(*parts.wifi);
  // Noted as already told only for peers from kEnhancementsSince on; for older ones the field
  // keeps its default.
  if (v >= ps::kEnhancementsSince) dispatch.helper_sent = opening.enhancement_state;
  dispatch.vd_supported = opening.vd_supported;
  dispatch.vd_count = opening.vd_count;
  // The hooks refer to `dispatch`, which was itself built with `del`, so each reaches the other
  // and both have to stay in place while the loop runs.
  del.hooks.released = [&dispatch] { dispatch.released(); };
  del.hooks.beside_stats = [&dispatch] { dispatch.stats_tick(); };
  del.hooks.helper_state = [&dispatch] { dispatch.helper_tick(); };
  // Bulk pacing needs the QUIC connection itself, so on a link without one the hook stays unset,
  // and the clean-up then has nothing to forget.
  if (auto quic = link->connection()) {
    del.hooks.bulk = [quic = *quic, &rc, id = opt.session_id](std::uint32_t sent) { bulk::tick(id, quic, rc, sent); };
  }

  // These are plain pointers to locals of this coroutine; none of them may be moved or reset
  // before the loop has ended.
  Sources src{&viewer->events(), &ctl_rx, &pace, &rate, &stats, &answers_rx, &view, pumps.get(), opt.end};

  std::optional<Ending> ending;
  // A close sent by the application counts as meant and gives false; any other loss of the link
  // counts as an interruption.
  auto closed_by = [](const LinkClosed& c) { return Ending{"connection closed: " + c.debug, !c.application}; };
  while (!ending) {
    // Events are handled one after another in this coroutine, so two handlers never work on `del`,
    // `dispatch` and `rc` at once. Whether a pace tick is wanted is asked anew each round, as the
    // last event may have changed it.
    SessionEvent e = co_await next_event(src, del.wants_pace());
    std::visit(
        [&](auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, ev::Hub>) {
            if (!x.event) {
              // The return below leaves only the visitor; the loop stops because `ending` is set.
              ending = kPipelineStopped;
              return;
            }
            auto& value = x.event->value;
            if (auto* p = std::get_if<hub::imp::Event::Picture>(&value)) {
              if (p->frame && !del.picture(*p->frame, clock->now(), wall_micros()))
                ending = kConnectionLost;
            } else if (auto* m = std::get_if<hub::imp::Event::Media>(&value)) {
              if (const auto* end = std::get_if<mavu_media::event::Ended>(&m->event)) {
                // No picture comes again: the controller hears so at once.
                out.close(Text("host-no-video"));
                ending = Ending{"capture ended: " + end->error, false};
                return;
              }
              del.media(m->event);
            } else if (auto* q = std::get_if<hub::imp::Event::Settings>(&value)) {
              del.settings(q->quality);
            }
          } else if constexpr (std::is_same_v<T, ev::Controller>) {
            if (!x.msg) {
              ending = kControlStreamEnded;
              return;
            }
            // An empty result keeps the session going, and an Ending from the message ends it.
            ending = dispatch.message(x.msg->first, x.msg->second);
          } else if constexpr (std::is_same_v<T, ev::LocalAnswer>) {
            dispatch.answer(x.allow);
          } else if constexpr (std::is_same_v<T, ev::LocalSwitch>) {
            if (src.view) dispatch.local_switch(src.view->borrow());
          } else if constexpr (std::is_same_v<T, ev::Datagram>) {
            if (auto* c = std::get_if<LinkClosed>(&x.item)) {
              ending = closed_by(*c);
            } else if (!del.datagram(std::get<Bytes>(x.item), clock->now())) {
              ending = kConnectionLost;
            }
          } else if constexpr (std::is_same_v<T, ev::PaceTick>) {
            if (!del.pace_tick(clock->now())) ending = kConnectionLost;
          } else if constexpr (std::is_same_v<T, ev::RateTick>) {
            del.rate_tick(clock->now());
          } else if constexpr (std::is_same_v<T, ev::StatsTick>) {
            // A false result here means that no video came, unlike the picture, datagram and pace
            // calls, where it means a lost connection.
            if (!del.stats_tick(clock->now())) ending = kNoVideo;
          } else if constexpr (std::is_same_v<T, ev::IncomingStream>) {
            if (auto* c = std::get_if<LinkClosed>(&x.item)) {
              ending = closed_by(*c);
            } else if (parts.serve_stream) {
              // Uses dispatch.view_only, not the option from the start, so that a switch made
              // during the session counts. Without serve_stream the pair is dropped.
              parts.serve_stream(std::move(std::get<StreamPair>(x.item)), env, opt.session_id, dispatch.view_only);
            }
          } else if constexpr (std::is_same_v<T, ev::Restart>) {
            out.send(SessionMsg{ps::Restarting{ps::kRestartingValue}});
            ending = kRestarting;
          } else if constexpr (std::is_same_v<T, ev::EndRequested>) {
            // The reason is only queued here; the writer sends it during the clean-up, before the
            // link is closed.
            out.close(x.reason);
            ending = kEndedByHost;
          } else if constexpr (std::is_same_v<T, ev::Disconnect>) {
            out.close(Text("host-ended"));
            ending = kDisconnectedByUser;
          } else if constexpr (std::is_same_v<T, ev::ConnectionLost>) {
            ending = closed_by(x.why);
          }
        },
        e);
  }

  // Clean-up, in order.
  // 1.
  const auto final_stats = conn->stats();
  // 2. A session this short says nothing reliable about the path.
  const auto now = clock->now();
  // The estimate is stored under the key and address that the next session on this path looks up
  // as its prior.
  if (path_key && now - started > std::chrono::seconds(3)) {
    const auto est = rc.path_estimate(now);
    MAVU_INFO(kLog, "path estimate",
              {{"est", std::to_string(est.carried) + (est.limited ? " limited" : "")}});
    paths.put(path_key->key, path_key->ip, est);
  }
  // 3.
  MAVU_INFO(kLog, "sending",
            {{"pictures", del.gate.samples.size()},
             {"left_ms", spread_ms(del.gate.samples)},
             {"late_ms", spread_ms(del.late_us)},
             {"pace_ms", spread_ms(del.pace_us)},
             {"n_gated", del.gate.holds},
             {"gated_ms", static_cast<std::uint64_t>(
                              std::chrono::duration_cast<std::chrono::milliseconds>(del.gate.held_total).count())},
             {"n_bunched", del.n_bunched},
             {"pace_gap_ms", static_cast<std::uint64_t>(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(del.pace_gap).count())},
             {"blocked", del.blocked()}});
  // 4.
  MAVU_INFO(kLog, "session ended: " + ending->reason,
            {{"n_cuts", del.n_cuts},
             {"too_large", static_cast<std::uint32_t>(TOO_LARGE.load() - too_large_at_start)},
             {"n_flushes", del.n_flushes},
             {"n_nacks", del.n_nacks},
             {"n_resent", del.n_resent},
             {"lost_packets", final_stats.packets_lost},
             {"dropped_input", dispatch.dropped_input + feed.dropped()}});
  // 5-6.
  viewer.reset();
  // The viewer is gone now, and both `del` and `dispatch` were built with it, so nothing that
  // reaches it may be called on them any more.
  dispatch.to_input = nullptr;
  del.to_input = nullptr;
  // Closed before the join: the thread waits in recv and looks at its stop flag only once that
  // returns. Left open, an idle thread would use up the join limit and then be detached.
  feed.close();
  if (input_thread) input_thread->join();
  // 7. The copied-files task and the clipboard thread hold queue senders:
  // stopped first so that the writer can drain and finish within its
  // allowance.
  copied = AbortOnDrop();
  dispatch.clipboard = nullptr;
  clipboard.reset();
  clip_out->clear();
  // Together with the move of `out` below this gives up the session's own senders; the writer
  // finishes only when its queue has no sender left.
  del.release_out();
  dispatch.release_out();
  { auto gone = std::move(out); }
  try {
    // Gives queued messages, a closing text among them, up to 500 ms to go out. A timeout or a
    // writer error does not stop the rest of the clean-up.
    auto waiting = join_writer(std::move(writer));
    (void)co_await rt::timeout(clock, std::chrono::milliseconds(500), std::move(waiting));
  } catch (const rt::TimedOut&) {
  } catch (const mavu_base::Error&) {
  }
  // 8-9.
  reader.abort();
  // Must come after the wait for the writer, since closing the link would cut off what is still
  // queued.
  link->close(0, "bye");
  if (del.hooks.bulk) bulk::forget(opt.session_id);
  // 10.
  virtuals.reset();
  dispatch.listener.reset();
  dispatch.wifi.set(false);
  pumps.reset();
  // The loop is left only with `ending` set, so it holds a value here.
  co_return ending->interrupted;
}

}  // namespace mavu_host::session

// Ends the region begun before the includes; it stands after the last namespace so that the
// coroutines of the whole file lie within it.
MAVU_GCC_IGNORE_END
