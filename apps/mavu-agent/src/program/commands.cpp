// The one-shot subcommands: the ones that ask the running agent over the
// local control socket, and the ones that work locally.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "mavu_agent/ipc.hpp"
#include "mavu_agent/program.hpp"
#include "mavu_agent/sysinfo.hpp"
#include "mavu_agent/update.hpp"
#include "mavu_agent/version.hpp"
#include "mavu_base/json.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_net/http.hpp"
#include "mavu_net/signal.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_proto/device_id.hpp"
#include "mavu_update/check.hpp"
#include "mavu_update/mac.hpp"

namespace mavu_agent {

namespace rt = mavu_rt;
namespace json = mavu_base::json;
namespace pipc = mavu_proto::ipc;
using mavu_base::Error;

namespace {

// Joins several lambdas into one object by inheriting from each and exposing all their call
// operators. std::visit in pick() then selects by the command's type, and a command type without a
// handler does not compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets `Overload{...}` take its base types from the lambdas passed in, whose types have no names
// to write out.
template <class... F>
Overload(F...) -> Overload<F...>;

// write may take only part of the text, so the loop drops what was accepted and goes on: of 100
// bytes with 60 written, the next call starts at byte 60.
void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// One request to the running agent; its lines go to standard output. An
// `error` answer fails the subcommand.
rt::awaitable<int> ask(pipc::IpcRequest request, Io io, bool name_socket = true) {
  ipc::ClientOptions o;
  o.env = io.env;
  // The callback below holds its own copy of the output function, so it does not depend on `io`.
  auto out = io.out;
  o.out = [out](std::string_view line) {
    std::string l(line);
    l += '\n';
    out(l);
    return true;
  };
  auto call = ipc::client(std::move(request), std::move(o));
  std::optional<ipc::NoAgent> none;
  ipc::ClientOutcome r;
  try {
    r = co_await std::move(call);
  } catch (const ipc::NoAgent& e) {
    // With `name_socket` off, the caller gets NoAgent as it was thrown. set_password asks for this
    // because a missing agent is no failure there: it catches the exception and writes the file.
    if (!name_socket) throw;
    none = e;
  }
  // For the other commands a missing agent is the failure to report, so the error gains the socket
  // path that was tried.
  if (none) throw std::move(none->context("connecting to " + ipc::socket_path(io.env).string()));
  if (r.error) throw Error(*r.error);
  co_return 0;
}

// A Unicode control character (C0, DEL, C1) in valid UTF-8.
bool has_control(std::string_view s) {
  // Works on code points because the C1 range cannot be found byte by byte: À is C3 80 in UTF-8,
  // and its second byte alone would look like a control character.
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = mavu_base::utf8::decode(s, i, cp);
    // Text that does not decode ends the scan with false. The answer therefore says nothing about
    // validity, and the name and update URL checks test valid() first.
    if (n == 0) return false;
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return true;
    i += n;
  }
  return false;
}

// Why `url` cannot be connected to as a server: its host and port as the
// connection reads them. None when it can.
std::optional<std::string> host_port_problem(std::string_view host, std::optional<std::uint32_t> port) {
  // Tested first, so a URL lacking a host is reported as that even if its port is bad too.
  if (host.empty()) return "the URL names no host";
  if (host.find('@') != std::string_view::npos) return "a user name in the URL is not supported";
  // An absent port is accepted. The 32-bit type lets a value such as 70000 arrive whole and be
  // refused; in 16 bits it would have become 4464.
  if (port && (*port == 0 || *port > 65535)) return "the port must be a number from 1 to 65535";
  return std::nullopt;
}

// Judges the URL that signal_url makes of the value, not the typed text, because a bare host name
// is allowed too. It throws on a problem and otherwise changes nothing: config_cmd stores the
// value as it was typed.
void check_server(const std::string& value) {
  auto url = mavu_proto::signal_url(value);
  if (!url) throw Error("server must be a ws:// or wss:// URL or a host name");
  // This message leaves the URL out, unlike the one at the end, since printing it would send the
  // control character to the terminal.
  if (has_control(*url)) throw Error("--server: the URL holds a control character");
  std::optional<std::string> why;
  try {
    const auto [host, port] = mavu_net::signal::host_port(*url);
    why = host_port_problem(host, port);
  } catch (const Error&) {
    // A host_port failure is reported as a port problem, in the same words host_port_problem uses
    // for a number out of range.
    why = "the port must be a number from 1 to 65535";
  }
  if (why) throw Error("--server " + *url + ": " + *why);
}

void check_update_url(const std::string& value) {
  const std::string_view t = mavu_base::utf8::trim_white_space(value);
  if (t.empty()) return;  // removes the setting
  // Comes before `shown` is built, because the later messages print the URL and would otherwise
  // carry bad bytes or control characters to the terminal.
  if (!mavu_base::utf8::valid(t) || has_control(t)) throw Error("--update-url: the URL is not plain text");
  const std::string shown(t);
  auto parts = mavu_net::http::parse_url(t);
  if (!parts) {
    // Either no URL at all, or one whose port or host the URL parser refused.
    if (t.find("://") == std::string_view::npos)
      throw Error("--update-url " + shown + ": not an http:// or https:// URL");
    throw Error("--update-url " + shown + ": not a URL with a host and a port from 1 to 65535");
  }
  if (parts->scheme != "http" && parts->scheme != "https")
    throw Error("--update-url " + shown + ": not an http:// or https:// URL");
  if (auto why = host_port_problem(parts->host, parts->port)) throw Error("--update-url " + shown + ": " + *why);
}

// Loads the stored settings, replaces those that were given and saves the whole set, so
// unmentioned settings survive. With no option at all it still saves and prints the summary.
rt::awaitable<int> config_cmd(cmd::Config c, Io io) {
  // Checks all the values before the file is loaded or saved: one bad option throws here and none
  // of the others in the same call is stored.
  check_config(c);
  config::Config cfg = config::Config::load(io.env);
  if (c.server) cfg.server = *c.server;
  if (c.name) cfg.device_name = *c.name;
  if (c.bitrate_kbps) cfg.bitrate_kbps = *c.bitrate_kbps;
  if (c.crash_reports) cfg.crash_reports = *c.crash_reports;
  if (c.auto_update) cfg.auto_update = *c.auto_update;
  if (c.keep_awake) cfg.keep_awake = *c.keep_awake;
  if (c.update_url) {
    // An empty value removes the setting instead of storing an empty URL; afterwards the server is
    // derived from the signalling server, as the option's help says.
    if (c.update_url->empty()) {
      cfg.update_url.reset();
    } else {
      cfg.update_url = *c.update_url;
    }
  }
  cfg.save(io.env);
  io.out(config_summary(cfg) + "\n");
  co_return 0;
}

// Does the check in this process without asking the running agent; pick() sends the --apply form
// to the agent instead. Both outcomes, up to date or an update available, exit with 0, so a script
// has to read the text.
rt::awaitable<int> update_check_cmd(Io io) {
  config::Config cfg = config::Config::load(io.env);
  auto base = update::base_url(cfg, io.env);
  if (!base) throw Error("no update server");
  // The version the check compares with.
  io.out("current " + std::string(mavu_update::running_version()) + " on macos-arm64, server " + *base + "\n");
  auto look = [](std::string b, std::string channel) { return mavu_update::check(b, channel); };
  // The check blocks, so it runs off the event loop. The lambda takes its strings by value and so
  // owns what it reads on the other thread.
  auto wait = rt::spawn_blocking(look, *base, cfg.channel());
  std::optional<mavu_update::Manifest> m = co_await std::move(wait);
  if (!m) {
    io.out("up to date\n");
  } else {
    io.out("update " + m->version + " available\n");
  }
  co_return 0;
}

// Prints one line whose first word is the outcome: "ok", "rolledback" or "failed". Only "ok" exits
// with 0; the other two return 2, followed by the version and the reason.
rt::awaitable<int> install_update_cmd(cmd::InstallUpdate c, Io io) {
  // An explicit --version wins over the one read from the package name. Having neither is an error
  // before any installing starts.
  std::optional<std::string> v = c.version ? c.version : mavu_update::mac::package_version(c.package);
  if (!v) throw Error("no version: pass --version");
  auto apply = [](std::filesystem::path p, std::string ver, std::filesystem::path data, bool force) {
    return mavu_update::mac::apply_package(p, ver, data, force);
  };
  auto wait = rt::spawn_blocking(apply, c.package, *v, config::data_dir(io.env), c.force);
  mavu_update::health::UpdateResult r = co_await std::move(wait);
  if (r.ok) {
    io.out("ok " + *v + "\n");
    co_return 0;
  }
  io.out(std::string(r.rolled_back ? "rolledback" : "failed") + " " + *v + ": " + r.error + "\n");
  co_return 2;
}

// The diagnostics of other platforms log to stderr first, as they would there.
void console_logging() {
  // The level is "info" unless MAVU_LOG holds a filter that parses. A malformed one is ignored and
  // "info" stays, so a typing mistake there does not stop the command.
  auto filter = mavu_base::log::Filter::parse_lenient("info");
  if (auto spec = mavu_base::Env::process().get("MAVU_LOG")) {
    try {
      filter = mavu_base::log::Filter::parse(*spec);
    } catch (const Error&) {
    }
  }
  mavu_base::log::Config cfg;
  cfg.filter = filter;
  // Static, so that the object init returns lives until the process ends and a second call does
  // not initialise logging again.
  static auto guard = mavu_base::log::init(std::move(cfg));
}

}  // namespace

