// mavu-demo: the whole road on one machine. Starts the fake signalling and
// STUN servers on loopback, an Xvfb display with a moving test pattern, a
// PulseAudio null sink playing a tone and the real agent (`mavu-agent run`
// with a temporary data folder); then a test controller asks for the host
// through the signalling server, connects to the address the host answers
// with and authenticates: with the permanent password, or with `--approval`
// by the local user's approval, which the demo gives through the agent's own
// CLI (`mavu-agent approve N`) after showing the short code both sides have.
// In that session it shows each capability, one row of the table each:
//   watch      pictures decoded for --seconds, with their latency
//   sound      the tone, decoded and measured
//   typing     text typed, read back from the display
//   files      a file uploaded, its folder listed, the file downloaded again
//              and both hashes compared
//   terminal   a terminal opened, a command run in it and its output read
//   forward    a TCP port forwarded to an echo server the demo starts on
//              loopback, what was sent compared with what came back
//   clipboard  a text copied on each side and read on the other
//   viewers    a second controller that watches at the same time
// A terminal and forwarded ports are only for controllers of the host's own
// account: for those two rows the demo also runs a fake account service on
// loopback (a test CA), signs the agent in to it over the agent's control
// socket, as the user interface does, and gives those rows' controllers
// certificates of its own issuer. The agent trusts that CA and issuer only
// as a build with the test hooks (MAVU_DEMO_HOOKS=1 scripts/demo builds one
// in a folder of its own): the demo reads from the agent's program file
// whether it has them, and without them those two rows are not shown, with
// the reason, and the rest of the run goes on. `--only a,b` runs only those
// rows. Each row ends ok, failed with what went wrong, or not shown with the
// reason. Then the session ends and the agent is stopped. Prints what
// happened and writes the last decoded picture as a PNG. Exit status 0 only
// when no row failed (a row not shown is no failure).
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_base/gcc_warnings.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_core/clipboard.hpp"
#include "mavu_core/clipboard_backend.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/punch.hpp"
#include "mavu_proto/device_id.hpp"
#include "mavu_proto/ipc.hpp"
#include "mavu_proto/signal.hpp"
#include "mavu_proto/stream.hpp"
#include "mavu_testing/fake_account.hpp"
#include "mavu_testing/fake_signal.hpp"
#include "mavu_testing/fake_stun.hpp"
#include "mavu_testing/file_client.hpp"
#include "mavu_testing/port_client.hpp"
#include "mavu_testing/pulse.hpp"
#include "mavu_testing/session_client.hpp"
#include "mavu_testing/term_client.hpp"
#include "mavu_testing/test_ca.hpp"
#include "mavu_testing/test_controller.hpp"
#include "mavu_testing/test_screen.hpp"
#include "mavu_testing/xvfb.hpp"
#include "echo.hpp"
#include "hooks.hpp"
#include "options.hpp"
#include "png.hpp"
#include "process.hpp"
#include "sweep.hpp"
#include "table.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = mavu_rt;
namespace sm = mavu_proto::server_msg;
namespace cm = mavu_proto::client_msg;
namespace so = mavu_proto::stream_open;
namespace fr = mavu_proto::file_reply;
using namespace std::chrono_literals;
using mavu_demo::EnvMap;
using mavu_proto::AuthMode;
using mavu_proto::SessionKind;

std::atomic<bool> g_stop{false};

extern "C" void on_signal(int) { g_stop.store(true); }

void install_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

using mavu_demo::Options;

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

const mavu_base::Clock& clock() {
  static const auto c = mavu_base::Clock::system();
  return *c;
}

void nap(std::chrono::milliseconds d) { mavu_base::sleep_blocking(clock(), d); }

// Sleeps in short steps so that Ctrl-C is seen at once.
void pause_for(std::chrono::milliseconds d) {
  const auto end = clock().now() + d;
  while (clock().now() < end) {
    check_stop();
    nap(std::min<std::chrono::milliseconds>(
        20ms, std::chrono::duration_cast<std::chrono::milliseconds>(end - clock().now()) + 1ms));
  }
}

// Waits until `done` holds, checking every 50 ms; false after `limit`.
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit) {
  const auto end = clock().now() + limit;
  for (;;) {
    if (done()) return true;
    check_stop();
    if (clock().now() >= end) return false;
    nap(50ms);
  }
}

// Runs a task on the runtime, calling `tick` while it runs; Ctrl-C aborts it.
template <class T>
T await_task(rt::Runtime& runtime, rt::awaitable<T> work, const std::function<void()>& tick = {}) {
  auto handle = runtime.spawn(std::move(work));
  while (!handle.is_finished()) {
    if (g_stop.load()) {
      handle.abort();
      while (!handle.is_finished()) nap(5ms);
      throw Interrupted();
    }
    if (tick) tick();
    nap(5ms);
  }
  return handle.result();
}

// A loopback TCP port that refuses connections (bound, never listening):
// where the agent's update service points (and its account service, when
// the demo runs none), so nothing leaves the machine.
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

// What one controller's side holds; made and destroyed on the runtime.
struct Controller {
  std::unique_ptr<mavu_testing::TestController> ctl;
  std::unique_ptr<mavu_testing::SessionClient> session;
};

rt::awaitable<bool> drop_controller(Controller* c) {
  c->session.reset();
  c->ctl.reset();
  co_return true;
}

// Drops the controllers on the runtime however the scope ends.
struct DropOnExit {
  rt::Runtime& r;
  std::vector<Controller*> cs;
  ~DropOnExit() {
    for (auto* c : cs) {
      try {
        r.block_on(drop_controller(c));
      } catch (...) {
      }
    }
  }
};

// One controller as the host's connection request names it.
struct Peer {
  mavu_testing::ControllerOptions options;
  mavu_proto::PeerInfo info;
};

