// The command line on CLI11. Values are taken as text and converted here:
// CLI11's own conversions accept "-1" for unsigned numbers (strtoull wraps),
// hexadecimal and "yes"/"on" for booleans, where ours take decimal digits in
// range and exactly "true" or "false".
#include <charconv>
#include <limits>
#include <sstream>

#include <CLI/CLI.hpp>

#include "mavu_agent/program.hpp"

namespace mavu_agent {

namespace {

// Accepts plain decimal digits whose value fits U and answers nullopt for everything else, so one
// function serves both the validators while parsing and the conversions in build().
template <class U>
std::optional<U> parse_unsigned(const std::string& s) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer text is refused
  // outright, leading zeros included.
  if (s.empty() || s.size() > 20) return std::nullopt;
  // Checking each character first rules out signs, spaces, hexadecimal and digit separators: "-1",
  // "+5", "0x10" and " 7" all end here.
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Twenty digits can still overflow: 99999999999999999999 passes the length and digit checks, and
  // from_chars then reports it as out of range.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  // The value is parsed as 64 bits and narrowed only after this comparison. For uint8_t, "255"
  // passes while "256" is refused instead of wrapping to 0.
  if (v > std::numeric_limits<U>::max()) return std::nullopt;
  return static_cast<U>(v);
}

// Case matters and nothing is trimmed, so "True", "1" and "" give nullopt. Test the optional
// itself for validity: a parsed "false" is a filled optional.
std::optional<bool> parse_bool(const std::string& s) {
  if (s == "true") return true;
  if (s == "false") return false;
  return std::nullopt;
}

// Builds the option check that lets build() dereference parse_unsigned's result. Use the same U
// here as in build(), or a value could pass the check and still fail to convert. The lambda keeps
// the bare pointer `name`, so pass a string literal or something else that outlives the parser.
template <class U>
CLI::Validator unsigned_check(const char* name) {
  return CLI::Validator(
      [name](std::string& s) -> std::string {
        // To CLI11 an empty string means the value is accepted; other text becomes the message of
        // a validation error, which Cli::parse turns into exit code 2.
        if (parse_unsigned<U>(s)) return {};
        return std::string("invalid value '") + s + "': not a " + name;
      },
      name);
}

// The boolean counterpart of unsigned_check. It accepts exactly what parse_bool accepts, which
// build() relies on when it dereferences the result for account-control.
CLI::Validator bool_check() {
  return CLI::Validator(
      [](std::string& s) -> std::string {
        if (parse_bool(s)) return {};
        return "invalid value '" + s + "': expected true or false";
      },
      "true|false");
}

// Text holders for one parse; converted into the Cmd once parsing succeeded.
struct Raw {
  // These stay empty when the option is absent, which looks the same as an explicit empty value.
  // Where that difference matters, build() asks given() instead of looking at the text.
  std::string server, name, bitrate, crash, autoupd, update_url, keep_awake;
  std::string password, request_approve, request_deny, enabled;
  bool apply = false;
  std::string guard_data;
  std::string package, version;
  bool force = false;
  // The checks run on values from the command line, not on this initial text, so a default must
  // itself be text that parse_unsigned accepts: build() dereferences the result without looking.
  std::string seconds = "5", out;
  // `size` is handed on as text with no check attached here, unlike `count`, which has to fit in 8
  // bits.
  std::string install, count, size = "1920x1080";
  bool uninstall = false;
  std::string cols = "80", rows = "24";
};

// Declares the whole command line in its constructor and converts the result in build(). The
// options are bound by reference to the strings and flags in `raw`, so the object has to stay in
// place from construction until build() has run.
struct Parser {
  CLI::App app{"Mavu Remote host agent", "mavu-agent"};
  Raw raw;
  CLI::App* help_cmd = nullptr;

  // Binds an option to a text holder. Because the target is a std::string, CLI11 stores the text
  // without a numeric or boolean conversion; `value_name` is just the placeholder in the help. The
  // returned option takes further calls such as check() or required().
  CLI::Option* opt(CLI::App* sub, const char* flag, std::string& into, const char* value_name,
                   const char* help = "") {
    return sub->add_option(flag, into, help)->type_name(value_name);
  }

