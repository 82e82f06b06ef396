#pragma once
// The environment seam: every environment variable the system reads goes
// through an Env, so tests give a table instead of changing the process's
// environment.
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace mavu_base {

// nullopt when the variable is unset, else its raw bytes (which need not be UTF-8).
class Env {
 public:
  using Lookup = std::function<std::optional<std::string>(const std::string& name)>;
  explicit Env(Lookup lookup) : lookup_(std::move(lookup)) {}
  // The process environment, read at each get().
  static Env process();
  // A fixed table; names not in it are unset.
  static Env table(std::map<std::string, std::string> vars);
  std::optional<std::string> get(const std::string& name) const { return lookup_(name); }

 private:
  Lookup lookup_;
};

}  // namespace mavu_base
