#pragma once
// A description of this computer (system, processor, graphics, memory, the
// hardware address of the default route's interface, screens, computer name)
// for the account service and the `sysinfo` subcommand. Gathered anew on
// every call; blocking (file reads, one display query), so asynchronous
// callers use the blocking pool.
//
//   mavu_account::HostInfo info = mavu_agent::sysinfo::collect();
//   return mavu_agent::sysinfo::print_command(std::cout);   // `mavu-agent sysinfo`
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_account/hostinfo.hpp"
#include "mavu_base/env.hpp"
#include "mavu_base/root.hpp"

namespace mavu_agent::sysinfo {

// Where the details come from; tests move the root and replace the screens.
struct Sources {
  mavu_base::Root root{};                                   // /etc, /proc and /sys below it
  mavu_base::Env env = mavu_base::Env::process();            // DISPLAY for the screens
  // "W×H" per display; null: the X display's RandR monitors (none without one).
  std::function<std::vector<std::string>()> screens{};
};

// Never fails: a detail that cannot be gathered is absent. Sets `version`.
mavu_account::HostInfo collect();
mavu_account::HostInfo collect(const Sources& sources);

// The pretty JSON form followed by a newline, as the subcommand prints it.
std::string pretty(const mavu_account::HostInfo& info);
// The `sysinfo` subcommand: prints the record, returns the exit status (0).
int print_command(std::ostream& out);
int print_command(std::ostream& out, const Sources& sources);

// ---- the field rules shared by every backend

// A decimal unsigned 64-bit number with at most one leading '+'; anything
// else (other characters, no digits, overflow) gives none.
std::optional<std::uint64_t> parse_number(std::string_view text);
// A hardware address: exactly 17 characters and not 02:00:00:00:00:00.
std::optional<std::string> hardware_address(std::string_view word);
// Consecutive equal names merged, joined with " / "; none without names.
std::optional<std::string> join_chipsets(const std::vector<std::string>& names);
// "W×H" (U+00D7) of a resolution in pixels.
std::string screen_entry(std::uint32_t width, std::uint32_t height);

namespace imp {
// The platform's gathering (every field but `version`).
mavu_account::HostInfo collect(const Sources& sources);
}  // namespace imp

}  // namespace mavu_agent::sysinfo