  Parser() {
    // Zero subcommands is allowed, so a bare call parses and leaves the command at its default;
    // two subcommands in one call are an error.
    app.require_subcommand(0, 1);
    // Set before the subcommands are added, because each takes this setting from its parent when
    // it is created. An option a subcommand does not know is then an error there and is not
    // offered to the main app.
    app.fallthrough(false);
    app.add_subcommand("run", "Run the agent (default)");
    auto* c = app.add_subcommand("config", "Configure the signalling server");
    opt(c, "--server", raw.server, "SERVER",
        "wss://host/v1/signal, ws://ip:port/v1/signal (development) or a host name");
    opt(c, "--name", raw.name, "NAME");
    // The check runs during parsing, so "--bitrate-kbps 4294967296", one past the 32-bit maximum,
    // fails with exit code 2 before a command is built.
    opt(c, "--bitrate-kbps", raw.bitrate, "BITRATE_KBPS")->check(unsigned_check<std::uint32_t>("u32"));
    opt(c, "--crash-reports", raw.crash, "CRASH_REPORTS", "Send crash reports (true / false)")->check(bool_check());
    opt(c, "--auto-update", raw.autoupd, "AUTO_UPDATE", "Install updates automatically (true / false)")
        ->check(bool_check());
    opt(c, "--update-url", raw.update_url, "UPDATE_URL", "Update server (\"\" = the signalling server's host)");
    opt(c, "--keep-awake", raw.keep_awake, "KEEP_AWAKE",
        "Keep the computer from idle sleep while hosting (true / false)")
        ->check(bool_check());
    auto* sp = app.add_subcommand("set-password", "Set the permanent password (unattended access)");
    sp->add_option("PASSWORD", raw.password, "The password; - reads it from standard input")->required();
    app.add_subcommand("clear-password", "Remove the permanent password");
    app.add_subcommand("status", "Print the running agent's status");
    app.add_subcommand("watch", "Stream the running agent's events");
    auto* ap = app.add_subcommand("approve", "Answer a pending approval request");
    // Required and checked together: the first guarantees that there is text, the second that it
    // converts. Without both, the dereference in build() would have no value behind it.
    ap->add_option("REQUEST", raw.request_approve)->required()->check(unsigned_check<std::uint64_t>("u64"));
    auto* dn = app.add_subcommand("deny", "");
    dn->add_option("REQUEST", raw.request_deny)->required()->check(unsigned_check<std::uint64_t>("u64"));
    app.add_subcommand("disconnect", "Disconnect the current session");
    app.add_subcommand("account-unbind",
                       "Remove this computer from its account (what signing out in the app does). Binding is "
                       "only done by signing in in the app (tests: `mavu --account-import`, "
                       "docs/account-design.md §4)");
    auto* ac = app.add_subcommand("account-control", "Same-account direct control on or off");
    ac->add_option("ENABLED", raw.enabled)->required()->check(bool_check());
    app.add_subcommand("install-launch-agent",
                       "macOS: start the agent at login and keep it running (LaunchAgent)");
    app.add_subcommand("uninstall-launch-agent", "macOS: stop and remove the LaunchAgent");
    auto* uc = app.add_subcommand("update-check",
                                  "Check for an update now (and download it); with --apply, have the running "
                                  "agent install it now (like the controller's 更新 button)");
    uc->add_flag("--apply", raw.apply);
    auto* ug = app.add_subcommand("update-guard",
                                  "macOS: watch an update until the new version is confirmed, else put the "
                                  "previous one back (run by launchd from a copy of the old agent)");
    opt(ug, "--data", raw.guard_data, "DATA")->required();
    auto* iu = app.add_subcommand(
        "install-update",
        "macOS: install an update package already on this Mac (Mavu-<version>-macos.zip) the way an automatic "
        "update does: the guarded bundle swap, agent restart, confirmation (or the previous version back), and "
        "the controller reopened if it was running. Waits for the outcome; exit status 0 only when the new "
        "version is confirmed. (Windows: run the setup, `mavu-setup.exe --silent --update`.)");
    iu->add_option("PACKAGE", raw.package)->required();
    opt(iu, "--version", raw.version, "VERSION", "The version inside (default: from the package name)");
    iu->add_flag("--force", raw.force,
                 "Test hosts only (tools/update-host.sh): confirm after a short time online instead of a "
                 "minute; check and rollback stay");
    app.add_subcommand("screen-access",
                       "macOS: exit status 0 when this program may record the screen. Run as a new process each "
                       "time by the agent: a running process keeps the answer of its first look, so a "
                       "permission granted later would only show after a restart");
    app.add_subcommand("input-access",
                       "macOS: exit status 0 when this program may post keyboard and mouse events "
                       "(Accessibility); a new process each time, as above");
    auto* ct = app.add_subcommand("capture-test",
                                  "Capture and encode for a few seconds without networking (diagnostics)");
    // default_str only sets what the help shows; the value used comes from the initialiser in Raw.
    // Change both together.
    opt(ct, "--seconds", raw.seconds, "SECONDS")->check(unsigned_check<std::uint64_t>("u64"))->default_str("5");
    opt(ct, "--out", raw.out, "OUT");
    app.add_subcommand("sysinfo", "Print the details this computer reports for \"My devices\"");
    auto* vd = app.add_subcommand(
        "virtual-display",
        "Windows only: installs the virtual display driver from a folder holding the driver's setup information "
        "file. Or tests it: --count 1 --size 1920x1080");
    opt(vd, "--install", raw.install, "INSTALL");
    vd->add_flag("--uninstall", raw.uninstall, "Remove the device and the driver (used by uninstall)");
    opt(vd, "--count", raw.count, "COUNT")->check(unsigned_check<std::uint8_t>("u8"));
    opt(vd, "--size", raw.size, "SIZE")->default_str("1920x1080");
    auto* cp = app.add_subcommand("console-pty",
                                  "Windows: the console's terminal, run as the logged-on user by the agent (see "
                                  "mavu_host::console); not for direct use");
    opt(cp, "--cols", raw.cols, "COLS")->check(unsigned_check<std::uint16_t>("u16"))->default_str("80");
    opt(cp, "--rows", raw.rows, "ROWS")->check(unsigned_check<std::uint16_t>("u16"))->default_str("24");
    help_cmd = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    // Lets a name after "help" through as a leftover argument, which Cli::parse collects with
    // remaining(). Without this, "help config" would be a parse error.
    help_cmd->allow_extras();
  }