Peer make_peer(std::mt19937_64& rng, const std::string& name) {
  Peer p;
  std::array<uint8_t, 32> secret{};
  for (auto& b : secret) b = static_cast<uint8_t>(rng());
  p.options.identity_secret = secret;
  p.options.name = name;
  p.options.device_id = 200000000 + rng() % 700000000;
  // A silent host fails a row within seconds instead of stalling the demo.
  p.options.limit = 10s;
  p.info.session = (rng() >> 1) | 1;
  p.info.device_id = p.options.device_id;
  p.info.pubkey = mavu_crypto::Identity::from_secret(secret).public_key();
  p.info.name = name;
  return p;
}

// Connects to the first candidate that answers.
rt::awaitable<mavu_proto::Candidate> connect_first(Controller* c, std::vector<mavu_proto::Candidate> candidates,
                                                   mavu_testing::ControllerOptions options) {
  std::string failures;
  for (auto& cand : candidates) {
    const auto addr = mavu_net::p2p::from_proto(cand.addr);
    try {
      auto connecting = mavu_testing::TestController::connect(addr, options);
      c->ctl = co_await std::move(connecting);
      co_return cand;
    } catch (const std::exception& e) {
      failures += "\n  " + addr.to_string() + ": " + e.what();
    }
  }
  throw Failed("no candidate of the host answered:" + failures);
}

rt::awaitable<mavu_testing::AuthEnd> password_auth(mavu_testing::TestController* ctl, uint64_t session,
                                                   SessionKind kind, std::string password) {
  co_await ctl->open_control();
  co_await ctl->hello(session, AuthMode::Password, kind);
  mavu_testing::PasswordPlan plan;
  // The permanent password for both salts: the temporary one is not known here.
  plan.guesses = {password, password};
  auto asking = ctl->password(std::move(plan));
  co_return co_await std::move(asking);
}

rt::awaitable<mavu_testing::AuthEnd> approval_auth(mavu_testing::TestController* ctl, uint64_t session,
                                                   SessionKind kind) {
  co_await ctl->open_control();
  co_await ctl->hello(session, AuthMode::Approval, kind);
  auto waiting = ctl->approval(session);
  co_return co_await std::move(waiting);
}

rt::awaitable<mavu_testing::AuthEnd> account_auth(mavu_testing::TestController* ctl, uint64_t session,
                                                  SessionKind kind, std::vector<uint8_t> certificate) {
  co_await ctl->open_control();
  co_await ctl->hello(session, AuthMode::Account, kind);
  auto checking = ctl->account(std::move(certificate));
  co_return co_await std::move(checking);
}

rt::awaitable<bool> start_session(Controller* c, mavu_testing::SessionClientOptions options, bool audio,
                                  uint64_t pictures) {
  c->session = mavu_testing::SessionClient::start(*c->ctl, std::move(options));
  // H.264, no quality limits.
  c->session->options(false, mavu_proto::quality::Quality{}, audio);
  auto first = c->session->wait_pictures(pictures);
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

struct FilesSeen {
  mavu_testing::UploadResult up;
  std::optional<mavu_testing::FileAnswer> list;
  std::optional<mavu_testing::DownloadResult> down;
};

// Upload with an id, then the listing of the folder it landed in, then the
// download of what landed, each on a stream of the session's connection.
// g++ 12 pairs this coroutine frame's operator delete with the wrong
// allocation function (a false positive of its coroutine lowering).
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")
rt::awaitable<FilesSeen> files_round(mavu_net::quic::Connection conn, std::vector<uint8_t> bytes, std::string name,
                                     mavu_proto::TransferId id) {
  mavu_testing::FileClient fc(std::move(conn), 10s);
  FilesSeen s;
  const mavu_proto::StreamOpen up{so::UploadWithId{id, name, bytes.size(), true, false}};
  auto uploading = fc.upload(up, bytes);
  s.up = co_await std::move(uploading);
  const auto* created = s.up.end.reply ? std::get_if<fr::Created>(&*s.up.end.reply) : nullptr;
  if (!created) co_return s;
  const std::string path = created->path;
  const mavu_proto::StreamOpen list{so::List{fs::path(path).parent_path().string()}};
  auto listing = fc.request(list);
  s.list = co_await std::move(listing);
  auto downloading = fc.download(path, 0);
  s.down = co_await std::move(downloading);
  co_return s;
}
struct TermSeen {
  mavu_testing::TermClient::End end;
  std::string output;
};

// Types a command line and `exit`, then reads the terminal to its end.
rt::awaitable<TermSeen> terminal_round(mavu_net::quic::Connection conn, std::string line) {
  auto opening = mavu_testing::TermClient::open(std::move(conn), 80, 24);
  auto term = co_await std::move(opening);
  // Named: type() keeps a view of the text until it has run.
  const std::string keys = line + "\nexit\n";
  auto typing = term.type(keys);
  co_await std::move(typing);
  auto reading = term.read_to_end();
  TermSeen s;
  s.end = co_await std::move(reading);
  s.output = term.output();
  co_return s;
}

struct ForwardSeen {
  std::optional<mavu_testing::PortClient::Reply> reply;
  std::vector<uint8_t> back;
};

// Forwards one connection to `target`, sends `bytes`, ends its side and
// reads what comes back until the host ends the stream.
rt::awaitable<ForwardSeen> forward_round(mavu_net::quic::Connection conn, std::string target,
                                         std::vector<uint8_t> bytes) {
  auto opening = mavu_testing::PortClient::open(std::move(conn), std::move(target));
  auto pc = co_await std::move(opening);
  ForwardSeen s;
  auto replying = pc.reply();
  s.reply = co_await std::move(replying);
  if (!s.reply || !s.reply->connected()) co_return s;
  auto writing = pc.tx.write_all(bytes);
  co_await std::move(writing);
  pc.tx.finish();
  auto reading = pc.rx.read_to_end(bytes.size() + 1);
  s.back = co_await std::move(reading);
  co_return s;
}
MAVU_GCC_IGNORE_END

std::string hex_of(const std::array<uint8_t, 32>& h, size_t bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < bytes && i < h.size(); ++i) {
    s.push_back(kHex[h[i] >> 4]);
    s.push_back(kHex[h[i] & 15]);
  }
  return s;
}