namespace {

// One line of standard input, a byte at a time so that nothing after it is
// taken from whoever reads on.
std::optional<std::string> read_line(std::size_t cap) {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(0, &c, 1);
    // A signal that interrupts the read is no end of input, so the same byte is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      // Drops the carriage return of a CRLF line end; without this, a password piped from such a
      // file would end in an invisible character.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // The limit counts bytes, and a line of exactly `cap` bytes passes. A carriage return counts
    // until the newline removes it: with a cap of 8, eight characters plus CRLF is too long.
    // nullopt means too long and nothing else.
    if (line.size() >= cap) return std::nullopt;
    line += c;
  }
  // Input that ends without a newline still gives its last line, and empty input gives an empty
  // string, not nullopt.
  return line;
}

// The terminal as it was before echo went off, put back however the command
// ends: a Ctrl-C at the prompt must not leave the terminal blind.
termios g_saved_terminal{};
// Set while g_saved_terminal holds a state that must be put back. It is atomic because the signal
// handler and the normal path both read and clear it.
std::atomic<bool> g_echo_off{false};

void restore_terminal() {
  // exchange clears the flag in the same step as reading it, so the terminal is restored once,
  // whichever of the handler and the destructor comes first.
  if (g_echo_off.exchange(false)) ::tcsetattr(0, TCSANOW, &g_saved_terminal);
}

