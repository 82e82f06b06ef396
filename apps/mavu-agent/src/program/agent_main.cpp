// The run mode's start-up: the long-lived objects in a fixed order, every
// background task, then the accept loop until the endpoint stops accepting.
#include <fstream>
#include <iterator>

#include "mavu_account/cert.hpp"
#include "mavu_agent/accept.hpp"
#include "mavu_agent/account.hpp"
#include "mavu_agent/awake.hpp"
#include "mavu_agent/config.hpp"
#include "mavu_agent/connlog.hpp"
#include "mavu_agent/peer.hpp"
#include "mavu_agent/portmap.hpp"
#include "mavu_agent/ipc.hpp"
#include "mavu_agent/program.hpp"
#include "mavu_agent/rendezvous.hpp"
#include "mavu_agent/update.hpp"
#include "mavu_agent/version.hpp"
#include "mavu_agent/walls.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_host/files.hpp"
#include "mavu_host/pathmem.hpp"
#include "mavu_host/session.hpp"
#include "mavu_host/ports.hpp"
#include "mavu_host/wallpaper.hpp"
#include "mavu_i18n/i18n.hpp"
#include "mavu_net/punch.hpp"
#include "mavu_net/signal.hpp"
#include "mavu_net/tls_config.hpp"

namespace mavu_agent {

namespace rt = mavu_rt;

namespace {

std::vector<mavu_crypto::Bytes> protocols() {
  std::vector<mavu_crypto::Bytes> out;
  for (int v = 15; v >= 1; --v) {
    std::string id = "mavu-p2p/" + std::to_string(v);
    out.emplace_back(id.begin(), id.end());
  }
  return out;
}

std::string candidates_text(const std::vector<mavu_proto::Candidate>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += list[i].addr.to_string();
  }
  return out + "]";
}

void missing(std::string_view what) {
  MAVU_WARN("mavu_agent", "not started: not part of this build", {{"task", what}});
}

#ifdef MAVU_TEST_HOOKS
// Test builds: a test (or the demo) that runs this program as a process of
// its own against its fake account service names that service's test CA
// (MAVU_TEST_TLS_ROOTS, a PEM file) and the issuers of its controllers'
// certificates (MAVU_TEST_ISSUERS). Set before any client is made.
void trust_from_env() {
  const auto env = mavu_base::Env::process();
  if (auto file = env.get("MAVU_TEST_TLS_ROOTS"); file && !file->empty()) {
    std::ifstream in(*file, std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), {});
    if (pem.empty()) {
      MAVU_WARN("mavu_agent", "test roots unreadable", {{"path", *file}});
    } else {
      mavu_net::http::trust_test_roots(std::move(pem));
    }
  }
  if (!mavu_account::cert::testing::trust_issuers_from(env))
    MAVU_WARN("mavu_agent", "test issuers unreadable: the built-in table stays");
}
#endif

}  // namespace

AgentSeams& AgentSeams::process() {
  static AgentSeams seams = [] {
    AgentSeams s;
    s.ipc_server = [](std::shared_ptr<state::AgentState> st) {
      ipc::Hooks hooks;
      hooks.set_keep_awake = [](std::shared_ptr<state::AgentState> a, bool on) { awake::set(*a, on); };
      hooks.port_mapping_changed = [] { portmap::SETTING.notify_one(); };
      return ipc::listen(std::move(st), std::move(hooks));
    };
    s.rendezvous = [](std::shared_ptr<mavu_net::node::Node> node, std::shared_ptr<state::AgentState> st,
                      PendingMap pending) {
      RendezvousOptions o;
      // The process-wide notification, without ownership.
      o.portmap.changed = std::shared_ptr<rt::Notify>(std::shared_ptr<void>(), &portmap::CHANGED);
      o.portmap.public_addr = []() -> std::optional<mavu_net::SocketAddr> {
        auto a = portmap::public_address();
        if (!a) return std::nullopt;
        return mavu_net::p2p::from_proto(*a);
      };
      return rendezvous_loop(std::move(st), std::move(node), std::move(pending), std::move(o));
    };
    s.portmap = [](std::shared_ptr<mavu_net::node::Node> node, std::shared_ptr<state::AgentState> st, PendingMap) {
      return portmap::run(std::move(st), std::move(node));
    };
    s.services = [](std::shared_ptr<state::AgentState> st) {
      rt::spawn(account::verify_loop(st));
      rt::spawn(connlog::run(st));
      walls::Sources walls;
      walls.picture = []() -> std::optional<std::vector<std::uint8_t>> {
        auto p = mavu_host::wallpaper::picture();
        if (!p) return std::nullopt;
        return std::move(p->second);
      };
      walls.base_url = [](const config::Config& c) { return update::base_url(c, update::hooks().env); };
      rt::spawn(walls::upload_loop(st, std::move(walls)));
      rt::spawn(update::update_loop(st));
      rt::spawn(update::install_ready(st, update::Trigger::Start));
      rt::spawn(update::health_loop(st));
      rt::spawn(update::migrate_loop());
      rt::spawn(update::send_crash_reports(st));
      rt::spawn(awake::keep_awake_loop(st));
    };
    s.lan = [](std::shared_ptr<mavu_net::node::Node> node, std::shared_ptr<state::AgentState> st, PendingMap pending) {
      return lan_requests(std::move(node), std::move(st), std::move(pending));
    };
    s.reap_spares = [] { return mavu_agent::reap_spares(); };
    return s;
  }();
  return seams;
}

