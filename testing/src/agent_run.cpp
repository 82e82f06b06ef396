/*
 * Runs a real agent process against a fake STUN server and a fake signalling server on loopback.
 * The constructor starts the servers, runs two short agent commands to store settings and
 * password, then starts the long-lived `run` process and waits for its sign-in. After that, `ask`
 * sends a connection request through the signalling server and polls the recorded messages for the
 * answer. `port` and `controller` build on `ask`, and `controller` goes on to connect and give the
 * password. `stop` ends the process and keeps its status, and the destructor calls it. The
 * children append to one log, which the log methods read afresh on each call.
 */
#include "mavu_testing/agent_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_base/gcc_warnings.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_proto/signal.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_signal.hpp"
#include "mavu_testing/fake_stun.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace mavu_testing {

namespace {

namespace fs = std::filesystem;
namespace sm = mavu_proto::server_msg;
namespace cm = mavu_proto::client_msg;
using namespace std::chrono_literals;

// Builds the child's whole environment: `vars` plus the listed variables of this process, and
// nothing else is inherited. An entry in `vars` wins over the process's own value.
std::vector<std::string> env_of(const std::map<std::string, std::string>& vars) {
  std::map<std::string, std::string> all = vars;
  const auto process = mavu_base::Env::process();
  for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "MAVU_LOG"})
    if (auto v = process.get(keep); v && !all.count(keep)) all[keep] = *v;
  if (!all.count("PATH")) all["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> out;
  for (auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// Starts `argv` in a process group of its own, its output appended to `log`,
// its standard input `input` (a file) or /dev/null.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& vars,
            const fs::path& log, const std::optional<fs::path>& input = std::nullopt) {
  // posix_spawn wants mutable `char*` arrays ending in a null pointer. The copies `a` and `e` own
  // the characters, so they must stay alive and unchanged until the spawn call returns.
  std::vector<std::string> a = argv;
  std::vector<char*> args;
  for (auto& s : a) args.push_back(s.data());
  args.push_back(nullptr);
  auto e = env_of(vars);
  std::vector<char*> envp;
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::string in = input ? input->string() : "/dev/null";
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  // The file actions run in the child in the order added, so descriptor 1 must be the log before
  // it is duplicated to 2. O_APPEND lets successive commands share one log without overwriting
  // each other.
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid. `stop` relies on this when it kills
  // `-pid_`, and so does `member_named` when it is given `pid_` as the group.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // The error comes back as the return value, not in errno, hence strerror(rc) below.
  const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// Reaps `pid` and folds its end into one number: the exit code when it exited, else minus the
// signal number, so a child ended by SIGKILL gives -9. An interrupted wait is taken up again.
int wait_status(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

// The process named `comm` in the process group `group`, if any.
std::optional<pid_t> member_named(pid_t group, const std::string& comm) {
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read. The text is then empty, no parenthesis
    // is found and the entry is skipped.
    std::ifstream in(it->path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The name stands in parentheses and may hold spaces and parentheses itself, so it runs from
    // the first `(` to the last `)`. In `12 (a) b) S 1 12` the name is `a) b`, the parent 1 and
    // the group 12.
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (text.substr(open + 1, close - open - 1) != comm) continue;
    // After the name: state, ppid, pgrp.
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group) return static_cast<pid_t>(std::stol(name));
  }
  return std::nullopt;
}

}  // namespace

// The order matters: the servers come up first because their port and URL go into the agent's
// settings, and each setup command is waited for before the next process starts.
AgentRun::AgentRun(AgentRunOptions options) : opts_(std::move(options)) {
  dir_ = std::make_unique<TempDir>("mavu-agent-run");
  stun_ = std::make_unique<FakeStunServer>();
  FakeSignalOptions so;
  so.script.welcome.stun = {"stun:127.0.0.1:" + std::to_string(stun_->port())};
  server_ = std::make_unique<FakeSignal>(so);
  log_ = *dir_ / "agent.log";
  data_ = *dir_ / "data";
  fs::create_directories(*dir_ / "home");
  // The assignments that follow replace the caller's values for the same names, except
  // MAVU_NO_PANEL, which a caller may set itself.
  auto vars = opts_.env;
  vars["MAVU_AGENT_DATA"] = data_.string();
  vars["HOME"] = (*dir_ / "home").string();
  // Nothing leaves loopback: no LAN answers, no router mapping, no update server.
  vars["MAVU_LAN"] = "0";
  vars["MAVU_PORTMAP"] = "0";
  // No panel on the test display; the runs answer approvals themselves.
  if (!vars.count("MAVU_NO_PANEL")) vars["MAVU_NO_PANEL"] = "1";
  vars["MAVU_UPDATE_URL"] = "http://127.0.0.1:9";
  vars["MAVU_ACCOUNT_URL"] = "https://127.0.0.1:9";
  const std::string exe = opts_.exe.string();
  if (int st = wait_status(spawn({exe, "config", "--server", server_->url(), "--name", "agent run", "--keep-awake",
                                  "false", "--auto-update", "false", "--crash-reports", "false"},
                                 vars, log_));
      st != 0)
    throw std::runtime_error("mavu-agent config failed (" + std::to_string(st) + "):\n" + log_tail());
  // The password reaches the command on its standard input (the `-` argument), so it does not
  // appear in an argument list. The file can go once the command has exited.
  const fs::path pw = dir_->write("password.txt", opts_.password + "\n");
  if (int st = wait_status(spawn({exe, "set-password", "-"}, vars, log_, pw)); st != 0)
    throw std::runtime_error("mavu-agent set-password failed (" + std::to_string(st) + "):\n" + log_tail());
  fs::remove(pw);

  std::vector<std::string> argv = opts_.wrap;
  argv.push_back(exe);
  argv.push_back("run");
  // With a wrapper this is the wrapper's pid, and the agent is some other member of its group.
  // `pid_` is the direct child, the one that can be waited for, while `agent_pid_` is the one to
  // signal.
  pid_ = spawn(argv, vars, log_);
  agent_pid_ = pid_;
  if (!opts_.wrap.empty()) {
    std::optional<pid_t> found;
    // The wrapper may take a while to start the agent, so the group is searched repeatedly. If the
    // agent does not show up in time, `agent_pid_` stays the wrapper's.
    eventually([&] { return (found = member_named(pid_, "mavu-agent")).has_value(); }, opts_.sign_in_limit);
    if (found) agent_pid_ = *found;
  }
  if (!server_->wait_signed_in(1, opts_.sign_in_limit)) {
    // The tail is read before stopping, so that shutdown messages do not push the cause out of it.
    // `stop` is called by hand because a constructor that throws does not get its destructor run.
    const std::string tail = log_tail();
    stop();
    throw std::runtime_error("the agent did not sign in:\n" + tail);
  }
}

AgentRun::~AgentRun() { stop(); }

// Can be called again: once the child is reaped `pid_` is -1 and the stored status is returned.
// SIGTERM goes to the agent itself rather than to a wrapper, then the direct child gets 10 s to
// end, checked every 20 ms.
int AgentRun::stop() {
  if (pid_ <= 0) return status_;
  ::kill(agent_pid_, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + 10s;
  int st = 0;
  pid_t r = 0;
  while ((r = ::waitpid(pid_, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    mavu_base::sleep_blocking(*mavu_base::Clock::system(), 20ms);
  // Zero means the child is still running after the deadline. The whole group is then killed,
  // wrapper and agent alike, and the blocking wait reaps the child.
  if (r == 0) {
    ::kill(-pid_, SIGKILL);
    st = 0;
    ::waitpid(pid_, &st, 0);
  }
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  pid_ = -1;
  return status_;
}

const fs::path& AgentRun::log() const { return log_; }

// Counts matching lines, not occurrences: a line holding `needle` twice counts once. A log that
// cannot be opened counts 0.
size_t AgentRun::log_count(std::string_view needle) const {
  std::ifstream in(log_);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) n += line.find(needle) != std::string::npos;
  return n;
}

std::string tail_of(const std::filesystem::path& file, size_t lines) {
  std::ifstream in(file);
  std::deque<std::string> last;
  std::string line;
  while (std::getline(in, line)) {
    last.push_back(line);
    // Dropping from the front keeps at most `lines` lines in memory. With `lines` 2 and a file of
    // a, b, c, the third push makes three, a is dropped, and b and c are returned.
    if (last.size() > lines) last.pop_front();
  }
  std::string out;
  for (auto& l : last) out += l + "\n";
  return out;
}

std::string AgentRun::log_tail(size_t lines) const { return tail_of(log_, lines); }

bool AgentRun::wait_log(std::string_view needle, size_t n, std::chrono::milliseconds limit) const {
  return eventually([&] { return log_count(needle) >= n; }, limit);
}

// Scans all connections and keeps the last match, so after a reconnect the newest open one is
// used.
std::optional<size_t> AgentRun::signed_in_connection() const {
  std::optional<size_t> last;
  for (size_t i = 0; i < server_->connections(); ++i) {
    auto c = server_->connection(i);
    if (c.signed_in && !c.closed) last = i;
  }
  return last;
}

// Asks the host to accept `peer` and returns the port to reach it on. Throws when the agent is not
// signed in, does not answer within 15 s, refuses, or has given no port so far.
uint16_t AgentRun::ask(const mavu_proto::PeerInfo& peer) {
  auto conn = signed_in_connection();
  if (!conn) throw std::runtime_error("the agent is not signed in");
  server_->send(*conn, sm::Incoming{mavu_proto::AuthMode::Password, peer, false});
  std::optional<cm::Answer> answer;
  eventually(
      [&] {
        // Each poll goes through all messages of the connection again. Comparing the session keeps
        // an answer to an earlier request from being taken for this one.
        for (auto& m : server_->messages(*conn))
          if (auto* a = std::get_if<cm::Answer>(&m); a && a->session == peer.session) answer = *a;
        return answer.has_value();
      },
      15s);
  if (!answer) throw std::runtime_error("the host did not answer the connection request:\n" + log_tail());
  if (!answer->accept) throw std::runtime_error("the host turned the connection request away");
  for (auto& c : answer->candidates)
    if (c.addr.port()) return port_ = c.addr.port();
  // Its only candidate on loopback is the one the STUN server reflects; a
  // re-gathering that lost its STUN answers leaves the list empty for a
  // while. The port it answered with before still reaches it.
  if (port_) return port_;
  throw std::runtime_error("the host's answer holds no port:\n" + log_tail());
}

// The first call costs a full request and answer unless `ask` has already stored a port; later
// calls return the stored one.
uint16_t AgentRun::port() {
  if (port_) return port_;  // the host's port stays for its life
  // A request nobody follows up: its answer carries the port.
  mavu_proto::PeerInfo probe;
  probe.session = 1;
  probe.name = "port probe";
  port_ = ask(probe);
  return port_;
}

// g++ 12 pairs the coroutine frame's operator delete with the wrong
// allocation function (a false positive of its coroutine lowering).
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")
mavu_rt::awaitable<std::unique_ptr<TestController>> AgentRun::controller(std::string name, mavu_proto::SessionKind kind,
                                                                          ControllerOptions options) {
  // The generator is shared by all runs in the process, hence the mutex. Its block ends before the
  // first co_await, so the lock is not held while the coroutine is suspended.
  static std::mutex rng_mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::array<uint8_t, 32> secret{};
  uint64_t session = 0;
  {
    std::lock_guard lk(rng_mu);
    for (auto& b : secret) b = static_cast<uint8_t>(rng());
    // Dropping the top bit and setting the lowest gives an odd, non-zero number below 2^63: a draw
    // of 6 becomes 3, a draw of 0 becomes 1.
    session = (rng() >> 1) | 1;
    // Gives an id from 200000000 to 899999999, nine digits long. A caller that brings its own
    // secret keeps its own id too.
    if (!options.identity_secret) options.device_id = 200000000 + rng() % 700000000;
  }
  if (!options.identity_secret) options.identity_secret = secret;
  options.name = name;
  mavu_proto::PeerInfo peer;
  peer.session = session;
  peer.device_id = options.device_id;
  // The key announced in the request comes from the same secret the connection is made with, and
  // `hello` below repeats the same session number, so both sides speak of one peer and one
  // session.
  peer.pubkey = mavu_crypto::Identity::from_secret(*options.identity_secret).public_key();
  peer.name = name;
  // `ask` is an ordinary call, not awaited: the coroutine holds its thread until the host has
  // answered.
  const uint16_t port = ask(peer);
  auto connecting = TestController::connect(mavu_net::SocketAddr::v4({127, 0, 0, 1}, port), options);
  auto ctl = co_await std::move(connecting);
  co_await ctl->open_control();
  co_await ctl->hello(session, mavu_proto::AuthMode::Password, kind);
  PasswordPlan plan;
  // The permanent password for both salts: the temporary one is not known here.
  plan.guesses = {opts_.password, opts_.password};
  auto asking = ctl->password(std::move(plan));
  auto end = co_await std::move(asking);
  if (!end.accepted())
    throw std::runtime_error("the host refused the password" +
                             (end.result && end.result->reason ? ": " + *end.result->reason : std::string()));
  co_return ctl;
}
MAVU_GCC_IGNORE_END

}  // namespace mavu_testing