// After restoring the terminal, puts the default action back and raises the signal again, so the
// process really dies of it and the parent sees that instead of an ordinary exit.
void restore_and_die(int sig) {
  restore_terminal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Turns terminal echo off for its lifetime. It works through the two globals above, because a
// signal handler cannot reach an object, so two of these must not be alive at once.
class EchoOff {
 public:
  EchoOff() {
    // Fails when standard input is no terminal; the flag then stays false and restore_terminal has
    // nothing to do.
    if (::tcgetattr(0, &g_saved_terminal) != 0) return;
    struct sigaction on{};
    on.sa_handler = restore_and_die;
    sigemptyset(&on.sa_mask);
    // The handlers go in before echo goes off, so there is no moment in which a signal could end
    // the process with the terminal silent.
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &on, &old_[i]);
    termios quiet = g_saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the line end still shows, the password never
    // Set before the terminal changes. A signal in between merely writes back the state that is
    // already there; in the other order it would find the flag false and leave echo off.
    g_echo_off = true;
    ::tcsetattr(0, TCSANOW, &quiet);
  }
  ~EchoOff() {
    // Echo comes back before the old handlers do; the other way round, a signal in between could
    // kill the process with echo still off.
    restore_terminal();
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
  }
  // A copy would put the saved signal handlers back a second time, possibly over newer ones.
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  // The number of entries is also the size of `old_`, which keeps the previous action at the same
  // index; change both together.
  static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  std::array<struct sigaction, 4> old_{};
};

// The new password: asked twice at a terminal, else one line of the pipe.
std::string read_new_password(Io& io) {
  using mavu_proto::text::Text;
  // Used for both ways of reading: a nullopt from either means the line went over kPasswordLine
  // bytes, while the message names the limit in characters.
  const Text too_long("agent-password-too-long", {{"max", static_cast<std::int64_t>(config::kMaxPasswordChars)}});
  // An Io without an `in_terminal` function counts as not being a terminal, so its password is
  // read as one line with no prompt.
  if (io.in_terminal && io.in_terminal()) {
    auto first = io.ask_hidden("Password: ", kPasswordLine);
    if (!first) throw mavu_proto::text::TextError(too_long);
    config::check_password(*first);  // before asking again for something that cannot work
    auto again = io.ask_hidden("Again: ", kPasswordLine);
    if (!again) throw mavu_proto::text::TextError(too_long);
    if (*again != *first) throw Error("the two passwords differ; nothing was changed");
    return *first;
  }
  // A piped password is taken once, with no second entry to compare; set_password runs
  // check_password on it afterwards.
  auto line = io.in_line(kPasswordLine);
  if (!line) throw mavu_proto::text::TextError(too_long);
  return *line;
}

}  // namespace