// Another program on the host's display: it copies to the X CLIPBOARD
// (owning and serving it) and records what others copy there.
class HostClipboard {
 public:
  explicit HostClipboard(const mavu_base::Env& display) : seen_(std::make_shared<Seen>()) {
    sync_.emplace(mavu_core::clipboard::ClipboardSync::start(
        [s = seen_](mavu_core::clipboard::Clip clip) {
          if (const auto* t = clip.text()) {
            std::lock_guard lk(s->mu);
            s->texts.push_back(t->text);
          }
        },
        mavu_core::clipboard::create(display), mavu_core::clipboard::Timings{20ms}));
  }
  void copy(std::string text) const { sync_->set(std::move(text)); }
  bool seen(const std::string& text) const {
    std::lock_guard lk(seen_->mu);
    return std::find(seen_->texts.begin(), seen_->texts.end(), text) != seen_->texts.end();
  }

 private:
  struct Seen {
    std::mutex mu;
    std::vector<std::string> texts;  // guarded by mu
  };
  std::shared_ptr<Seen> seen_;
  std::optional<mavu_core::clipboard::ClipboardSync> sync_;
};

// The approval requests that `mavu-agent watch` printed, as the local user
// interface would see them; each is handed out once.
class ApprovalRequests {
 public:
  explicit ApprovalRequests(fs::path log) : log_(std::move(log)) {}
  struct Request {
    uint64_t id = 0;
    std::string name;
    std::string code;
  };
  std::optional<Request> next() {
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("\"approval_request\"") == std::string::npos) continue;
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_object() || !j.contains("request") || !j["request"].is_number_unsigned()) continue;
      const uint64_t id = j["request"].get<uint64_t>();
      if (!handed_.insert(id).second) continue;
      return Request{id, str_of(j, "name"), str_of(j, "code")};
    }
    return std::nullopt;
  }

 private:
  fs::path log_;
  std::set<uint64_t> handed_;
};

// The account the host and the terminal and forward rows' controllers
// share: a fake account service on loopback with a test CA, which signs the
// agent in for a token of this run, and this run's own issuer of controller
// certificates. The agent trusts the CA and the issuer only as a build with
// the test hooks, told so by MAVU_TEST_TLS_ROOTS and MAVU_TEST_ISSUERS.
class DemoAccount {
 public:
  static constexpr const char* kProject = "mavu-demo";
  static constexpr uint8_t kKeyId = 200;

  DemoAccount(std::mt19937_64& rng, const fs::path& roots)
      : issuer_(mavu_crypto::Identity::from_secret(random_bytes<32>(rng))), roots_(roots) {
    user_ = random_bytes<16>(rng);
    const std::string h = hex(user_);
    user_id_ = h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
               h.substr(20);
    token_ = "demo-token-" + hex(random_bytes<16>(rng));
    service_.set_user(token_, user_id_, email());
    // The host asks now and then whether it is still bound, and sends its
    // connection records: it is bound.
    service_.set("/functions/v1/device-status",
                 mavu_testing::FakeAccountService::json(200, R"({"bound":true,"user_id":")" + user_id_ + "\"}"));
    service_.set("/functions/v1/device-event", mavu_testing::FakeAccountService::json(200, R"({"bound":true})"));
    std::ofstream(roots_, std::ios::binary) << ca_.cert_pem();
  }

  static std::string email() { return "demo@example.invalid"; }
  const std::string& token() const { return token_; }
  std::string url() const { return service_.base(); }
  const fs::path& roots() const { return roots_; }
  std::string issuers() const { return std::to_string(kKeyId) + ":" + hex(issuer_.public_key()); }

  // A certificate of this account for a controller's key, valid for an hour.
  std::vector<uint8_t> certificate(const std::array<uint8_t, 32>& subject, uint64_t now) const {
    const std::string_view label = "mavu-ctl-cert-v1";
    std::vector<uint8_t> b(label.begin(), label.end());
    const auto project = mavu_crypto::sha256(mavu_crypto::as_bytes(std::string_view(kProject)));
    b.insert(b.end(), project.begin(), project.end());
    b.insert(b.end(), user_.begin(), user_.end());
    b.insert(b.end(), subject.begin(), subject.end());
    for (uint64_t v : {now - 60, now + 3600})
      for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    b.push_back(kKeyId);
    const auto sig = issuer_.sign(b);
    b.insert(b.end(), sig.begin(), sig.end());
    return b;
  }

 private:
  template <size_t N>
  static std::array<uint8_t, N> random_bytes(std::mt19937_64& rng) {
    std::array<uint8_t, N> a{};
    for (auto& x : a) x = static_cast<uint8_t>(rng());
    return a;
  }
  template <size_t N>
  static std::string hex(const std::array<uint8_t, N>& a) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (uint8_t x : a) {
      out.push_back(kHex[x >> 4]);
      out.push_back(kHex[x & 15]);
    }
    return out;
  }

  mavu_testing::TestCa ca_;
  mavu_testing::FakeAccountService service_{ca_, kProject};
  mavu_crypto::Identity issuer_;
  fs::path roots_;
  std::array<uint8_t, 16> user_{};
  std::string user_id_, token_;
};

// One request on the agent's control socket, as its user interface sends
// it; the answer line.
std::string ask_agent(const fs::path& socket_path, const mavu_proto::ipc::IpcRequest& request,
                      std::chrono::seconds limit) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string p = socket_path.string();
  if (p.size() >= sizeof a.sun_path) throw Failed("the agent's socket path is too long: " + p);
  std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Failed("cannot make a socket");
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  timeval tv{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw Failed("cannot reach the agent at " + p + ": " + std::strerror(errno));
  const std::string line = mavu_proto::ipc::write_request(request);
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    throw Failed("cannot write to the agent's socket");
  std::string answer;
  char buf[4096];
  while (answer.find('\n') == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) throw Failed(n < 0 ? "the agent did not answer on its socket" : "the agent closed its socket");
    answer.append(buf, static_cast<size_t>(n));
  }
  return answer.substr(0, answer.find('\n'));
}

