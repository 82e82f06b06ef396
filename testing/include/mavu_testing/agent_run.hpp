#pragma once
// The real agent program for tests and benchmarks that watch it from outside:
// `mavu-agent run` with a temporary data folder, signed in at a fake
// signalling server (whose Welcome names a fake STUN server), every other
// service address on loopback, and a permanent password; controllers ask
// for it through the server and authenticate with that password.
//
//   mavu_testing::AgentRun agent({.exe = MAVU_AGENT_EXE, .env = {{"DISPLAY", x.name()}}});
//   auto ctl = runtime.block_on(agent.controller("viewer"));
//   auto s = SessionClient::start(*ctl);
//   ... proc_stats(agent.pid()) ...
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_rt/common.hpp"
#include "mavu_testing/test_controller.hpp"

namespace mavu_testing {

class FakeSignal;
class FakeStunServer;
class TempDir;

struct AgentRunOptions {
  std::filesystem::path exe;
  // Added to the agent's environment (DISPLAY, PULSE_SERVER, MAVU_EMU_UP, ...);
  // PATH and the sanitizers' settings come from the caller's.
  std::map<std::string, std::string> env;
  std::string password = "agent-run-password";
  // A program the agent runs under (heaptrack ...): these words come before
  // the agent's own command line. Its output goes to the agent's log.
  std::vector<std::string> wrap;
  std::chrono::milliseconds sign_in_limit{30000};
};

class AgentRun {
 public:
  // Configures the data folder, starts the agent and waits until it has
  // signed in. Throws std::runtime_error with the agent's last lines when it
  // does not.
  explicit AgentRun(AgentRunOptions options);
  // SIGTERM, then SIGKILL to its process group after 10 s.
  ~AgentRun();
  AgentRun(const AgentRun&) = delete;
  AgentRun& operator=(const AgentRun&) = delete;

  // The agent's own process (also when it runs under a wrapper).
  pid_t pid() const { return agent_pid_; }
  // Its QUIC port, from its answer to a connection request.
  uint16_t port();
  const std::filesystem::path& data() const { return data_; }
  // Its standard output and error.
  const std::filesystem::path& log() const;
  // How many lines of its log hold `needle`.
  size_t log_count(std::string_view needle) const;
  // The last lines of its log.
  std::string log_tail(size_t lines = 30) const;
  // Waits until at least `n` lines hold `needle`; false after `limit`.
  bool wait_log(std::string_view needle, size_t n, std::chrono::milliseconds limit) const;
  // Stops it as the destructor does; its exit status (-signal when killed).
  int stop();

  // A controller that asked for the host through the signalling server,
  // connected to its port on loopback and authenticated with the password
  // for a session of `kind`. Throws when any step fails. Run it on a runtime.
  mavu_rt::awaitable<std::unique_ptr<TestController>> controller(
      std::string name, mavu_proto::SessionKind kind = mavu_proto::SessionKind::Control,
      ControllerOptions options = {});

 private:
  // Sends an Incoming for `peer` and returns the answer's port.
  uint16_t ask(const mavu_proto::PeerInfo& peer);
  std::optional<size_t> signed_in_connection() const;

  AgentRunOptions opts_;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<FakeStunServer> stun_;
  std::unique_ptr<FakeSignal> server_;
  std::filesystem::path log_;
  std::filesystem::path data_;
  pid_t pid_ = -1;        // what was started (the wrapper, when there is one)
  pid_t agent_pid_ = -1;  // the agent itself
  int status_ = 0;
  uint16_t port_ = 0;
};

// The last `lines` lines of a text file (empty when it cannot be read).
std::string tail_of(const std::filesystem::path& file, size_t lines);

}  // namespace mavu_testing
