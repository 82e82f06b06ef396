// mavu-demo: the whole road on one machine. Starts the fake signalling and
// STUN servers on loopback, an Xvfb display with a moving test pattern, a
// PulseAudio null sink playing a tone and the real agent (`mavu-agent run`
// with a temporary data folder); then a test controller asks for the host
// through the signalling server, connects to the address the host answers
// with, authenticates with the permanent password, watches, types, and ends
// the session. Prints what happened and writes the last decoded picture as
// a PNG. Exit status 0 only when the session worked.
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mavu_base/rt/all.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/punch.hpp"
#include "mavu_proto/device_id.hpp"
#include "mavu_proto/signal.hpp"
#include "mavu_testing/fake_signal.hpp"
#include "mavu_testing/fake_stun.hpp"
#include "mavu_testing/pulse.hpp"
#include "mavu_testing/session_client.hpp"
#include "mavu_testing/test_controller.hpp"
#include "mavu_testing/xvfb.hpp"
#include "png.hpp"
#include "process.hpp"
#include "screen.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = mavu_base::rt;
namespace sm = mavu_proto::server_msg;
namespace cm = mavu_proto::client_msg;
using namespace std::chrono_literals;
using mavu_demo::EnvMap;

std::atomic<bool> g_stop{false};

extern "C" void on_signal(int) { g_stop.store(true); }

void install_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

struct Options {
  fs::path agent;
  unsigned seconds = 10;
  fs::path png = "demo-last.png";
  std::string size = "1280x720";
  std::string text = "Hello from Mavu";
  std::string password;
  bool keep = false;
};

void say(const std::string& line) { std::cout << "mavu-demo: " << line << std::endl; }

class Failed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

void check_stop() {
  if (g_stop.load()) throw Interrupted();
}

// Sleeps in short steps so that Ctrl-C is seen at once.
void pause_for(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    check_stop();
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
        20ms, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()) + 1ms));
  }
}

// Waits until `done` holds, checking every 50 ms; false after `limit`.
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    check_stop();
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// Runs a task on the runtime; Ctrl-C aborts it.
template <class T>
T await_task(rt::Runtime& runtime, rt::awaitable<T> work) {
  auto handle = runtime.spawn(std::move(work));
  while (!handle.is_finished()) {
    if (g_stop.load()) {
      handle.abort();
      while (!handle.is_finished()) std::this_thread::sleep_for(5ms);
      throw Interrupted();
    }
    std::this_thread::sleep_for(5ms);
  }
  return handle.result();
}

// A loopback TCP port that refuses connections (bound, never listening):
// where the agent's update and account services point, so nothing leaves
// the machine.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw Failed("cannot reserve a loopback port");
    port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The demo's own folder; removed at the end unless kept.
class Folder {
 public:
  explicit Folder(bool keep) : keep_(keep) {
    std::string tmpl = (fs::temp_directory_path() / "mavu-demo-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw Failed("cannot make a temporary folder");
    path_ = tmpl;
  }
  ~Folder() {
    if (keep_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool keep_;
};

std::string random_hex(std::mt19937_64& rng, size_t digits) {
  static const char* kHex = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < digits; ++i) s.push_back(kHex[rng() % 16]);
  return s;
}

std::optional<nlohmann::json> agent_status(const fs::path& agent, const EnvMap& env) {
  auto r = mavu_demo::run_once(agent, {"status"}, env, {}, 10s);
  if (r.status != 0) return std::nullopt;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object()) return j;
  }
  return std::nullopt;
}