// Connects the commands to the real standard streams. The commands reach them through this struct,
// so a caller can pass other functions instead.
Io Io::process() {
  Io io;
  io.out = [](std::string_view s) { write_fd(1, s); };
  io.err = [](std::string_view s) { write_fd(2, s); };
  io.in_terminal = [] { return ::isatty(0) == 1; };
  io.in_line = read_line;
  io.ask_hidden = [](std::string_view prompt, std::size_t cap) {
    // Echo goes off before the prompt appears, so fast typing does not show. The object lives
    // until the line has been read, and its destructor then restores the terminal.
    EchoOff quiet;
    // The prompt goes to standard error, which keeps standard output free for the command's
    // result.
    write_fd(2, prompt);
    return read_line(cap);
  };
  return io;
}

// Throws at the first problem and stores nothing. Only text values are looked at, since the
// numbers and booleans already have their types.
void check_config(const cmd::Config& c) {
  if (c.server) check_server(*c.server);
  if (c.name) {
    // Shown to controllers, sent to the server: text, one line, of a size a
    // list can show. An empty name stays a name.
    if (!mavu_base::utf8::valid(*c.name)) throw Error("--name: the name is not UTF-8 text");
    if (has_control(*c.name)) throw Error("--name: the name holds a control character (a line break, a tab)");
    std::size_t chars = 0;
    // Counts code points, not bytes: "Zoë" is four bytes and counts as three. The valid() test
    // above is also what lets this loop end, because a decode that returned 0 would leave `i`
    // where it is.
    for (std::size_t i = 0; i < c.name->size(); ++chars) {
      char32_t cp = 0;
      i += mavu_base::utf8::decode(*c.name, i, cp);
    }
    if (chars > kMaxDeviceNameChars)
      throw Error("--name: the name has " + std::to_string(chars) + " characters, more than " +
                  std::to_string(kMaxDeviceNameChars));
  }
  if (c.update_url) check_update_url(*c.update_url);
}

// Shows whether a password is set, never the password. `server` is the stored value or null, while
// `signal_url` is the address it leads to, with the built-in server standing in when none is
// stored.
std::string config_summary(const config::Config& cfg) {
  json::Json o = json::Json::object();
  o["has_password"] = cfg.fixed_secret().has_value();
  o["name"] = config::device_name(cfg);
  o["server"] = cfg.server ? json::Json(*cfg.server) : json::Json(nullptr);
  auto url = mavu_proto::signal_url(cfg.server.value_or(std::string(config::kBuiltinServer)));
  o["signal_url"] = url ? json::Json(*url) : json::Json(nullptr);
  return json::write_pretty(o, 2);
}

// An empty optional removes the password, and "-" reads one from the terminal or pipe. The change
// goes to the running agent if there is one and into the settings file otherwise, never both.
rt::awaitable<void> set_password(std::optional<std::string> password, Io io) {
  if (password && *password == "-") password = read_new_password(io);
  // Before anything is sent or stored.
  if (password) config::check_password(*password);
  bool no_agent = false;
  try {
    auto asked = ask(pipc::cmd::SetPassword{password}, io, false);
    co_await std::move(asked);
  } catch (const ipc::NoAgent&) {
    // Just records that no agent answered; the file is written after the handler. An `error`
    // answer from a running agent is thrown as Error by ask() and reaches the caller, so a refused
    // change is not slipped into the file.
    no_agent = true;
  }
  // The running agent has taken the change, so the file is left alone here.
  if (!no_agent) co_return;
  // Nobody listens: the next agent reads the file.
  config::Config cfg = config::Config::load(io.env);
  if (password) {
    cfg.set_fixed_password(std::string_view(*password));
  } else {
    cfg.set_fixed_password(std::nullopt);
  }
  cfg.save(io.env);
  io.out("saved\n");
}