  // True when the flag was on the command line, even with an empty value: `--name ""` counts.
  // CLI11 throws for a subcommand or flag it does not know, so both strings must match the
  // constructor's spelling.
  bool given(const char* sub, const char* flag) { return app.get_subcommand(sub)->count(flag) > 0; }

  // Turns the parsed subcommand into its typed command. Call it only after a successful parse,
  // since the required values are dereferenced on the strength of the checks. A new subcommand
  // needs both a declaration in the constructor and a branch here.
  Cmd build(CLI::App* sub) {
    const std::string n = sub->get_name();
    if (n == "run") return cmd::Run{};
    if (n == "config") {
      cmd::Config c;
      // Each field is filled only when its flag was given; config_cmd leaves the stored setting
      // alone for an empty optional. Copying the text unconditionally would blank the settings
      // nobody mentioned.
      if (given("config", "--server")) c.server = raw.server;
      if (given("config", "--name")) c.name = raw.name;
      if (given("config", "--bitrate-kbps")) c.bitrate_kbps = parse_unsigned<std::uint32_t>(raw.bitrate);
      if (given("config", "--crash-reports")) c.crash_reports = parse_bool(raw.crash);
      if (given("config", "--auto-update")) c.auto_update = parse_bool(raw.autoupd);
      if (given("config", "--update-url")) c.update_url = raw.update_url;
      if (given("config", "--keep-awake")) c.keep_awake = parse_bool(raw.keep_awake);
      return c;
    }
    if (n == "set-password") return cmd::SetPassword{raw.password};
    if (n == "clear-password") return cmd::ClearPassword{};
    if (n == "status") return cmd::Status{};
    if (n == "watch") return cmd::Watch{};
    if (n == "approve") return cmd::Approve{*parse_unsigned<std::uint64_t>(raw.request_approve)};
    if (n == "deny") return cmd::Deny{*parse_unsigned<std::uint64_t>(raw.request_deny)};
    if (n == "disconnect") return cmd::Disconnect{};
    if (n == "account-unbind") return cmd::AccountUnbind{};
    if (n == "account-control") return cmd::AccountControl{*parse_bool(raw.enabled)};
    if (n == "install-launch-agent") return cmd::InstallLaunchAgent{};
    if (n == "uninstall-launch-agent") return cmd::UninstallLaunchAgent{};
    if (n == "update-check") return cmd::UpdateCheck{raw.apply};
    if (n == "update-guard") return cmd::UpdateGuard{raw.guard_data};
    if (n == "install-update") {
      cmd::InstallUpdate c{raw.package, std::nullopt, raw.force};
      // Left empty when the flag is absent, so that install_update_cmd can take the version from
      // the package instead.
      if (given("install-update", "--version")) c.version = raw.version;
      return c;
    }
    if (n == "screen-access") return cmd::ScreenAccess{};
    if (n == "input-access") return cmd::InputAccess{};
    if (n == "capture-test") {
      cmd::CaptureTest c;
      c.seconds = *parse_unsigned<std::uint64_t>(raw.seconds);
      if (given("capture-test", "--out")) c.out = raw.out;
      return c;
    }
    if (n == "sysinfo") return cmd::Sysinfo{};
    if (n == "virtual-display") {
      cmd::VirtualDisplay c;
      if (given("virtual-display", "--install")) c.install = raw.install;
      c.uninstall = raw.uninstall;
      if (given("virtual-display", "--count")) c.count = parse_unsigned<std::uint8_t>(raw.count);
      c.size = raw.size;
      return c;
    }
    // The last case has no name test, so a subcommand without a branch above would end up here as
    // console-pty. "help" does not reach this point, because Cli::parse answers it first.
    cmd::ConsolePty c;
    c.cols = *parse_unsigned<std::uint16_t>(raw.cols);
    c.rows = *parse_unsigned<std::uint16_t>(raw.rows);
    return c;
  }
};

}  // namespace

