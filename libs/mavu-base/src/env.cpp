/*
 * Builds two kinds of variable lookup, one asking the process environment anew on each call, the
 * other searching a fixed map that copies share; both give nullopt for an absent name.
 */
#include "mavu_base/env.hpp"

#include <cstdlib>
#include <memory>

namespace mavu_base {

Env Env::process() {
  return Env([](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

Env Env::table(std::map<std::string, std::string> vars) {
  auto t = std::make_shared<const std::map<std::string, std::string>>(std::move(vars));
  return Env([t](const std::string& name) -> std::optional<std::string> {
    auto it = t->find(name);
    if (it == t->end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace mavu_base
