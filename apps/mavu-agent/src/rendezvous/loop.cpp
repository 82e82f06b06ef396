// The rendezvous loop: one signed-in stay at the signalling server per
// cycle, a jittered, growing wait between cycles.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <unistd.h>

#include "mavu_agent/account.hpp"
#include "mavu_agent/connlog.hpp"
#include "mavu_agent/rendezvous.hpp"
#include "mavu_agent/update.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_core/text.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/turn.hpp"
#include "mavu_proto/device_id.hpp"

namespace mavu_agent {

namespace {

// Each pass of rendezvous_loop reads the configuration, signs in and then handles one event at a
// time until something ends the stay, after which it backs off and starts again. The shared
// state's configuration is guarded by config_mu and copied out before use, while the status is
// changed through update. Tasks started for a stay (the NAT probe, the keepalive, a re-gathering)
// are held by guards and stopped before the connection is released. The candidate list, the wait
// and the refusal flag outlive a stay, so the next pass can build on them.
constexpr std::string_view kTarget = "mavu_agent";
using mavu_proto::text::Lang;
using mavu_proto::text::Text;

std::string chain(const mavu_base::Error& e) { return e.to_string(); }

// The part of the wall clock below a second, used to vary the back-off: 12.345 s after the epoch
// gives 345000000. A time before the epoch gives 0, as the remainder would be negative and turn
// into a huge unsigned number.
uint64_t subsec_nanos(const mavu_base::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000);
}

// The configured server comes before the default one. An empty result means that no usable address
// came out of it, which the loop shows as a missing server.
std::optional<std::string> url_of(const config::Config& cfg, const RendezvousOptions& o) {
  return mavu_proto::signal_url(cfg.server ? std::string_view(*cfg.server) : std::string_view(o.default_server));
}

// Reloads agent.json into the state and shows what the status takes from it.
void reload_settings(state::AgentState& st, const RendezvousOptions& o) {
  config::Config cfg = config::Config::load(o.env);
  // The name, the password flag and the features are taken from the configuration before it is
  // moved into the state below.
  const std::string name = config::device_name(cfg);
  const bool fixed = cfg.fixed_secret().has_value();
  mavu_proto::ipc::Features f;
  // A setting that is absent from the file counts as on.
  f.file_transfer = cfg.file_transfer.value_or(true);
  f.file_browse = cfg.file_browse.value_or(true);
  f.audio = cfg.audio.value_or(true);
  f.clipboard = cfg.clipboard.value_or(true);
  {
    std::lock_guard lk(st.config_mu);
    st.config = std::move(cfg);
  }
  st.update([&](state::StatusInfo& s) {
    s.device_name = name;
    s.has_fixed_password = fixed;
    s.features = f;
  });
}

// Reads the file afresh for the automatic-update setting instead of using the copy in the state.
// Without automatic updates a check is started in place of the update run.
void start_update_task(const std::shared_ptr<state::AgentState>& st, const RendezvousOptions& o) {
  const bool automatic = config::Config::load(o.env).auto_update_on();
  if (o.update_task) {
    rt::spawn(o.update_task(st, automatic));
  } else if (automatic) {
    rt::spawn(update::run(st, false));
  } else {
    rt::spawn(update::check(st));
  }
}

void start_verify(const std::shared_ptr<state::AgentState>& st, const RendezvousOptions& o) {
  if (o.verify_binding)
    rt::spawn(o.verify_binding(st));
  else
    rt::spawn(account::verify_binding(st));
}

// Runs beside the event loop, so a slow gathering does not hold up incoming requests. The options
// are taken by value because gather keeps a reference to them across its waits, and this
// coroutine's frame outlives those. A timeout is sent too, as an empty list.
rt::awaitable<void> regather_task(std::shared_ptr<mavu_net::node::Node> node, std::vector<std::string> stun,
                                  RendezvousOptions o, rt::oneshot::Sender<std::optional<Candidates>> tx) {
  auto gathering = gather(std::move(node), std::move(stun), o);
  std::optional<Candidates> list = co_await std::move(gathering);
  (void)tx.send(std::move(list));  // the loop may have left the cycle
}

// Rounds down and turns a negative span into 0: 59.9 s gives 59, which the reuse test in the loop
// relies on.
int64_t whole_secs(std::chrono::steady_clock::duration d) {
  if (d.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// Overwrites the published address even when the list has none, so that upgrades do not go on
// using an old one.
void publish_srflx(const Candidates& list) {
  auto srflx = first_srflx_v4(list);
  set_host_net([&](HostNet& h) { h.srflx = srflx; });
}

}  // namespace

rt::awaitable<void> rendezvous_loop(std::shared_ptr<state::AgentState> st, std::shared_ptr<mavu_net::node::Node> node,
                                    PendingMap pending, RendezvousOptions o) {
  auto clock = o.clock ? o.clock : st->clock();
  // Written back into the options, so that gather and rescue, which read the clock from there, run
  // on the same one as the loop.
  o.clock = clock;
  // Part of the back-off seed, so that agents started at the same moment do not all retry
  // together. Zero in the options means the real process id.
  const uint32_t pid = o.pid ? o.pid : static_cast<uint32_t>(::getpid());
  const auto signal_settings =
      o.signal ? *o.signal : mavu_net::signal::SignalSettings::process();
  // Without a port mapper a private Notify takes its place, so the event wait always has something
  // valid to point to.
  auto mapping = o.portmap.changed ? o.portmap.changed : std::make_shared<rt::Notify>();
  auto hosting = st->hosting_changed.subscribe();

  // The base of the wait in milliseconds. It carries over from one pass to the next and goes back
  // to one second after a long stay or while hosting is off.
  Millis base{1000};
  uint32_t attempt = 0;
  // The last stay's candidates with the time that stay ended, so a quick reconnect can skip
  // gathering.
  std::optional<std::pair<Candidates, Instant>> previous;
  // Stays set across further failures until a sign-in succeeds, so a lasting refusal starts the
  // update task once and not on each try.
  bool update_refused = false;

  for (;;) {
    // Tested at the top of each pass, so that after an update's restart has begun a lost
    // connection does not lead to another sign-in.
    if (update::RESTARTING.load()) co_return;

    config::Config cfg;
    {
      std::lock_guard lk(st->config_mu);
      cfg = st->config;
    }
    if (!cfg.hosting_on()) {
      st->update([](state::StatusInfo& s) {
        s.online = false;
        s.last_error.reset();
        s.offline_why.reset();
      });
      // With hosting off nobody may connect, so requests that were already answered are forgotten
      // as well.
      pending->clear();
      // Wakes at once when hosting changes, and after 5 s in any case. The back-off then starts
      // afresh, so turning hosting on does not have to sit out an old wait.
      auto waiting = rt::select(rt::on::changed(hosting), rt::on::sleep(clock, std::chrono::seconds(5)));
      co_await std::move(waiting);
      base = Millis(1000);
      attempt = 0;
      continue;
    }
    const std::optional<std::string> url = url_of(cfg, o);
    if (!url) {
      const std::string text = mavu_proto::text::render(Text("agent-no-server"), Lang::Ui);
      st->update([&](state::StatusInfo& s) {
        s.online = false;
        s.last_error = text;
        s.offline_why = "server";
      });
      co_await rt::sleep(clock, std::chrono::seconds(5));
      // The file is read again here because the regular server check runs only during a stay;
      // without this, an address entered later would not be noticed.
      reload_settings(*st, o);
      continue;
    }

    const std::string name = config::device_name(cfg);
    Candidates local = node->local_candidates();
    // Counts the tries since the last successful sign-in, which sets it to 0. The first try after
    // a lost stay is thus 1 again and logs no reconnecting line.
    ++attempt;
    if (attempt > 1) MAVU_INFO(kTarget, "rendezvous: reconnecting", {{"attempt", attempt}});
    // Adds the host's public key in hex as parameter k, joined with "?" or, if the address already
    // has a query part, with "&".
    const std::string signin = *url + (url->find('?') == std::string::npos ? "?" : "&") + "k=" +
                               state::hex32(st->identity->public_key());

    std::optional<mavu_net::signal::Signal::Connected> conn;
    // The error is carried out of the handlers because the steps after a failure include waits,
    // which C++ does not allow in a catch block. From here on either this or the connection is
    // set.
    std::optional<mavu_base::Error> failure;
    try {
      mavu_net::signal::Hello hello{name, local, mavu_proto::Platform::MacOs};
      auto connecting =
          mavu_net::signal::Signal::connect_with(signin, std::move(hello), st->identity->secret(), o.timings,
                                                 signal_settings);
      conn.emplace(co_await std::move(connecting));
    } catch (const mavu_base::Error& e) {
      failure = e;
    } catch (const std::exception& e) {
      failure = mavu_base::Error(e.what());
    }

    if (failure) {
      // A refusal for being too old is told apart from an ordinary failure, as trying again soon
      // cannot help: the status asks for an update and the base goes up to an hour.
      if (const auto* refused = mavu_net::signal::Refused::update_required_in(*failure)) {
        MAVU_ERROR(kTarget, "the signalling server no longer accepts this version: update required",
                   {{"version", mavu_net::signal::app_version()},
                    {"min", refused->min_version.value_or("")},
                    {"url", refused->update_url.value_or("")}});
        const std::string text = mavu_proto::text::render(refused->text, Lang::Ui);
        st->update([&](state::StatusInfo& s) {
          s.online = false;
          s.last_error = text;
          s.offline_why = "update";
        });
        if (!update_refused) start_update_task(st, o);
        update_refused = true;
        // 3600000 ms is one hour. The flag goes along to next_base after the wait, so that it can
        // tell this wait from the ordinary growing one.
        base = Millis(3'600'000);
      } else {
        MAVU_WARN(kTarget, "rendezvous connect failed: " + chain(*failure), {{"attempt", attempt}});
        const std::string text = mavu_proto::text::render(
            Text("agent-cannot-reach-server").with("error", mavu_core::text::error_text(*failure)), Lang::Ui);
        const std::string why = st->offline_verdict();
        st->update([&](state::StatusInfo& s) {
          s.online = false;
          s.last_error = text;
          s.offline_why = why;
        });
      }
    } else {
      // ---- online
      const Instant online_since = clock->now();
      const std::string device_id = mavu_proto::format_device_id(conn->welcome.device_id);
      MAVU_INFO(kTarget, "online",
                {{"device_id", device_id}, {"observed_ip", conn->welcome.observed_ip}, {"attempt", attempt}});
      attempt = 0;
      update_refused = false;
      st->update([&](state::StatusInfo& s) {
        s.online = true;
        s.device_id = device_id;
        s.server = *url;
        s.last_error.reset();
        s.offline_why.reset();
      });
      start_verify(st, o);

      Cycle cycle;
      cycle.state = st;
      cycle.node = node;
      cycle.pending = pending;
      // Points to this coroutine's own parameter, which outlives the cycle but not necessarily a
      // detached task; rescue makes its own copy for that reason.
      cycle.options = &o;
      cycle.clock = clock;
      cycle.signal = conn->signal;
      cycle.stun = o.turn ? mavu_net::turn::stun_or_default(conn->welcome.stun, *o.turn)
                          : mavu_net::turn::stun_or_default(conn->welcome.stun);
      // Answers go out confirmed, so that a link lost before the server saw
      // one sends it again on the next link.
      cycle.send = [sig = conn->signal](mavu_proto::ClientMsg m) {
        if (std::holds_alternative<mavu_proto::client_msg::Answer>(m))
          sig.send_confirmed(std::move(m));
        else
          sig.send(std::move(m));
      };

      // Empty while no re-gathering has been started in this stay. The event wait looks at it
      // through the pointer in src.
      std::optional<Regathering> running;
      const Candidates current_local = node->local_candidates();
      // The age counts from the end of the last stay, in whole seconds: 59.9 s gives 59 and reuses
      // the list, 60 s gathers anew. The list also has to fit the local addresses of now, since
      // the network may have changed in between.
      const bool reuse = previous && whole_secs(clock->now() - previous->second) <= 59 &&
                         still_good(previous->first, current_local);
      if (reuse) {
        // The earlier list unchanged; the re-gather tick refreshes it 60 s on.
        cycle.candidates = previous->first;
      } else {
        auto gathering = gather(node, cycle.stun, o);
        std::optional<Candidates> got = co_await std::move(gathering);
        // After a timeout the stay goes on with the local addresses alone, which still serve
        // controllers that can reach them directly.
        cycle.candidates = got ? std::move(*got) : node->local_candidates();
      }
      MAVU_INFO(kTarget, "candidates gathered", {{"candidates", cycle.candidates.size()}});
      const auto srflx = first_srflx_v4(cycle.candidates);
      // Published for host_upgrade, which runs outside the cycle. The NAT verdict is left as it
      // is, since nat_probe sets that part.
      set_host_net([&](HostNet& h) {
        h.stun = cycle.stun;
        h.srflx = srflx;
      });
      // The greeting at sign-in named the local addresses only; this gives the server the full
      // list.
      cycle.send(mavu_proto::client_msg::UpdateCandidates{cycle.candidates});

      // Writes its verdict through the cycle's shared mutex and value, where handle_incoming reads
      // it. Requests arriving before the first verdict are answered with an unknown one.
      rt::TaskGuard probe(rt::spawn(nat_probe(node, cycle.stun, cycle.nat_mu, cycle.nat, o.probe_limit, o.probe_every)));
      rt::TaskGuard keepalive;
      if (o.keepalive) keepalive = rt::TaskGuard(rt::spawn(mavu_net::turn::nat_keepalive(cycle.stun, node)));

      Interval regather(clock, std::chrono::seconds(60));
      Interval server_check(clock, std::chrono::seconds(5));
      // Plain pointers into this frame, so the sources have to stay in place until the event loop
      // has ended; conn and running are reset after it.
      EventSources src{&conn->messages, &st->sign_off, &hosting, &server_check, mapping.get(), &regather, &running};

      using K = RendezvousEvent::Kind;
      bool ending = false;
      while (!ending) {
        // One event is handled to its end before the next is taken. A request awaited in
        // handle_incoming therefore delays the others but never overlaps with them, and the
        // cycle's candidates need no lock.
        RendezvousEvent ev = co_await wait_event(src);
        switch (ev.kind) {
          case K::Server: {
            auto& m = *ev.msg;
            if (auto* in = std::get_if<mavu_proto::server_msg::Incoming>(&m)) {
              co_await handle_incoming(cycle, std::move(*in));
            } else if (auto* tr = std::get_if<mavu_proto::server_msg::Trickle>(&m)) {
              handle_trickle(cycle, *tr);
            } else if (auto* nu = std::get_if<mavu_proto::server_msg::Nudge>(&m)) {
              MAVU_INFO(kTarget, "nudged: checking connections with the account",
                        {{"from", mavu_proto::format_device_id(nu->from)}});
              if (o.nudge) {
                o.nudge();
              } else {
                auto log = connlog::log();
                // The flag is set before the wake-up, so that the woken task finds it.
                log->nudged.store(true);
                log->wake.notify_one();
              }
            } else if (auto* ch = std::get_if<mavu_proto::server_msg::Changed>(&m)) {
              // Other kinds of change are ignored here.
              if (ch->what == "requests") start_verify(st, o);
            }
            break;
          }
          case K::QueueClosed:
            ending = true;
            break;
          // Comes from stop_now, which lingers briefly after the notice so that the leaving can
          // take place before the process exits.
          case K::SignOff:
            MAVU_INFO(kTarget, "stopping: leaving the signalling server");
            ending = true;
            break;
          case K::HostingChanged: {
            bool on = true;
            {
              std::lock_guard lk(st->config_mu);
              // The notice says that something changed, not what, so the setting itself is read; a
              // change that leaves hosting on does not end the stay.
              on = st->config.hosting_on();
            }
            if (!on) {
              MAVU_INFO(kTarget, "hosting turned off, going offline");
              ending = true;
            }
            break;
          }
          case K::ServerCheck: {
            config::Config loaded = config::Config::load(o.env);
            const auto now_url = url_of(loaded, o);
            // Compares the resulting addresses, not the raw settings, so writing out the default
            // server in the file causes no reconnect. An unchanged address leaves the state's
            // configuration as it is.
            if (now_url && *now_url == *url) break;
            MAVU_INFO(kTarget, "server setting changed, reconnecting", {{"server", now_url.value_or("none")}});
            {
              std::lock_guard lk(st->config_mu);
              // Stored before the stay ends, because the next pass takes the server from the state
              // and not from the file.
              st->config = std::move(loaded);
            }
            ending = true;
            break;
          }
          case K::MappingChanged: {
            const auto mapped = o.portmap.public_addr ? o.portmap.public_addr() : std::nullopt;
            MAVU_INFO(kTarget, "router port mapping changed", {{"mapped", mapped ? mapped->to_string() : "none"}});
            // Brings the regular tick forward instead of gathering here, so both causes take the
            // same path through the Regather event.
            regather.fire_now();
            break;
          }
          case K::Regather: {
            auto [tx, rx] = rt::oneshot::channel<std::optional<Candidates>>();
            // The task gets the sending end and the receiver is kept beside its guard. Should an
            // earlier re-gathering still be held, emplace destroys it, guard included.
            running.emplace(Regathering{rt::TaskGuard(rt::spawn(regather_task(node, cycle.stun, o, std::move(tx)))),
                                        std::move(rx)});
            break;
          }
          case K::Gathered:
            // An empty result, as after a timeout, keeps the current list, and an equal one is not
            // sent again. The list is moved from last, after it has been published and copied into
            // the message.
            if (ev.gathered && !same_candidates(*ev.gathered, cycle.candidates)) {
              publish_srflx(*ev.gathered);
              cycle.send(mavu_proto::client_msg::UpdateCandidates{*ev.gathered});
              cycle.candidates = std::move(*ev.gathered);
            }
            break;
        }
      }

      // ---- cycle end
      previous = std::make_pair(cycle.candidates, clock->now());
      const auto lasted = clock->now() - online_since;
      MAVU_WARN(kTarget, "rendezvous connection lost",
                {{"reason", conn->signal.close_reason().value_or("left by us")}, {"after_s", whole_secs(lasted)}});
      st->update([](state::StatusInfo& s) { s.online = false; });
      // Entries are swept and not cleared as with hosting off: a controller already answered may
      // still connect directly without the signalling server.
      pending->sweep();
      // A stay of up to 60 s leaves the base as it had grown, so a server that accepts and soon
      // drops the agent is not asked again at the shortest wait each time.
      if (lasted > std::chrono::seconds(60)) base = Millis(1000);
      // The tasks that use the cycle stop first, then its signal handle goes and the connection
      // last, before the back-off begins.
      running.reset();
      probe.abort();
      keepalive.abort();
      cycle.signal.reset();
      conn.reset();
    }

    // ---- back-off
    const Millis wait = backoff_delay(base, backoff_seed(pid, subsec_nanos(*clock)));
    MAVU_INFO(kTarget, "rendezvous: next try", {{"wait_ms", static_cast<int64_t>(wait.count())}, {"attempt", attempt}});
    // Ends early when hosting changes or a reconnect is asked for. The reason for waking goes into
    // the next base, so an early wake can be treated differently from a wait that ran its full
    // time.
    const BackoffWake wake = co_await wait_backoff(clock, wait, hosting, st->reconnect);
    base = next_base(base, wake, update_refused);
  }
}

}  // namespace mavu_agent

MAVU_GCC_IGNORE_END