// Either fills `cli` with a command to run, or leaves it empty and sets an exit code with the text
// to print. Nothing is printed here: CLI11's output goes to string streams and comes back in the
// result. `args` holds the arguments without the program name, since each element is parsed as an
// argument.
CliParse Cli::parse(const std::vector<std::string>& args) {
  Parser p;
  CliParse result;
  std::ostringstream out, err;
  try {
    // CLI11 takes the arguments last first.
    std::vector<std::string> rev(args.rbegin(), args.rend());
    p.app.parse(rev);
  } catch (const CLI::CallForHelp& e) {
    // This handler has to come before the one for ParseError: CallForHelp derives from it, and a
    // request for help would otherwise end with exit code 2.
    p.app.exit(e, out, err);
    result.exit_code = 0;
    result.out = out.str();
    return result;
  } catch (const CLI::ParseError& e) {
    p.app.exit(e, out, err);
    // The code that exit() returns is dropped, so each kind of parse error ends with 2 whatever
    // CLI11's own number for it is.
    result.exit_code = 2;
    result.out = out.str();
    result.err = err.str();
    return result;
  }
  // "help" counts as a parsed subcommand, so it is answered here, before build(), which has no
  // case for it.
  if (p.help_cmd->parsed()) {
    // Only the first leftover word picks a help page; further words are ignored. With none, the
    // general help is shown.
    auto rest = p.help_cmd->remaining();
    CLI::App* target = nullptr;
    if (!rest.empty()) {
      try {
        // CLI11 reports an unknown name by throwing, which becomes exit code 2 with the general
        // help after the message. "help confg" takes that path.
        target = p.app.get_subcommand(rest.front());
      } catch (const CLI::OptionNotFound&) {
        result.exit_code = 2;
        result.err = "unrecognized subcommand '" + rest.front() + "'\n\n" + p.app.help();
        return result;
      }
    }
    result.out = target ? target->help() : p.app.help();
    result.exit_code = 0;
    return result;
  }
  Cli cli;
  auto subs = p.app.get_subcommands();
  // Called without arguments, get_subcommands() lists the parsed ones, at most one here. With
  // none, `cli` keeps its default command.
  if (!subs.empty()) cli.cmd = p.build(subs.front());
  result.cli = std::move(cli);
  return result;
}

// Builds a fresh parser just for its text, so the help cannot drift from the declarations that
// parse() uses.
std::string Cli::help() {
  Parser p;
  return p.app.help();
}

}  // namespace mavu_agent
