#pragma once
// The texts and rules of the prompt cards that need no drawing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_proto/status.hpp"

namespace mavu_ui {

struct Approval {
  uint64_t request = 0;
  std::string name;
  std::string device_id;
  std::string code;
  std::string what;
  std::chrono::steady_clock::time_point received{};
};

enum class Card { none, approval, login };

// Approval when any is pending, else sign-in when the status lists a request.
Card select_card(const std::vector<Approval>& approvals, const mavu_proto::ipc::StatusInfo& status);

// Drops white space, then groups of three joined by single spaces.
std::string group3(std::string_view code);

// True when `what` equals the key in the interface language or either fixed text.
std::function<bool(std::string_view key, std::string_view fixed_a, std::string_view fixed_b)> kind_of(
    std::string what);

// The title key for an approval's `what`.
std::string title_key(const std::string& what);

// Seconds left of the 30 s auto-deny.
int64_t countdown(std::chrono::steady_clock::time_point received, std::chrono::steady_clock::time_point now);

// Whether the sign-in card is locked: $APPDATA/Mavu/vault.bin exists.
bool login_locked(const std::optional<std::string>& appdata);

// Opening marks that hang left of a title's first row.
bool is_opening_mark(char32_t c);

}  // namespace mavu_ui