namespace {

rt::awaitable<int> set_password_cmd(std::optional<std::string> password, Io io) {
  auto work = set_password(std::move(password), std::move(io));
  co_await std::move(work);
  co_return 0;
}

// One function for both directions: `install` picks which service call runs. The job gets its own
// copy of `sys`, as it runs on another thread.
rt::awaitable<int> service_cmd(bool install, Io io) {
  service::System sys;
  sys.env = io.env;
  sys.runner = mavu_base::tool::Runner::from_env(io.env);
  auto job = [](service::System s, bool inst) { return inst ? service::install(s) : service::uninstall(s); };
  auto wait = rt::spawn_blocking(job, sys, install);
  std::string line = co_await std::move(wait);
  io.out(line + "\n");
  co_return 0;
}

rt::awaitable<int> update_guard_cmd(std::filesystem::path data) {
  // The guard watches an update until its outcome is known, so it runs as a blocking job. The data
  // path is moved into it, and an orderly return exits with 0.
  auto guard = [](std::filesystem::path d) { mavu_update::mac::guard_main(d); };
  auto wait = rt::spawn_blocking(guard, std::move(data));
  co_await std::move(wait);
  co_return 0;
}

rt::awaitable<int> fail_cmd(std::string text, bool logging) {
  if (logging) console_logging();
  throw Error(text);
  // Not reached at run time, but its co_return makes this function a coroutine, so the error
  // travels through the awaitable like that of the other commands.
  co_return 1;
}

// Wraps a code that is already known, because std::visit needs the same return type from each
// handler in pick().
rt::awaitable<int> answer(int code) { co_return code; }

rt::awaitable<int> sysinfo_cmd(Io io) {
  auto gather = [] { return sysinfo::pretty(sysinfo::collect()); };
  auto wait = rt::spawn_blocking(gather);
  std::string text = co_await std::move(wait);
  // Printed as sysinfo::pretty returns it, with no newline added here.
  io.out(text);
  co_return 0;
}

// The subcommand's work as one awaitable (a plain function, so that no
// temporary sits inside a co_await expression).
rt::awaitable<int> pick(Cmd command, Io io) {
  namespace c = mavu_agent::cmd;
  namespace r = pipc::cmd;
  // The handlers capture by reference but run only during this visit. The work they return
  // outlives pick(), so those coroutines take Io and their arguments by value. Moving out of
  // `command` is fine, as it is this function's own copy.
  return std::visit(
      Overload{
          [&](c::Run&) { return fail_cmd("run is not a one-shot subcommand", false); },
          [&](c::Config& x) { return config_cmd(std::move(x), io); },
          [&](c::SetPassword& x) { return set_password_cmd(std::move(x.password), io); },
          [&](c::ClearPassword&) { return set_password_cmd(std::nullopt, io); },
          [&](c::Status&) { return ask(r::Status{}, io); },
          [&](c::Watch&) { return ask(r::Subscribe{}, io); },
          [&](c::Approve& x) { return ask(r::Approve{x.request}, io); },
          [&](c::Deny& x) { return ask(r::Deny{x.request}, io); },
          [&](c::Disconnect&) { return ask(r::Disconnect{}, io); },
          [&](c::AccountUnbind&) { return ask(r::AccountUnbind{}, io); },
          [&](c::AccountControl& x) { return ask(r::SetAccountControl{x.enabled}, io); },
          [&](c::InstallLaunchAgent&) { return service_cmd(true, io); },
          [&](c::UninstallLaunchAgent&) { return service_cmd(false, io); },
          [&](c::UpdateCheck& x) { return x.apply ? ask(r::UpdateApply{}, io) : update_check_cmd(io); },
          [&](c::UpdateGuard& x) { return update_guard_cmd(std::move(x.data)); },
          [&](c::InstallUpdate& x) { return install_update_cmd(std::move(x), io); },
          [&](c::ScreenAccess&) { return answer(screen_access_here(io.env) ? 0 : 1); },
          [&](c::InputAccess&) { return answer(input_access_here(io.env) ? 0 : 1); },
          [&](c::CaptureTest&) { return fail_cmd("capture test is only available on Windows", true); },
          [&](c::Sysinfo&) { return sysinfo_cmd(io); },
          [&](c::VirtualDisplay&) { return fail_cmd("Windows only", true); },
          [&](c::ConsolePty&) { return fail_cmd("Windows only", false); },
      },
      command);
}

}  // namespace

// Runs one command and returns its exit code. Failures leave as exceptions, so the caller has to
// catch them and choose the code for those.
rt::awaitable<int> dispatch(Cmd command, Io io) {
  auto work = pick(std::move(command), std::move(io));
  co_return co_await std::move(work);
}

}  // namespace mavu_agent
