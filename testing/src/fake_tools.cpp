/*
 * Stands in for external programs in tests: generates shell scripts in a private bin directory and
 * reads back what each run recorded. Adding a tool stores its canned output as data files and
 * writes a script that, when run, claims a numbered call directory, saves its pid and arguments,
 * plays the output and then exits or hangs. Listing the calls reads those directories back in
 * numeric order. Scripts and test share state through the file system alone, so a tool must be
 * added before it is run, and is found through a search path that starts with the bin directory.
 */
#include "mavu_testing/fake_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace mavu_testing {

namespace fs = std::filesystem;

namespace {

// Nothing is special to sh inside single quotes except the quote itself, which is written by
// closing the string, adding an escaped quote and reopening: a'b becomes 'a'\''b'.
std::string sh_quote(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  q += '\'';
  return q;
}

// Written under a temporary name and renamed into place, through a
// close-on-exec descriptor: a child another thread starts meanwhile must not
// hold the file open for writing, or running it fails with ETXTBSY.
void write_file(const fs::path& p, std::string_view content, mode_t mode) {
  fs::path tmp = p;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + tmp.string());
  std::size_t done = 0;
  // write may take fewer bytes than it was given, so each round goes on from the bytes done so
  // far.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the write's error is kept first.
      int e = errno;
      ::close(fd);
      throw std::system_error(e, std::generic_category(), "write " + tmp.string());
    }
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, mode);
  ::close(fd);
  // The rename stays within one directory, so it swaps the name in one step. The fchmod before it
  // is needed because the umask cuts down the mode given to open.
  fs::rename(tmp, p);
}

// A file that cannot be opened reads as an empty string; calls() depends on this for runs that
// recorded no input.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The name becomes one path component under bin_ and calls_, so a slash or a dot entry would lead
// out of them.
void check_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    throw std::invalid_argument("bad fake tool name: " + std::string(name));
}

}  // namespace

FakeTools::FakeTools()
    : dir_("mavu-fake-tools"), bin_(dir_ / "bin"), calls_(dir_ / "calls"), data_(dir_ / "data") {
  fs::create_directories(bin_);
  fs::create_directories(calls_);
  fs::create_directories(data_);
}

mavu_base::tool::Runner FakeTools::runner() const { return mavu_base::tool::Runner({bin_.string()}); }

mavu_base::tool::Runner FakeTools::runner_before(std::vector<std::string> after) const {
  after.insert(after.begin(), bin_.string());
  return mavu_base::tool::Runner(std::move(after));
}

std::string FakeTools::path_before(std::string_view after) const {
  std::string p = bin_.string();
  if (!after.empty()) {
    p += ':';
    p += after;
  }
  return p;
}

fs::path FakeTools::add(std::string_view name, const Behaviour& b) {
  check_name(name);
  const std::string n(name);
  const fs::path calls = calls_ / n;
  fs::create_directories(calls);

  std::ostringstream s;
  // If mkdir fails while the directory exists, the number is taken and the next is tried; with no
  // directory there, the script exits with 125 instead of looping forever.
  s << "#!/bin/sh\n"
    << "# fake " << n << "\n"
    << "calls=" << sh_quote(calls.string()) << "\n"
    // mkdir is atomic, so calls running at once each get their own number.
    << "i=0\n"
    << "until mkdir \"$calls/$i\" 2>/dev/null; do\n"
    << "  [ -d \"$calls/$i\" ] || exit 125\n"
    << "  i=$((i+1))\n"
    << "done\n"
    << "CALL_DIR=\"$calls/$i\"\n"
    << "printf '%s' \"$$\" > \"$CALL_DIR/pid\"\n"
    // One file per argument keeps every byte (spaces, newlines, empty ones).
    << "n=0\n"
    << "for a in \"$@\"; do printf '%s' \"$a\" > \"$CALL_DIR/arg.$n\"; n=$((n+1)); done\n"
    << "printf '%s' \"$n\" > \"$CALL_DIR/argc\"\n";
  // cat reads to end of input before any canned output is played, so such a tool waits until its
  // caller closes stdin.
  if (b.record_input) s << "cat > \"$CALL_DIR/input\"\n";
  int k = 0;
  // Contents go through data files and cat, so they need no quoting in the script. The counter
  // keeps the files of one tool apart.
  for (const auto& [path, content] : b.files) {
    fs::path src = data_ / (n + ".file" + std::to_string(k++));
    write_file(src, content, 0644);
    s << "cat " << sh_quote(src.string()) << " > " << sh_quote(path.string()) << "\n";
  }
  if (!b.out.empty()) {
    fs::path src = data_ / (n + ".out");
    write_file(src, b.out, 0644);
    s << "cat " << sh_quote(src.string()) << "\n";
  }
  if (!b.err.empty()) {
    fs::path src = data_ / (n + ".err");
    write_file(src, b.err, 0644);
    s << "cat " << sh_quote(src.string()) << " >&2\n";
  }
  // The custom script runs after the canned output; if it exits by itself, the exit code or hang
  // below is not reached.
  if (!b.script.empty()) s << b.script << "\n";
  // exec keeps the shell's pid, so the pid recorded for the call is that of the sleeping process
  // and a signal sent to it ends the tool.
  if (b.hang)
    s << "exec sleep 100000\n";
  else
    s << "exit " << b.exit_code << "\n";

  fs::path exe = bin_ / n;
  write_file(exe, s.str(), 0755);
  return exe;
}

std::vector<Call> FakeTools::calls(std::string_view name) const {
  check_name(name);
  std::vector<std::pair<long, fs::path>> dirs;
  std::error_code ec;
  // With the error code overload, a missing directory gives an empty loop, so a tool that was not
  // added has no calls.
  for (const auto& e : fs::directory_iterator(calls_ / std::string(name), ec)) {
    const std::string leaf = e.path().filename().string();
    if (!leaf.empty() && std::all_of(leaf.begin(), leaf.end(), [](char c) { return c >= '0' && c <= '9'; }))
      dirs.emplace_back(std::stol(leaf), e.path());
  }
  // Sorting on the parsed number puts call 10 after call 9; as text it would come before 2.
  std::sort(dirs.begin(), dirs.end());
  std::vector<Call> out;
  for (const auto& [num, d] : dirs) {
    // A call is recorded once its argument count is written, after its pid
    // and arguments; one still being written is not listed yet.
    if (!fs::exists(d / "argc")) continue;
    Call c;
    c.dir = d;
    for (int i = 0;; ++i) {
      fs::path a = d / ("arg." + std::to_string(i));
      if (!fs::exists(a)) break;
      c.args.push_back(read_file(a));
    }
    c.input = read_file(d / "input");
    std::string pid = read_file(d / "pid");
    if (!pid.empty()) c.pid = static_cast<pid_t>(std::stol(pid));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace mavu_testing
