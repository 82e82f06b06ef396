#pragma once
// Fake outside tools for tests: small /bin/sh programs in a private bin
// directory that record how they were called and act as told. A test runs
// them through the tool runner that searches only that directory, or puts the
// directory in front of a PATH-like list.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mavu_base/tool.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace mavu_testing {

// What a fake does on each call, in this order: record its arguments (and,
// with record_input, all of standard input), write `files`, print `out` and
// `err`, run `script`, then hang or exit with `exit_code`.
struct Behaviour {
  std::string out{};  // printed on standard output, byte for byte
  std::string err{};  // printed on standard error
  int exit_code = 0;
  bool hang = false;  // sleep until killed instead of exiting
  std::vector<std::pair<std::filesystem::path, std::string>> files{};  // (path, content) written
  std::string script{};  // /bin/sh lines; "$@" holds the arguments, "$CALL_DIR" the call's record
  bool record_input = true;  // false leaves standard input unread, for `script`
};

struct Call {
  std::vector<std::string> args;  // argv[1..], exactly
  std::string input;              // standard input, when recorded
  pid_t pid = 0;                  // the fake's process
  std::filesystem::path dir;      // the call's record ("$CALL_DIR"), where a script may leave files
};

class FakeTools {
 public:
  FakeTools();
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // The directory holding the fakes.
  const std::filesystem::path& bin() const { return bin_; }
  // A runner that searches bin() only.
  mavu_base::tool::Runner runner() const;
  // A runner that searches bin() first, then `after` (real tools the fakes do not replace).
  mavu_base::tool::Runner runner_before(std::vector<std::string> after) const;
  // bin() in front of a ":"-separated list, for a PATH given through Env::table.
  std::string path_before(std::string_view after) const;

  // Writes (or replaces) the fake `name`; returns its path. Earlier calls stay recorded.
  std::filesystem::path add(std::string_view name, const Behaviour& behaviour = {});
  // The calls of `name` whose pid and arguments are all recorded, in the order they began.
  std::vector<Call> calls(std::string_view name) const;

 private:
  TempDir dir_;
  std::filesystem::path bin_;
  std::filesystem::path calls_;
  std::filesystem::path data_;
};

}  // namespace mavu_testing
