/*
 * Maps absolute paths below a prefix directory: with prefix "/mnt", "/etc/x" becomes "/mnt/etc/x".
 */
#include "mavu_base/root.hpp"

#include <utility>

namespace mavu_base {

Root::Root(std::filesystem::path prefix) : prefix_(prefix.empty() ? std::filesystem::path("/") : std::move(prefix)) {}

std::filesystem::path Root::path(std::string_view abs) const {
  // Leading slashes must go, because joining an absolute path would discard the prefix.
  std::size_t i = abs.find_first_not_of('/');
  std::string_view rel = i == std::string_view::npos ? std::string_view() : abs.substr(i);
  if (rel.empty()) return prefix_;
  return prefix_ / std::filesystem::path(rel);
}

}  // namespace mavu_base
