#pragma once
// The agent's side of the account: admission of controllers of the same
// account by certificate, and this computer's device id for the account
// service.
#include <cstdint>
#include <optional>
#include <span>

#include "mavu_agent/state.hpp"
#include "mavu_account/cert.hpp"

namespace mavu_agent::account {

// The status' device id with every non-digit removed, as a number; none
// without a device id or when the digits do not form one.
std::optional<std::uint64_t> device_id(const state::AgentState& st);

// The binding as check_cert compares it; `member`: control counts as on.
mavu_account::cert::BindingState binding_state(const state::AgentState& st, bool member);

// 255 admitted, else the refusal index the accept path sends (BadCert 0,
// ClockSkew 1, WrongAccount 2, Disabled 3, NotBound 4).
std::uint8_t check(const state::AgentState& st, std::span<const std::uint8_t> cert, const state::Key32& controller);
// The same without consulting the control switch: manage connections of
// the account's owner.
std::uint8_t check_member(const state::AgentState& st, std::span<const std::uint8_t> cert,
                          const state::Key32& controller);

}  // namespace mavu_agent::account