rt::awaitable<void> agent_main() {
  const AgentSeams& seams = AgentSeams::process();
#ifdef MAVU_TEST_HOOKS
  trust_from_env();
#endif
  // 1. The panel, on its own thread.
  run_panel();
  // 2. Settings and their language.
  config::Config cfg = config::Config::load();
  if (cfg.language) mavu_i18n::set_locale(*cfg.language);
  // 3. Identity; its failure ends the start-up.
  auto identity = std::make_shared<const mavu_crypto::Identity>(config::load_identity());
  // 4. The signalling hello carries the same version the updater compares with.
  {
    std::lock_guard lk(mavu_net::signal::APP_VERSION_MU);
    mavu_net::signal::APP_VERSION = std::string(version());
  }
  MAVU_INFO("mavu_agent", "agent starting",
            {{"key", identity->fingerprint()}, {"version", version()}, {"build", build_stamp()}});
  // 5.
  auto st = std::make_shared<state::AgentState>(std::move(cfg), identity);
  // The owner's end of a connection also ends its record in the log.
  st->connlog_over = [](const state::Key32& key) { connlog::over(key); };
  // 6. Update status, then the resume store with its periodic saving.
  update::init_status(*st);
  auto resume_saver = update::load_resume(st);
  // 7.
  mavu_host::pathmem::init(config::data_dir() / "paths.txt");
  // The file streams keep out of the data directory.
  {
    mavu_host::files::Settings fs;
    fs.data_dir = config::data_dir();
    mavu_host::files::configure(std::move(fs));
  }
  // 8. The sessions' input-permission probe, unless something set it before.
  if (!mavu_host::session::MAC_INPUT_CHECK) mavu_host::session::MAC_INPUT_CHECK = fresh_input_access;
  // 9. The permission watch.
  rt::spawn(mac_permissions(st));
  // 10. The node; its failure ends the start-up.
  auto node = mavu_net::node::Node::create(identity, 0, protocols());
  // 11. Port forwards never reach the agent's own socket.
  mavu_host::ports::OWN_PORT.store(node->port());
  // 12. Background services.
  update::hooks().release_portmap = [] { return portmap::release(); };
  // The update guard's heartbeat counts a binding the account service confirmed.
  update::hooks().binding_confirmed = [] { return account::account_confirmed(); };
  if (seams.services) seams.services(st);
  // 13.
  MAVU_INFO("mavu_agent", "listening",
            {{"port", static_cast<uint64_t>(node->port())}, {"candidates", candidates_text(node->local_candidates())}});
  // 14. The local control socket.
  if (seams.ipc_server) {
    rt::spawn(seams.ipc_server(st));
  } else {
    missing("ipc server");
  }
  // 15.
  auto pending = std::make_shared<PendingRequests>();
  // 16.
  if (seams.rendezvous) {
    rt::spawn(seams.rendezvous(node, st, pending));
  } else {
    missing("rendezvous loop");
  }
  if (seams.lan) {
    rt::spawn(seams.lan(node, st, pending));
  } else {
    missing("lan responder");
  }
  if (seams.portmap) {
    rt::spawn(seams.portmap(node, st, pending));
  } else {
    missing("router port mapping");
  }
  if (seams.reap_spares) {
    rt::spawn(seams.reap_spares());
  } else {
    missing("spare-endpoint reaper");
  }
  rt::spawn(stop_watch(st));
  // 17. Until the endpoint accepts no more; each accepted connection of a
  // pending request also tries the direct-path upgrade.
  auto cx = std::make_shared<AcceptContext>();
  cx->node = node;
  cx->host = state_host(st);
  cx->pending = pending;
  // The deny list and the account check of certificates, then the upgrade.
  cx->hooks = account_accept_hooks(st);
  cx->hooks.hand_over = peer::hand_over_hook(st, peer::agent_parts(node, st));
  cx->hooks.host_upgrade = [node, pending](const mavu_net::quic::Connection& conn) {
    return host_upgrade(node, pending, conn);
  };
  std::shared_ptr<const AcceptContext> ccx = cx;
  auto accepting = serve(ccx);
  co_await std::move(accepting);
}

}  // namespace mavu_agent
