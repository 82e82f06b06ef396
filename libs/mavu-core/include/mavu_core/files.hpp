#pragma once
// File names that come from a remote peer: cleaned before they touch the file
// system, and replaced by a numbered variant when already taken.
//
// Names are UTF-8 text. A byte that is not part of valid UTF-8 becomes
// U+FFFD, so a cleaned name is always valid UTF-8. Lengths count Unicode
// scalar values, not bytes.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mavu_core::files {

// One file name, safe on this host and portable to the common desktop
// systems: only the part after the last slash or backslash, reserved and
// control characters as "_", no trailing full stops or spaces, no leading
// white space, reserved device names prefixed with "_", at most 180
// characters. Never empty ("file" when nothing remains), never a separator.
std::string sanitize(std::string_view name);

// A relative path as cleaned names: split at slashes and backslashes, empty,
// "." and ".." parts dropped (not resolved), every other part sanitized.
std::vector<std::string> sanitize_rel(std::string_view path);

// `dir` / `name`, or its first numbered variant "stem (n).ext" that is free.
// `name` is a single file name (as sanitize gives). A name is taken when a
// metadata query that does not follow a final symbolic link succeeds: a
// dangling link is taken, so nothing is ever written where one points. Any
// failure of the query (missing entry, no permission) counts as free.
std::filesystem::path unique_path(const std::filesystem::path& dir, std::string_view name);

// As unique_path, with `taken` in place of the existence query.
std::filesystem::path unique_path_with(const std::filesystem::path& dir, std::string_view name,
                                       const std::function<bool(const std::filesystem::path&)>& taken);

}  // namespace mavu_core::files