int run(const Options& o, const Folder& folder, mavu_demo::Table& table) {
  std::mt19937_64 rng{std::random_device{}()};
  const fs::path data = folder.path() / "data";
  const fs::path agent_log = folder.path() / "agent-console.log";
  const fs::path home = folder.path() / "home";
  // The places uploads land in, as a desktop session has them.
  fs::create_directories(home / "Desktop");
  fs::create_directories(home / "Downloads");

  // ---- the servers on loopback
  mavu_testing::FakeStunServer stun;
  const uint64_t device_id = 100000000 + rng() % 900000000;
  mavu_testing::FakeSignalOptions signal_opts;
  signal_opts.script.welcome = sm::Welcome{device_id, "127.0.0.1", {"stun:127.0.0.1:" + std::to_string(stun.port())},
                                  true, false, true};
  mavu_testing::FakeSignal server(signal_opts);
  ClosedPort nowhere;
  const std::string nowhere_url = "127.0.0.1:" + std::to_string(nowhere.port());
  say("signalling server " + server.url() + ", STUN server " + stun.endpoint().to_string());

  // ---- the screen and the sound
  if (!mavu_testing::Xvfb::binary()) throw Failed("Xvfb is not installed (scripts/setup installs it)");
  mavu_testing::Xvfb xvfb(std::nullopt, o.size + "x24");
  mavu_testing::TestScreen screen(xvfb.name());
  say("Xvfb " + xvfb.name() + " at " + std::to_string(screen.width()) + "x" + std::to_string(screen.height()) +
      " with a moving test pattern");
  std::optional<mavu_testing::PulseAudio> pulse;
  std::optional<mavu_testing::TonePlayer> tone;
  std::string no_sound;
  if (mavu_testing::PulseAudio::binary()) {
    try {
      pulse.emplace();
      tone.emplace(pulse->server(), 440.0, 0.4f);
      say("PulseAudio null sink with a 440 Hz tone at " + pulse->server());
    } catch (const std::exception& e) {
      pulse.reset();
      no_sound = std::string("no sound on this machine: ") + e.what();
      say(no_sound);
    }
  } else {
    no_sound = "no sound on this machine: pulseaudio is not installed";
    say(no_sound);
  }
  // Started before the session, so its first look at the clipboard is done
  // by the time the controller copies.
  std::optional<HostClipboard> host_clipboard;
  if (o.picked("clipboard")) host_clipboard.emplace(xvfb.env());
  // The terminal and forward rows are for controllers of the host's own
  // account, through the demo's fake account service; an agent without the
  // test hooks trusts neither its test CA nor its issuer, so with such an
  // agent those rows are not shown (the agent's own rule is not bent).
  const bool hooks = mavu_demo::agent_has_test_hooks(o.agent);
  if (!hooks && (o.picked("terminal") || o.picked("forward"))) {
    const std::string why =
        "only to controllers of its own account; the demo's fake account service can be trusted only by an agent "
        "built with the test hooks (MAVU_DEMO_HOOKS=1 scripts/demo), and " +
        o.agent.filename().string() + " has none";
    table.not_shown("terminal", "the agent serves a terminal " + why);
    table.not_shown("forward", "the agent serves forwarded ports " + why);
    say("the agent has no test hooks: the terminal and forward rows are not shown");
  }
  std::optional<mavu_demo::EchoServer> echo;
  if (table.pending("forward")) {
    echo.emplace();
    say("echo server on 127.0.0.1:" + std::to_string(echo->port()));
  }
  // The agent signs in to the demo's account service for those rows.
  std::optional<DemoAccount> account;
  if (table.pending("terminal") || table.pending("forward")) {
    account.emplace(rng, folder.path() / "account-ca.pem");
    say("account service " + account->url() + " (a test CA; controller certificates of the demo's own issuer)");
  }
  check_stop();

  // ---- the agent's settings, every service on this machine
  EnvMap env{{"MAVU_AGENT_DATA", data.string()},
             {"HOME", home.string()},
             {"DISPLAY", xvfb.name()},
             // No LAN discovery and no router port mapping: nothing leaves the machine.
             {"MAVU_LAN", "0"},
             {"MAVU_PORTMAP", "0"},
             // The driver answers approvals itself; a panel would show on the demo's display.
             {"MAVU_NO_PANEL", "1"},
             {"MAVU_UPDATE_URL", "http://" + nowhere_url},
             {"MAVU_ACCOUNT_URL", "https://" + nowhere_url}};
  const auto process_env = mavu_base::Env::process();
  if (auto p = process_env.get("PATH")) env["PATH"] = *p;
  if (pulse) env["PULSE_SERVER"] = pulse->server();
  if (account) {
    env["MAVU_ACCOUNT_URL"] = account->url();
    env["MAVU_ACCOUNT_ID"] = DemoAccount::kProject;
    env["MAVU_TEST_TLS_ROOTS"] = account->roots().string();
    env["MAVU_TEST_ISSUERS"] = account->issuers();
  }
  for (const char* keep : {"MAVU_LOG", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (auto v = process_env.get(keep)) env[keep] = *v;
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
  std::string sign_in = "device " + mavu_proto::format_device_id(device_id) + " at " + server.url() +
                        (signal_conn.hello_verified ? ", hello signature verified" : ", hello signature NOT verified");
  std::optional<nlohmann::json> st;
  wait_until(
      [&] {
        st = agent_status(o.agent, env);
        return st && st->value("online", false);
      },
      15s);
  const bool online = st && st->value("online", false);
  sign_in += online ? ", status online" : ", status offline";
  if (signal_conn.hello_verified && online) {
    table.ok("sign-in", sign_in);
  } else {
    table.failed("sign-in", sign_in);
  }
  say("signed in: " + sign_in);

  // The local user signs the host in to the account, as the user interface
  // does after the account service's sign-in: the access token over the
  // agent's control socket. What went wrong, if anything, is the terminal
  // and forward rows' failure.
  std::string account_failure;
  if (account) {
    try {
      const std::string answer =
          ask_agent(data / "agent.sock", mavu_proto::ipc::cmd::AccountSignedIn{account->token()}, 20s);
      auto j = nlohmann::json::parse(answer, nullptr, false);
      if (!j.is_object() || str_of(j, "event") != "ok")
        throw Failed("the host's sign-in to the account failed: " + answer +
                     (answer.find("certificate") != std::string::npos
                          ? " (only an agent built with the test hooks trusts the demo's test CA)"
                          : ""));
      std::optional<nlohmann::json> s;
      if (!wait_until(
              [&] {
                s = agent_status(o.agent, env);
                return s && !str_of(*s, "account").empty();
              },
              5s))
        throw Failed("the host's status shows no account after signing in");
      say("the host signed in to the account (" + str_of(*s, "account") + ")");
    } catch (const Interrupted&) {
      throw;
    } catch (const std::exception& e) {
      account_failure = e.what();
      say(account_failure);
    }
  }

  // The local user's side of the approval road: the agent's event stream,
  // as the user interface reads it.
  const fs::path watch_log = folder.path() / "agent-watch.log";
  std::optional<mavu_demo::Child> watcher;
  ApprovalRequests approvals(watch_log);
  if (o.approval) {
    watcher.emplace(o.agent, std::vector<std::string>{"watch"}, env, watch_log);
    // The snapshot comes first: from then on it sees the requests.
    if (!wait_until([&] { return fs::exists(watch_log) && fs::file_size(watch_log) > 0; }, 10s))
      throw agent_failed("mavu-agent watch printed nothing");
    say("mavu-agent watch started: the local user's view of approval requests");
  }
  const AuthMode mode = o.approval ? AuthMode::Approval : AuthMode::Password;

  // Asks the host for a connection through the server; its answer's candidates.
  auto ask_host = [&](const mavu_proto::PeerInfo& peer, bool tell, AuthMode how) {
    server.push_incoming(*conn, sm::Incoming{how, peer, false});
    std::optional<cm::Answer> answer;
    if (!wait_until(
            [&] {
              answer = answer_for(server, *conn, peer.session);
              return answer.has_value() || !agent.running();
            },
            15s) ||
        !answer)
      throw agent_failed("the host did not answer the connection request");
    if (!answer->accept) throw agent_failed("the host turned the connection request away");
    if (tell) {
      std::string offered;
      for (auto& c : answer->candidates)
        offered += (offered.empty() ? "" : ", ") + mavu_net::p2p::from_proto(c.addr).to_string() + " (" +
                   kind_name(c.kind) + ")";
      say("the host answered with " + offered);
    }
    auto candidates = ranked(answer->candidates);
    if (candidates.empty()) throw agent_failed("the host's answer holds no address to connect to");
    return candidates;
  };

  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 8, .name = "demo-ctl"}};

  // Authenticates a connected controller by the run's road; the text for the
  // table, or throws with what went wrong.
  auto authenticate = [&](Controller& c, uint64_t session, SessionKind kind) -> std::string {
    if (!o.approval) {
      auto end = await_task(runtime, password_auth(c.ctl.get(), session, kind, password));
      if (!end.accepted())
        throw Failed("the host refused the password" +
                     (end.result && end.result->reason ? ": " + *end.result->reason : std::string()));
      return std::string("password (SPAKE2 password exchange, the host's confirmation ") +
             (end.host_confirmed ? "verified)" : "missing)");
    }
    // Read before the exchange starts: the controller's own short code.
    const std::string ours = c.ctl->sas_code(session);
    std::optional<ApprovalRequests::Request> asked;
    std::optional<mavu_demo::Ran> answered;
    auto next_look = clock().now();
    auto end = await_task(runtime, approval_auth(c.ctl.get(), session, kind), [&] {
      if (answered || clock().now() < next_look) return;
      next_look = clock().now() + 50ms;
      asked = approvals.next();
      if (!asked) return;
      say("the host asks its user to let \"" + asked->name + "\" in; short code on the host " + asked->code +
          ", on the controller " + ours);
      answered = mavu_demo::run_once(o.agent, {"approve", std::to_string(asked->id)}, env);
      say("answered with `mavu-agent approve " + std::to_string(asked->id) + "`: exit status " +
          std::to_string(answered->status));
    });
    if (!asked) throw Failed("the host asked its user nothing (no approval request from mavu-agent watch)");
    if (answered->status != 0) throw Failed("mavu-agent approve failed: " + answered->err + answered->out);
    if (!end.accepted())
      throw Failed("the host refused after the approval" +
                   (end.result && end.result->reason ? ": " + *end.result->reason : std::string()));
    if (asked->code != ours || (!end.code.empty() && end.code != ours))
      throw Failed("the short codes differ: the host shows " + asked->code + ", the controller " + ours);
    return "approval by the local user (short code " + ours + " on both sides, answered with `mavu-agent approve " +
           std::to_string(asked->id) + "`)";
  };

  // ---- the controller asks for the host through the server, connects and authenticates
  Latencies lat;  // outlives the session clients, whose decoding threads fill it
  Controller controller;
  Controller viewer;
  DropOnExit drop_on_exit{runtime, {&viewer, &controller}};
  Peer main_peer = make_peer(rng, "Mavu demo controller");
  // The controller's socket is made when it connects, so the request names
  // no address of it: the host answers, the controller connects to the host.
  say("connection request for session " + std::to_string(main_peer.info.session) +
      " sent to the host through the server");
  auto candidates = ask_host(main_peer.info, true, mode);
  const auto reached = await_task(runtime, connect_first(&controller, candidates, main_peer.options));
  std::string path = "direct QUIC to " + mavu_net::p2p::from_proto(reached.addr).to_string() + ", the " +
                     kind_name(reached.kind) + " candidate of the host's answer";
  std::string method;
  try {
    method = authenticate(controller, main_peer.info.session, SessionKind::Control);
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    table.ok("path", path);
    table.failed("auth", e.what());
    throw agent_failed(e.what());
  }
  say(o.approval ? "approved by the local user" : "authenticated with the password");

  // ---- the session
  mavu_testing::SessionClientOptions sopts;
  sopts.on_picture = [&lat](const mavu_testing::RgbPicture& p) {
    if (p.timestamp && p.decoded_us >= p.timestamp) lat.add(static_cast<double>(p.decoded_us - p.timestamp) / 1000.0);
  };
  std::string png_written;
  // The watch and sound rows from what the controller counted; also on the
  // way out of a run cut short.
  auto collect = [&] {
    if (!controller.session) return;
    const auto video = controller.session->video();
    if (table.has("watch")) {
      std::string d = std::to_string(video.decoded) + " pictures decoded";
      if (auto last = controller.session->last_picture()) {
        d += " (" + std::to_string(last->width) + "x" + std::to_string(last->height) + " " +
             (controller.session->codec() == mavu_proto::VideoCodec::Hevc ? "HEVC" : "H.264") + ", " +
             std::to_string(video.assembly.recovered) + " rebuilt with recovery shards, " +
             std::to_string(video.assembly.resend_requests) + " resend requests)";
      }
      if (auto f = lat.figures()) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "; latency median %.1f ms, p95 %.1f ms (host capture to decoded here)",
                      f->median, f->p95);
        d += buf;
      }
      if (!png_written.empty()) d += "; the last picture in " + png_written;
      if (video.decoded > 0) {
        table.ok("watch", d);
      } else {
        table.failed("watch", d);
      }
    }
    if (table.has("sound") && pulse) {
      const uint64_t packets = controller.session->audio().packets;
      const std::string d = std::to_string(packets) + " audio packets decoded" +
                            (packets > 0 ? heard(controller.session->recent_audio()) : std::string());
      if (packets > 0) {
        table.ok("sound", d);
      } else {
        table.failed("sound", d + ": the tone did not arrive");
      }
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
  await_task(runtime, start_session(&controller, std::move(sopts), o.picked("sound"), 1));
  // The host's view of the session: how it was reached and how it let the controller in.
  if (auto s = agent_status(o.agent, env)) {
    auto sessions = s->find("sessions");
    if (sessions != s->end() && sessions->is_array() && !sessions->empty()) {
      const auto& row = sessions->at(0);
      if (auto p = str_of(row, "path"); !p.empty()) path += "; the host shows \"" + p + "\"";
      if (auto v = str_of(row, "via"); !v.empty()) method += "; the host shows \"" + v + "\"";
    }
  }
  table.ok("path", path);
  table.ok("auth", method);

  // Runs one capability row: what it throws is its failure, the run goes on.
  // A row already ended before its turn (not shown here) is not run.
  auto attempt = [&](const std::string& row, const std::function<void()>& body) {
    if (!table.pending(row)) return;
    try {
      body();
    } catch (const Interrupted&) {
      throw;
    } catch (const std::exception& e) {
      table.failed(row, e.what());
    }
  };

  // ---- watch
  attempt("watch", [&] {
    say("watching for " + std::to_string(o.seconds) + " s");
    pause_for(std::chrono::seconds(o.seconds));
  });

  // ---- sound: what arrived while watching, or half a second of it
  if (o.picked("sound") && !pulse) table.not_shown("sound", no_sound);
  attempt("sound", [&] {
    if (pulse) wait_until([&] { return controller.session->audio().packets >= 25; }, 5s);
  });

  // ---- typing
  attempt("typing", [&] {
    const uint64_t keys_before = screen.key_presses();
    const std::string text_before = screen.typed_text();
    // Characters, not bytes: every byte but a UTF-8 continuation starts one.
    const auto characters = static_cast<uint64_t>(std::count_if(
        o.text.begin(), o.text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
    controller.session->type_text(o.text);
    // One key press per character reaches the window that has the focus.
    wait_until([&] { return screen.key_presses() - keys_before >= characters; }, 3s);
    const std::string read_back = screen.typed_text().substr(text_before.size());
    const std::string d = "\"" + o.text + "\" sent as text; the display read back \"" + read_back + "\" from " +
                          std::to_string(screen.key_presses() - keys_before) + " key presses for its " +
                          std::to_string(characters) + " characters";
    if (read_back == o.text) {
      table.ok("typing", d);
    } else {
      table.failed("typing", d + ": not the same");
    }
  });

  // ---- files
  attempt("files", [&] {
    std::vector<uint8_t> bytes(256 * 1024);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    mavu_proto::TransferId id{};
    for (auto& b : id) b = static_cast<uint8_t>(rng());
    const std::string name = "mavu-demo-" + random_hex(rng, 6) + ".bin";
    auto seen = await_task(runtime, files_round(controller.ctl->connection(), bytes, name, id));
    const auto hash = mavu_crypto::sha256(bytes);
    if (!seen.up.end.reply) throw Failed("upload: the host ended the stream without an answer");
    if (const auto* f = std::get_if<fr::Failed>(&*seen.up.end.reply)) throw Failed("upload refused: " + f->reason);
    const auto* created = std::get_if<fr::Created>(&*seen.up.end.reply);
    if (!created) throw Failed("upload: an unexpected answer from the host");
    std::string d = "uploaded " + name + " (" + std::to_string(bytes.size() / 1024) + " KiB) to " + created->path;
    // The listing of the folder it landed in.
    const fr::Listing* listing = nullptr;
    if (seen.list && seen.list->reply) listing = std::get_if<fr::Listing>(&*seen.list->reply);
    if (!listing) {
      const auto* f = seen.list && seen.list->reply ? std::get_if<fr::Failed>(&*seen.list->reply) : nullptr;
      throw Failed(d + "; listing its folder failed" + (f ? ": " + f->reason : std::string()));
    }
    bool listed = false;
    for (const auto& e : listing->entries) listed = listed || (e.name == name && e.size == bytes.size());
    d += "; the folder lists " + std::to_string(listing->entries.size()) + " entr" +
         (listing->entries.size() == 1 ? "y" : "ies") + (listed ? ", the file among them" : ", NOT the file");
    if (!seen.down || !seen.down->finished) {
      const auto* f = seen.down && seen.down->head.reply ? std::get_if<fr::Failed>(&*seen.down->head.reply) : nullptr;
      throw Failed(d + "; the download did not finish" + (f ? ": " + f->reason : std::string()));
    }
    const auto back = mavu_crypto::sha256(seen.down->data);
    const bool same = back == hash && seen.down->data.size() == bytes.size();
    d += "; downloaded back " + std::to_string(seen.down->data.size() / 1024) + " KiB, SHA-256 " + hex_of(hash, 8) +
         (same ? " on both sides" : " sent, " + hex_of(back, 8) + " back");
    if (listed && same) {
      table.ok("files", d);
    } else {
      table.failed("files", d);
    }
  });

  // ---- terminal and forwarded ports: connections of their own, by a
  // controller of the host's account with a certificate of the demo's issuer
  auto account_controller = [&](Controller& c, SessionKind kind, const std::string& label) -> std::string {
    if (!account) throw Failed("no account");
    if (!account_failure.empty()) throw Failed(account_failure);
    Peer peer = make_peer(rng, "Mavu demo " + label);
    auto cands = ask_host(peer.info, false, AuthMode::Account);
    await_task(runtime, connect_first(&c, cands, peer.options));
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(clock().wall_now().time_since_epoch()).count();
    auto end = await_task(runtime, account_auth(c.ctl.get(), peer.info.session, kind,
                                                account->certificate(peer.info.pubkey, static_cast<uint64_t>(secs))));
    if (!end.accepted()) {
      using R = mavu_proto::AccountReject;
      std::string why = end.result && end.result->reason ? *end.result->reason
                        : end.ended                        ? std::string("the host ended the stream")
                                                           : std::string("no verdict");
      if (end.account_reject) {
        switch (*end.account_reject) {
          case R::BadCert: why = "a bad certificate (the agent does not trust the demo's issuer)"; break;
          case R::ClockSkew: why = "not valid yet (the clocks differ)"; break;
          case R::WrongAccount: why = "another account"; break;
          case R::Disabled: why = "same-account control is off"; break;
          case R::NotBound: why = "the host is signed in to no account"; break;
          case R::Expired: why = "expired"; break;
        }
      }
      throw Failed("the host refused the account certificate: " + why);
    }
    return "a controller of the host's account (certificate of the demo's issuer)";
  };

  attempt("terminal", [&] {
    Controller extra;
    DropOnExit drop_extra{runtime, {&extra}};
    std::string d = account_controller(extra, SessionKind::Console, "terminal");
    const uint64_t a = 100 + rng() % 900, b = 100 + rng() % 900;
    // The typed line shows only the factors; the product comes from the shell.
    const std::string command = "echo mavu-demo $((" + std::to_string(a) + "*" + std::to_string(b) + "))";
    const std::string expected = "mavu-demo " + std::to_string(a * b);
    auto seen = await_task(runtime, rt::timeout(15s, terminal_round(extra.ctl->connection(), command)));
    extra.ctl->close(0, "done");
    const bool printed = seen.output.find(expected + "\r\n") != std::string::npos;
    d += "; ran `" + command + "` in " + (seen.end.started ? seen.end.started->shell : std::string("a shell")) +
         "; it printed " + (printed ? "\"" + expected + "\"" : "NOT \"" + expected + "\"");
    if (seen.end.exit && seen.end.exit->status)
      d += ", then exit ended it with status " + std::to_string(*seen.end.exit->status);
    else
      d += seen.end.exit ? ", then exit ended it" : ", and the terminal did NOT report its end";
    if (printed && seen.end.exit) {
      table.ok("terminal", d);
    } else {
      say("the terminal showed:\n" + seen.output);
      table.failed("terminal", d);
    }
  });

  attempt("forward", [&] {
    Controller extra;
    DropOnExit drop_extra{runtime, {&extra}};
    std::string d = account_controller(extra, SessionKind::Ports, "port forwarding");
    std::vector<uint8_t> bytes(64 * 1024);
    for (auto& x : bytes) x = static_cast<uint8_t>(rng());
    const std::string target = "127.0.0.1:" + std::to_string(echo->port());
    auto seen = await_task(runtime, rt::timeout(15s, forward_round(extra.ctl->connection(), target, bytes)));
    extra.ctl->close(0, "done");
    if (!seen.reply) throw Failed(d + ": the host ended the stream without an answer");
    if (const auto* f = std::get_if<mavu_proto::ports::Failed>(&seen.reply->msg))
      throw Failed(d + ": the host did not connect to " + target + ": " + f->reason);
    const auto hash = mavu_crypto::sha256(bytes), back = mavu_crypto::sha256(seen.back);
    const bool same = seen.back.size() == bytes.size() && hash == back;
    d += "; forwarded a connection to the echo server at " + target + ": sent " + std::to_string(bytes.size() / 1024) +
         " KiB, " + std::to_string(seen.back.size() / 1024) + " KiB came back, SHA-256 " + hex_of(hash, 8) +
         (same ? " both ways" : " sent, " + hex_of(back, 8) + " back");
    if (same) {
      table.ok("forward", d);
    } else {
      table.failed("forward", d);
    }
  });
  if (echo && table.has("forward") && echo->connections() > 0)
    say("the echo server saw " + std::to_string(echo->connections()) + " connection(s)");

  // ---- clipboard, both ways
  attempt("clipboard", [&] {
    // The host's copy: another program copies; the session passes it on.
    // Until the host's clipboard thread has looked once a copy goes
    // unnoticed, so it is copied again, each time a new text.
    const std::string tag = random_hex(rng, 6);
    std::vector<std::string> copied;
    std::optional<std::string> arrived;
    size_t from = controller.session->messages().size();
    for (int i = 0; i < 10 && !arrived; ++i) {
      copied.push_back("copied on the host " + tag + "." + std::to_string(i));
      host_clipboard->copy(copied.back());
      wait_until(
          [&] {
            auto msgs = controller.session->messages();
            for (size_t k = from; k < msgs.size(); ++k)
              if (auto* c = std::get_if<mavu_proto::session::ClipboardText>(&msgs[k].msg)) arrived = c->text;
            return arrived.has_value();
          },
          500ms);
    }
    std::string d;
    const bool host_to_ctl =
        arrived && std::find(copied.begin(), copied.end(), *arrived) != copied.end();
    d = arrived ? "host to controller \"" + *arrived + "\"" + (host_to_ctl ? "" : " (NOT what was copied)")
                : "host to controller: nothing arrived";
    // The controller's copy: the host puts it on its clipboard, another
    // program reads it there.
    const std::string mine = "copied on the controller " + tag;
    controller.session->send(mavu_proto::session::ClipboardText{mine});
    const bool ctl_to_host = wait_until([&] { return host_clipboard->seen(mine); }, 5s);
    d += std::string("; controller to host \"") + mine + "\"" +
         (ctl_to_host ? ", read back from the X CLIPBOARD" : ": NOT on the X CLIPBOARD");
    if (host_to_ctl && ctl_to_host) {
      table.ok("clipboard", d);
    } else {
      table.failed("clipboard", d);
    }
  });

  // ---- a second controller watching at the same time
  attempt("viewers", [&] {
    Peer peer = make_peer(rng, "Mavu demo viewer");
    auto cands = ask_host(peer.info, false, mode);
    await_task(runtime, connect_first(&viewer, cands, peer.options));
    authenticate(viewer, peer.info.session, SessionKind::View);
    const uint64_t first_before = controller.session->video().decoded;
    mavu_testing::SessionClientOptions vopts;
    await_task(runtime, start_session(&viewer, std::move(vopts), false, 15));
    const uint64_t second = viewer.session->video().decoded;
    const uint64_t first = controller.session->video().decoded - first_before;
    size_t sessions = 0;
    if (auto s = agent_status(o.agent, env)) {
      auto rows = s->find("sessions");
      if (rows != s->end() && rows->is_array()) sessions = rows->size();
    }
    const std::string ended = await_task(runtime, end_session(&viewer));
    await_task(runtime, drop_controller(&viewer));
    const std::string d = "a second controller (view only) decoded " + std::to_string(second) +
                          " pictures while the first decoded " + std::to_string(first) + "; the host listed " +
                          std::to_string(sessions) + " sessions; the viewer left with " + ended;
    if (second > 0 && first > 0 && sessions >= 2) {
      table.ok("viewers", d);
    } else {
      table.failed("viewers", d);
    }
  });

  // ---- end the session
  const std::string ended = await_task(runtime, end_session(&controller));
  table.ok("end", "Close sent, the host closed the connection with " + ended);
  const auto last = controller.session->last_picture();
  if (last) {
    mavu_demo::write_png(o.png, last->width, last->height, last->rgb);
    png_written = fs::absolute(o.png).string();
    if (!table.has("watch")) say("the last picture in " + png_written);
  }
  // Counted after the end: what arrived while the other rows ran and while closing too.
  collect();
  await_task(runtime, drop_controller(&controller));

  // ---- stop the agent
  if (watcher) watcher->stop(2s);
  // SIGTERM: the agent tells its controllers, signs off and ends with 0.
  const int agent_exit = agent.stop(10s);
  const bool signed_off = server.wait(
      [&](const std::vector<mavu_testing::SignalConnection>& c) { return c.size() > *conn && c[*conn].closed; }, 2s);
  const std::string stopped = "stopped with SIGTERM: exit status " + std::to_string(agent_exit) +
                              (signed_off ? ", signed off at the server" : ", still signed in at the server");
  if (agent_exit == 0) {
    table.ok("agent", stopped);
  } else {
    table.failed("agent", stopped);
    std::cerr << "mavu-demo: the agent did not end cleanly; its last lines:\n" << mavu_demo::tail_of(agent_log, 25);
  }
  if (o.keep) say("kept " + folder.path().string());
  return table.failures().empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (auto code = mavu_demo::parse_options(argc, argv, o, std::cout, std::cerr)) return *code;
  // The temporary folder, with everything the demo's fixtures make in the
  // temporary directory (PulseAudio's folder, Xvfb's log), is swept however
  // the driver ends. Set up while the driver is one thread.
  std::optional<Folder> folder;
  std::optional<mavu_demo::Sweeper> sweeper;
  try {
    folder.emplace(o.keep);
    ::setenv("TMPDIR", folder->path().c_str(), 1);
    if (!o.keep) sweeper.emplace(folder->path());
  } catch (const std::exception& e) {
    std::cerr << "mavu-demo: " << e.what() << std::endl;
    return 1;
  }
  install_signals();
  std::vector<std::string> rows = {"sign-in", "path", "auth"};
  rows.insert(rows.end(), o.rows.begin(), o.rows.end());
  rows.insert(rows.end(), {"end", "agent"});
  mavu_demo::Table table(rows);
  int rc = 1;
  try {
    rc = run(o, *folder, table);
  } catch (const Interrupted&) {
    std::cerr << "mavu-demo: interrupted; everything it started is stopped" << std::endl;
    table.fail_pending("interrupted");
    rc = 130;
  } catch (const std::exception& e) {
    std::cerr << "mavu-demo: " << e.what() << std::endl;
    // The row it stopped at says so too (the first line of the message).
    const std::string what = e.what();
    table.fail_pending(what.substr(0, what.find('\n')));
    rc = 1;
  }
  std::cout << "\n== what happened ==\n" << table.render() << std::flush;
  return rc;
}
