/*
 * Answers one-line requests on the helper's control socket with one line of JSON. serve_control
 * accepts connections one at a time, checks the console user and the peer's uid, and passes the
 * descriptor to control_request, which closes it unless a hold takes it over. A hold lasts as long
 * as its connection and is watched by a thread of its own. Update and uninstall stop the worker
 * and give the awdl0 link back before the process exits.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "mavu_base/log.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_usbd/helper.hpp"

namespace mavu_usbd::helper {

namespace fs = std::filesystem;
using mavu_base::json::Json;
constexpr const char* T = "mavu_usbd::helper";

namespace {

void set_timeout(int fd, std::chrono::milliseconds d) {
  timeval tv{static_cast<time_t>(d.count() / 1000), static_cast<suseconds_t>((d.count() % 1000) * 1000)};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::string trimmed(std::string_view bytes) {
  return std::string(mavu_base::utf8::trim_white_space(mavu_base::utf8::lossy(bytes)));
}

// One line, ended by "\n" or the end of the stream; at most the cap.
std::string read_line(int fd) {
  std::string line;
  char buf[8192];
  for (;;) {
    // Peeking shows where the line ends before anything is taken: of "status\nabc" the next call
    // consumes seven bytes and leaves "abc" in the socket.
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw mavu_base::Error(std::strerror(errno));
    }
    // The stream ended without a newline, so what has arrived counts as the line. It may be empty,
    // which ends as an unknown command.
    if (n == 0) return line;
    std::string_view got(buf, static_cast<std::size_t>(n));
    auto nl = got.find('\n');
    std::size_t take = nl == std::string_view::npos ? got.size() : nl + 1;
    // Consume only the line, so nothing after it is lost for a hold connection.
    ssize_t r = ::recv(fd, buf, take, 0);
    if (r <= 0) continue;
    line.append(buf, static_cast<std::size_t>(r));
    if (line.size() > CONTROL_LINE_CAP) throw mavu_base::Error("request line too long");
    if (nl != std::string_view::npos) return line;
  }
}

}  // namespace

bool valid_filter(std::string_view f) {
  if (f.empty()) return false;
  for (char c : f) {
    // The cast matters: isalnum is undefined for a negative char, which bytes above 127 can be.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '=' || c == ',' || c == ':')) return false;
  }
  return true;
}

namespace {

Json failure(const std::string& error) {
  Json o = Json::object();
  o["error"] = error;
  o["ok"] = false;
  return o;
}

// Replaces the installed helper with a signed copy of at least our version; the new version text.
std::string update_steps(const Context& ctx, const std::string& path) {
  // The installed helper's own signature sets the terms: the new file must carry the same
  // identifier and team, so an unsigned helper has nothing to compare with and refuses.
  auto id = code_identity(ctx);
  if (!id) throw mavu_base::Error("this helper is not signed: updating it needs the administrator prompt");
  const std::string installed = ctx.root.path(INSTALLED_HELPER).string();
  // The copy sits beside the installed file, which keeps the final rename within one directory.
  // The checks also run on this copy, so later changes to the source path do not reach what gets
  // installed.
  const std::string staging = installed + ".update";
  std::error_code ec;
  fs::remove(staging, ec);
  fs::copy_file(path, staging, fs::copy_options::overwrite_existing, ec);
  if (ec) throw mavu_base::Error(ec.message()).context("copy " + path);
  set_root_owned(staging, 0755);
  std::string req = "identifier \"" + id->first + "\" and anchor apple generic and certificate leaf[subject.OU] = \"" +
                    id->second + "\"";
  auto v = ctx.tools().run({.program = std::string(CODESIGN), .args = {"--verify", "--strict", "-R=" + req, staging}});
  if (!v.ran()) throw mavu_base::Error(v.error);
  if (!v.ok()) {
    fs::remove(staging, ec);
    throw mavu_base::Error("signature check failed: " + trimmed(v.err));
  }
  // The staging copy is run by its own path.
  mavu_base::tool::Runner own({fs::path(staging).parent_path().string()});
  auto out = own.run({.program = fs::path(staging).filename().string(), .args = {"--version"}});
  if (!out.ran()) throw mavu_base::Error(out.error);
  std::string version = trimmed(out.out);
  // An equal version passes, so the same release can be installed again. Text without a leading
  // number parses to an empty list, which sorts before any real version and is refused.
  if (older(parse_version(version), parse_version(VERSION))) {
    fs::remove(staging, ec);
    throw mavu_base::Error(version + " is older than the installed " + std::string(VERSION));
  }
  fs::rename(staging, installed, ec);
  if (ec) throw mavu_base::Error(ec.message());
  return version;
}

}  // namespace

std::pair<std::string, std::string> split_request(std::string_view raw) {
  std::string line(mavu_base::utf8::trim_white_space(mavu_base::utf8::lossy(raw)));
  auto sp = line.find(' ');
  // Only the first space splits, so "update /tmp/my helper" gives the path "/tmp/my helper".
  // Without a space the whole line is the command.
  std::string cmd = line.substr(0, sp);
  std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
  return {cmd, arg};
}

// Reads numbers up to the first piece that is not one: "1.4.2-rc1" gives 1, 4, 2. An empty piece
// or a number too large for 64 bits also ends the list.
std::vector<uint64_t> parse_version(std::string_view text) {
  std::string t(mavu_base::utf8::trim_white_space(text));
  std::vector<uint64_t> out;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = t.find_first_of(".-+", i);
    std::string piece = t.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos) break;
    try {
      out.push_back(std::stoull(piece));
    } catch (const std::exception&) {
      break;
    }
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

// Compared as numbers, so 1.9 is older than 1.10. A list that is a prefix of the other is older
// too: 1.4 comes before 1.4.0.
bool older(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

std::optional<std::pair<std::string, std::string>> code_identity(const Context& ctx) {
  auto r = ctx.tools().run(
      {.program = std::string(CODESIGN), .args = {"-dv", ctx.root.path(INSTALLED_HELPER).string()}});
  if (!r.ran()) return std::nullopt;
  // codesign -dv prints its details on standard error. The exit status is not examined, because an
  // unsigned file simply lacks the two lines looked for here.
  std::string err = mavu_base::utf8::lossy(r.err);
  std::optional<std::string> ident, team;
  std::size_t pos = 0;
  while (pos <= err.size()) {
    auto nl = err.find('\n', pos);
    std::string_view line(err.data() + pos, (nl == std::string::npos ? err.size() : nl) - pos);
    if (!ident && line.starts_with("Identifier=")) ident = std::string(mavu_base::utf8::trim_white_space(line.substr(11)));
    if (!team && line.starts_with("TeamIdentifier=")) team = std::string(mavu_base::utf8::trim_white_space(line.substr(15)));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  if (!ident || !team || *team == "not set") return std::nullopt;
  return std::make_pair(*ident, *team);
}

void reply(int fd, const Json& value) {
  std::string line = mavu_base::json::write(value) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a client that has
    // gone away into an error instead of a SIGPIPE that could end the process.
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw mavu_base::Error(std::strerror(errno));
    }
    if (n == 0) throw mavu_base::Error("failed to write whole buffer");
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

// Owns the descriptor and one hold on the keeper. Received bytes are thrown away, but each arrival
// starts the time-out again, so a client keeps its hold by sending something in time. End of
// stream, an error or a time-out gives the hold back.
void hold_connection(int fd, awdl::Keeper* keeper, std::chrono::milliseconds timeout) {
  set_timeout(fd, timeout);
  char buf[64];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  keeper->release();
  ::close(fd);
}

}  // namespace

void control_request(int fd, const Control& c) {
  const Context& ctx = *c.ctx;
  bool close_fd = true;
  struct Closer {
    int fd;
    bool& close;
    ~Closer() {
      if (close) ::close(fd);
    }
  } closer{fd, close_fd};

  auto [cmd, arg] = split_request(read_line(fd));

  if (cmd == "status") {
    bool worker;
    {
      // The lock covers just this read, because code_identity below runs a program and would keep
      // others waiting for the state.
      std::lock_guard lk(c.state->mu);
      worker = c.state->worker.has_value();
    }
    bool signed_ = code_identity(ctx).has_value();
    bool held = c.keeper->held();
    Json o = Json::object();
    o["awdl_held"] = held;
    o["ok"] = true;
    o["protocol"] = 1;
    o["signed"] = signed_;
    o["version"] = std::string(VERSION);
    o["worker"] = worker;
    reply(fd, o);
  } else if (cmd == "awdl" && arg == "hold") {
    try {
      c.keeper->hold();
    } catch (const mavu_base::Error& e) {
      reply(fd, failure(e.to_string()));
      return;
    }
    Json o = Json::object();
    o["ok"] = true;
    o["version"] = std::string(VERSION);
    try {
      reply(fd, o);
    } catch (const mavu_base::Error&) {
      // A client that could not be told of its hold will not keep it alive, so it is given back
      // here.
      c.keeper->release();
      throw;
    }
    try {
      auto timeout = ctx.timings.hold;
      awdl::Keeper* k = c.keeper;
      std::thread([fd, k, timeout] {
        ::pthread_setname_np(::pthread_self(), "awdl-hold");
        hold_connection(fd, k, timeout);
      }).detach();
      // From here the thread closes the descriptor and releases the hold. If the thread could not
      // be started, this line is skipped and both are done here instead.
      close_fd = false;
    } catch (const std::system_error&) {
      c.keeper->release();
    }
  } else if (cmd == "log" && valid_filter(arg)) {
    MAVU_INFO(T, "worker log filter", {{"filter", arg}});
    std::lock_guard lk(c.state->mu);
    c.state->filter = arg;
    c.state->stop_worker(ctx);
    Json o = Json::object();
    o["ok"] = true;
    reply(fd, o);
  } else if (cmd == "update") {
    std::string version;
    try {
      version = update_steps(ctx, arg);
    } catch (const mavu_base::Error& e) {
      MAVU_WARN(T, "update refused: " + e.to_string());
      reply(fd, failure(e.to_string()));
      return;
    }
    MAVU_INFO(T, "updated: restarting", {{"version", version}});
    Json o = Json::object();
    o["ok"] = true;
    o["version"] = version;
    reply(fd, o);
    {
      std::lock_guard lk(c.state->mu);
      c.state->stop_worker(ctx);
    }
    c.keeper->give_back();
    ::close(fd);
    // Already closed above, and the number may be in use again, so Closer must not close it a
    // second time.
    close_fd = false;
    c.exit(0);
  } else if (cmd == "uninstall") {
    MAVU_INFO(T, "uninstall requested");
    c.keeper->give_back();
    {
      std::lock_guard lk(c.state->mu);
      c.state->stop_worker(ctx);
    }
    std::error_code ec;
    fs::remove(ctx.root.path(LAUNCH_DAEMON), ec);
    fs::remove(ctx.root.path(INSTALLED_HELPER), ec);
    fs::remove(ctx.root.path(CONTROL_SOCKET), ec);
    Json o = Json::object();
    o["ok"] = true;
    // Answered before the bootout, which makes launchd end this very service and could cut the
    // reply off.
    reply(fd, o);
    ::close(fd);
    close_fd = false;
    (void)launchctl(ctx, {"bootout", std::string(SERVICE_TARGET)});
    c.exit(0);
  } else {
    reply(fd, failure("unknown command"));
  }
}

void serve_control(int listener, uint32_t uid, const Control& c) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // The listener has been closed or shut down, which ends the loop. Other failures concern a
      // single accept, and the loop goes on.
      if (errno == EBADF || errno == EINVAL) return;
      continue;
    }
    auto console = console_uid(*c.ctx);
    // The listener serves a single console user. Once someone else, or nobody, is in front, the
    // waiting client is dropped and the listener closed with it.
    if (!console || *console != uid) {
      ::close(fd);
      ::close(listener);
      return;
    }
    auto peer = mac::peer_uid(fd);
    // Root and the console user may ask. A peer whose uid cannot be read is refused as well.
    if (!peer || (*peer != 0 && *peer != uid)) {
      if (peer) {
        MAVU_WARN(T, "control: refused peer", {{"p", *peer}});
      } else {
        MAVU_WARN(T, "control: refused peer", {{"p", ""}});
      }
      ::close(fd);
      continue;
    }
    // Requests are read on this one thread, so without a limit a silent client would block
    // everyone after it.
    set_timeout(fd, c.ctx->timings.request);
    try {
      control_request(fd, c);
    } catch (const mavu_base::Error& e) {
      MAVU_WARN(T, "control request: " + e.to_string());
    }
  }
}

}  // namespace mavu_usbd::helper