std::string str_of(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The signalling connection the agent is signed in on now.
std::optional<size_t> signed_in_connection(const mavu_testing::FakeSignal& server) {
  std::optional<size_t> found;
  for (size_t i = 0; i < server.connections(); ++i) {
    auto c = server.connection(i);
    if (c.signed_in && !c.closed) found = i;
  }
  return found;
}

std::optional<cm::Answer> answer_for(const mavu_testing::FakeSignal& server, size_t conn, uint64_t session) {
  for (auto& m : server.messages(conn))
    if (auto* a = std::get_if<cm::Answer>(&m); a && a->session == session) return *a;
  return std::nullopt;
}

const char* kind_name(mavu_proto::CandidateKind k) {
  switch (k) {
    case mavu_proto::CandidateKind::Host: return "host";
    case mavu_proto::CandidateKind::ServerReflexive: return "server-reflexive";
    case mavu_proto::CandidateKind::Relayed: return "relayed";
  }
  return "?";
}

// The order a controller tries the host's candidates in: loopback first, so
// the demo's traffic stays on this machine's loopback (the fake STUN server
// sees 127.0.0.1); then the host's own addresses (what a controller on the
// same LAN reaches directly), then what the STUN server saw; IPv4 before
// IPv6. No relay runs here, so relayed candidates are left out.
std::vector<mavu_proto::Candidate> ranked(const std::vector<mavu_proto::Candidate>& list) {
  auto rank = [](const mavu_proto::Candidate& c) {
    const auto a = mavu_net::p2p::from_proto(c.addr);
    int r = c.kind == mavu_proto::CandidateKind::Host ? 2 : 4;
    if (const auto v4 = a.as_ip4(); v4 && (*v4)[0] == 127) r = 0;
    if (!a.is_v4()) r += 1;
    return r;
  };
  std::vector<mavu_proto::Candidate> out;
  for (auto& c : list)
    if (c.kind != mavu_proto::CandidateKind::Relayed && mavu_net::p2p::from_proto(c.addr).port() != 0)
      out.push_back(c);
  std::stable_sort(out.begin(), out.end(), [&](auto& a, auto& b) { return rank(a) < rank(b); });
  return out;
}

// What the decoded sound holds: its pitch from the zero crossings of the
// left channel and its level, for " (a 440 Hz tone at -8 dBFS)".
std::string heard(const std::vector<float>& stereo) {
  const size_t frames = stereo.size() / 2;
  if (frames < 4800) return {};
  size_t crossings = 0;
  double energy = 0;
  for (size_t i = 0; i < frames; ++i) {
    const float v = stereo[2 * i];
    energy += static_cast<double>(v) * v;
    if (i > 0 && (stereo[2 * (i - 1)] < 0) != (v < 0)) ++crossings;
  }
  const double rms = std::sqrt(energy / static_cast<double>(frames));
  if (rms < 1e-4) return " (silence)";
  const double hz = static_cast<double>(crossings) / 2.0 / (static_cast<double>(frames) / 48000.0);
  char buf[96];
  std::snprintf(buf, sizeof buf, " (a %.0f Hz tone at %.0f dBFS)", hz, 20.0 * std::log10(rms * std::sqrt(2.0)));
  return buf;
}

struct Latencies {
  std::mutex mu;
  std::vector<double> ms;  // guarded by mu
  void add(double v) {
    std::lock_guard lk(mu);
    ms.push_back(v);
  }
  struct Figures {
    double median = 0, p95 = 0;  // ms
    size_t count = 0;
  };
  std::optional<Figures> figures() {
    std::lock_guard lk(mu);
    if (ms.empty()) return std::nullopt;
    std::vector<double> v = ms;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
    const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return Figures{median, at(0.95), v.size()};
  }
};

// What the controller's side holds; made and destroyed on the runtime.
struct Controller {
  std::unique_ptr<mavu_testing::TestController> ctl;
  std::unique_ptr<mavu_testing::SessionClient> session;
};

struct Reached {
  mavu_proto::Candidate candidate;
  mavu_testing::AuthEnd end;
};

// Connects to the first candidate that answers, then authenticates.
rt::awaitable<Reached> connect_and_authenticate(Controller* c, std::vector<mavu_proto::Candidate> candidates,
                                                mavu_testing::ControllerOptions options, uint64_t session,
                                                std::string password) {
  Reached r;
  std::string failures;
  for (auto& cand : candidates) {
    const auto addr = mavu_net::p2p::from_proto(cand.addr);
    try {
      auto connecting = mavu_testing::TestController::connect(addr, options);
      c->ctl = co_await std::move(connecting);
      r.candidate = cand;
      break;
    } catch (const std::exception& e) {
      failures += "\n  " + addr.to_string() + ": " + e.what();
    }
  }
  if (!c->ctl) throw Failed("no candidate of the host answered:" + failures);
  co_await c->ctl->open_control();
  co_await c->ctl->hello(session, mavu_proto::AuthMode::Password, mavu_proto::SessionKind::Control);
  mavu_testing::PasswordPlan plan;
  // The permanent password for both salts: the temporary one is not known here.
  plan.guesses = {password, password};
  auto asking = c->ctl->password(std::move(plan));
  r.end = co_await std::move(asking);
  co_return r;
}

rt::awaitable<bool> start_session(Controller* c, mavu_testing::SessionClientOptions options) {
  c->session = mavu_testing::SessionClient::start(*c->ctl, std::move(options));
  // H.264, no quality limits, with sound.
  c->session->options(false, mavu_proto::quality::Quality{}, true);
  auto first = c->session->wait_pictures(1);
  co_await std::move(first);
  co_return true;
}

rt::awaitable<std::string> end_session(Controller* c) {
  c->session->close("demo over");
  auto ended = c->session->wait_control_end();
  co_await std::move(ended);
  auto closing = c->ctl->closed();
  auto reason = co_await std::move(closing);
  co_return std::to_string(reason.code) + " \"" + reason.reason + "\"";
}

rt::awaitable<bool> drop_controller(Controller* c) {
  c->session.reset();
  c->ctl.reset();
  co_return true;
}

struct Summary {
  std::string sign_in = "not signed in";
  std::string path = "-";
  std::string method = "-";
  uint64_t pictures = 0;
  std::string picture_info;
  std::string latency = "-";
  uint64_t audio = 0;
  std::string audio_info;
  std::string typing = "-";
  std::string ended = "-";
  std::string png = "-";
  std::string agent = "-";
  bool auth_ok = false;
  bool typed_ok = false;
};

void print_summary(const Summary& s, bool ok) {
  std::cout << "\n== what happened ==\n";
  auto row = [](const char* k, const std::string& v) { std::printf("  %-14s %s\n", k, v.c_str()); };
  row("sign-in", s.sign_in);
  row("path", s.path);
  row("auth method", s.method);
  row("pictures", std::to_string(s.pictures) + " decoded" + s.picture_info);
  row("latency", s.latency);
  row("audio packets", std::to_string(s.audio) + s.audio_info);
  row("typing", s.typing);
  row("end", s.ended);
  row("last picture", s.png);
  row("agent", s.agent);
  row("result", ok ? "ok" : "FAILED");
  std::fflush(stdout);
}

int run(const Options& o, Summary& sum) {
  std::mt19937_64 rng{std::random_device{}()};
  Folder folder(o.keep);
  const fs::path data = folder.path() / "data";
  const fs::path agent_log = folder.path() / "agent-console.log";
  fs::create_directories(folder.path() / "home");

  // ---- the servers on loopback
  mavu_testing::FakeStunServer stun;
  const uint64_t device_id = 100000000 + rng() % 900000000;
  mavu_testing::FakeSignalOptions so;
  so.script.welcome = sm::Welcome{device_id, "127.0.0.1", {"stun:127.0.0.1:" + std::to_string(stun.port())},
                                  true, false, true};
  mavu_testing::FakeSignal server(so);
  ClosedPort nowhere;
  const std::string nowhere_url = "127.0.0.1:" + std::to_string(nowhere.port());
  say("signalling server " + server.url() + ", STUN server " + stun.endpoint().to_string());

  // ---- the screen and the sound
  if (!mavu_testing::Xvfb::binary()) throw Failed("Xvfb is not installed (scripts/setup installs it)");
  mavu_testing::Xvfb xvfb(std::nullopt, o.size + "x24");
  mavu_demo::TestScreen screen(xvfb.name());
  say("Xvfb " + xvfb.name() + " at " + std::to_string(screen.width()) + "x" + std::to_string(screen.height()) +
      " with a moving test pattern");
  std::optional<mavu_testing::PulseAudio> pulse;
  std::optional<mavu_testing::TonePlayer> tone;
  if (mavu_testing::PulseAudio::binary()) {
    try {
      pulse.emplace();
      tone.emplace(pulse->server(), 440.0, 0.4f);
      say("PulseAudio null sink with a 440 Hz tone at " + pulse->server());
    } catch (const std::exception& e) {
      pulse.reset();
      say(std::string("no sound: ") + e.what());
    }
  } else {
    say("no sound: pulseaudio is not installed");
  }
  check_stop();

  // ---- the agent's settings, every service on this machine
  EnvMap env{{"MAVU_AGENT_DATA", data.string()},
             {"HOME", (folder.path() / "home").string()},
             {"DISPLAY", xvfb.name()},
             // No LAN discovery and no router port mapping: nothing leaves the machine.
             {"MAVU_LAN", "0"},
             {"MAVU_PORTMAP", "0"},
             {"MAVU_UPDATE_URL", "http://" + nowhere_url},
             {"MAVU_ACCOUNT_URL", "https://" + nowhere_url}};
  if (const char* p = std::getenv("PATH")) env["PATH"] = p;
  if (pulse) env["PULSE_SERVER"] = pulse->server();
  for (const char* keep : {"MAVU_LOG", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) env[keep] = v;
  auto cfg = mavu_demo::run_once(o.agent,
                                 {"config", "--server", server.url(), "--name", "Mavu demo host", "--keep-awake",
                                  "false", "--auto-update", "false", "--crash-reports", "false", "--update-url",
                                  "http://" + nowhere_url},
                                 env);
  if (cfg.status != 0) throw Failed("mavu-agent config failed: " + cfg.err + cfg.out);
  const std::string password = o.password.empty() ? "demo-" + random_hex(rng, 10) : o.password;
  auto pw = mavu_demo::run_once(o.agent, {"set-password", "-"}, env, password + "\n");
  if (pw.status != 0) throw Failed("mavu-agent set-password failed: " + pw.err + pw.out);
  say("agent configured in " + data.string() + " (permanent password set)");

  // ---- the agent
  mavu_demo::Child agent(o.agent, {"run"}, env, agent_log);
  say("mavu-agent run started (pid " + std::to_string(agent.pid()) + ", output in " + agent_log.string() + ")");
  auto agent_failed = [&](const std::string& what) {
    std::string t = mavu_demo::tail_of(agent_log, 25);
    return Failed(what + (t.empty() ? "" : "\n--- the agent's last lines:\n" + t));
  };
  std::optional<size_t> conn;
  if (!wait_until(
          [&] {
            conn = signed_in_connection(server);
            return conn.has_value() || !agent.running();
          },
          30s) ||
      !conn)
    throw agent_failed(agent.running() ? "the agent did not sign in within 30 s" : "the agent ended");
  const auto signal_conn = server.connection(*conn);
  sum.sign_in = "device " + mavu_proto::format_device_id(device_id) + " at " + server.url() +
                (signal_conn.hello_verified ? ", hello signature verified" : ", hello signature NOT verified");
  std::optional<nlohmann::json> st;
  wait_until(
      [&] {
        st = agent_status(o.agent, env);
        return st && st->value("online", false);
      },
      15s);
  if (st) sum.sign_in += st->value("online", false) ? ", status online" : ", status offline";
  say("signed in: " + sum.sign_in);

  // ---- the controller asks for the host through the server
  mavu_testing::ControllerOptions copts;
  std::array<uint8_t, 32> secret{};
  for (auto& b : secret) b = static_cast<uint8_t>(rng());
  copts.identity_secret = secret;
  copts.name = "Mavu demo controller";
  copts.device_id = 200000000 + rng() % 700000000;
  const mavu_crypto::Identity controller_id = mavu_crypto::Identity::from_secret(secret);
  const uint64_t session = (rng() >> 1) | 1;
  mavu_proto::PeerInfo peer;
  peer.session = session;
  peer.device_id = copts.device_id;
  peer.pubkey = controller_id.public_key();
  peer.name = copts.name;
  // The controller's socket is made when it connects, so the request names
  // no address of it: the host answers, the controller connects to the host.
  server.push_incoming(*conn, sm::Incoming{mavu_proto::AuthMode::Password, peer, false});
  say("connection request for session " + std::to_string(session) + " sent to the host through the server");
  std::optional<cm::Answer> answer;
  if (!wait_until(
          [&] {
            answer = answer_for(server, *conn, session);
            return answer.has_value() || !agent.running();
          },
          15s) ||
      !answer)
    throw agent_failed("the host did not answer the connection request");
  if (!answer->accept) throw agent_failed("the host turned the connection request away");
  std::string offered;
  for (auto& c : answer->candidates)
    offered += (offered.empty() ? "" : ", ") + mavu_net::p2p::from_proto(c.addr).to_string() + " (" +
               kind_name(c.kind) + ")";
  say("the host answered with " + offered);
  auto candidates = ranked(answer->candidates);
  if (candidates.empty()) throw agent_failed("the host's answer holds no address to connect to");

  // ---- connect and authenticate
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 8, .name = "demo-ctl"}};
  Latencies lat;  // outlives the session client, whose decoding thread fills it
  Controller controller;
  struct DropOnExit {
    rt::Runtime& r;
    Controller& c;
    ~DropOnExit() {
      try {
        r.block_on(drop_controller(&c));
      } catch (...) {
      }
    }
  } drop_on_exit{runtime, controller};
  auto reached = await_task(runtime, connect_and_authenticate(&controller, candidates, copts, session, password));
  const auto& end = reached.end;
  sum.path = "direct QUIC to " + mavu_net::p2p::from_proto(reached.candidate.addr).to_string() + ", the " +
             kind_name(reached.candidate.kind) + " candidate of the host's answer";
  sum.auth_ok = end.accepted();
  if (!sum.auth_ok) {
    sum.method = "password: refused";
    throw agent_failed("the host refused the password");
  }
  const std::string method_detail = std::string("SPAKE2 password exchange, the host's confirmation ") +
                                    (end.host_confirmed ? "verified" : "missing");
  sum.method = "password (" + method_detail + ")";
  say("authenticated with the password");

  // ---- watch
  mavu_testing::SessionClientOptions sopts;
  sopts.on_picture = [&lat](const mavu_testing::RgbPicture& p) {
    if (p.timestamp && p.decoded_us >= p.timestamp) lat.add(static_cast<double>(p.decoded_us - p.timestamp) / 1000.0);
  };
  // What the controller counted; also on the way out of a run cut short.
  auto collect = [&] {
    if (!controller.session) return;
    const auto video = controller.session->video();
    sum.pictures = video.decoded;
    sum.audio = controller.session->audio().packets;
    if (sum.audio > 0) sum.audio_info = heard(controller.session->recent_audio());
    if (auto last = controller.session->last_picture()) {
      sum.picture_info = " (" + std::to_string(last->width) + "x" + std::to_string(last->height) + " " +
                         (controller.session->codec() == mavu_proto::VideoCodec::Hevc ? "HEVC" : "H.264") + ", " +
                         std::to_string(video.assembly.recovered) + " rebuilt with recovery shards, " +
                         std::to_string(video.assembly.resend_requests) + " resend requests)";
    }
    if (auto f = lat.figures()) {
      char buf[128];
      std::snprintf(buf, sizeof buf, "median %.1f ms, p95 %.1f ms over %zu pictures (host capture to decoded here)",
                    f->median, f->p95, f->count);
      sum.latency = buf;
    }
  };
  struct CollectOnExit {
    std::function<void()> f;
    ~CollectOnExit() {
      try {
        f();
      } catch (...) {
      }
    }
  } collect_on_exit{collect};
  await_task(runtime, start_session(&controller, std::move(sopts)));
  // The host's view of the session: how it was reached and how it let the controller in.
  if (auto s = agent_status(o.agent, env)) {
    auto sessions = s->find("sessions");
    if (sessions != s->end() && sessions->is_array() && !sessions->empty()) {
      const auto& row = sessions->at(0);
      if (auto p = str_of(row, "path"); !p.empty()) sum.path += "; the host shows \"" + p + "\"";
      if (auto v = str_of(row, "via"); !v.empty()) sum.method = v + " (" + method_detail + ")";
    }
  }
  say("watching for " + std::to_string(o.seconds) + " s");
  pause_for(std::chrono::seconds(o.seconds));

  // ---- type, then end
  const uint64_t keys_before = screen.key_presses();
  const std::string text_before = screen.typed_text();
  // Characters, not bytes: every byte but a UTF-8 continuation starts one.
  const auto characters = static_cast<uint64_t>(
      std::count_if(o.text.begin(), o.text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
  controller.session->type_text(o.text);
  // One key press per character reaches the window that has the focus.
  wait_until([&] { return screen.key_presses() - keys_before >= characters; }, 3s);
  const std::string read_back = screen.typed_text().substr(text_before.size());
  sum.typed_ok = read_back == o.text;
  sum.typing = "\"" + o.text + "\" sent as text; the display read back \"" + read_back + "\" (" +
               (sum.typed_ok ? "the same" : "DIFFERENT") + ") from " +
               std::to_string(screen.key_presses() - keys_before) + " key presses for its " +
               std::to_string(characters) + " characters";
  sum.ended = "Close sent, the host closed the connection with " + await_task(runtime, end_session(&controller));
  // Counted after the end: what arrived while typing and closing too.
  collect();
  const auto last = controller.session->last_picture();
  if (last) {
    mavu_demo::write_png(o.png, last->width, last->height, last->rgb);
    sum.png = fs::absolute(o.png).string();
  }
  await_task(runtime, drop_controller(&controller));

  // ---- stop the agent
  // SIGTERM: the agent tells its controllers, signs off and ends with 0.
  const int agent_exit = agent.stop(10s);
  const bool signed_off = server.wait(
      [&](const std::vector<mavu_testing::SignalConnection>& c) { return c.size() > *conn && c[*conn].closed; }, 2s);
  sum.agent = "stopped with SIGTERM: exit status " + std::to_string(agent_exit) +
              (signed_off ? ", signed off at the server" : ", still signed in at the server");
  if (agent_exit != 0) {
    std::cerr << "mavu-demo: the agent did not end cleanly; its last lines:\n" << mavu_demo::tail_of(agent_log, 25);
  }
  if (o.keep) say("kept " + folder.path().string());

  return sum.auth_ok && sum.pictures > 0 && sum.typed_ok && agent_exit == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"The whole road on this machine: fake servers, Xvfb, PulseAudio, the agent and a test controller",
               "mavu-demo"};
  app.add_option("--agent", o.agent, "The mavu-agent program to run")->required()->check(CLI::ExistingFile);
  app.add_option("--seconds", o.seconds, "How long the controller watches")
      ->check(CLI::Range(0u, 3600u))
      ->capture_default_str();
  app.add_option("--png", o.png, "Where the last decoded picture goes")->capture_default_str();
  app.add_option("--size", o.size, "The display's size, WIDTHxHEIGHT")
      ->check(CLI::Validator(
          [](std::string& v) {
            const auto x = v.find('x');
            const bool ok = x != std::string::npos && x > 0 && x + 1 < v.size() && x < 6 && v.size() - x - 1 < 6 &&
                            v.find_first_not_of("0123456789x") == std::string::npos && v.find('x', x + 1) == std::string::npos;
            return ok ? std::string() : std::string("expected WIDTHxHEIGHT, like 1280x720");
          },
          "WIDTHxHEIGHT"))
      ->capture_default_str();
  app.add_option("--text", o.text, "What the controller types")->capture_default_str();
  app.add_option("--password", o.password, "The agent's permanent password (a random one by default)");
  app.add_flag("--keep", o.keep, "Keep the temporary folder (the agent's data and logs)");
  CLI11_PARSE(app, argc, argv);
  install_signals();
  Summary sum;
  int rc = 1;
  try {
    rc = run(o, sum);
  } catch (const Interrupted&) {
    std::cerr << "mavu-demo: interrupted; everything it started is stopped" << std::endl;
    rc = 130;
  } catch (const std::exception& e) {
    std::cerr << "mavu-demo: " << e.what() << std::endl;
    rc = 1;
  }
  print_summary(sum, rc == 0);
  return rc;
}
