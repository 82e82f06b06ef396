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

#include <functional>
#include <string>

#include "mavu_account/device.hpp"
#include "mavu_rt/task.hpp"

namespace mavu_agent::account {

// True once the service has confirmed the binding in this process run (the
// updater's health check reads it).
bool account_confirmed();

// The device details report_info sends; the system-information collector
// installs itself here at start-up. Unset: an empty object.
using DetailsSource = std::function<mavu_account::Json()>;
void set_details_source(DetailsSource source);

// Checks the binding against the service and refreshes the sign-in requests.
mavu_rt::awaitable<void> verify_binding(std::shared_ptr<state::AgentState> st);
// Every 15 s with a subscribed interface and a binding, else after more
// than 3 h; for the life of the process.
mavu_rt::awaitable<void> verify_loop(std::shared_ptr<state::AgentState> st);
// verify_binding after 2 s, in a task of its own; returns at once.
void recheck(std::shared_ptr<state::AgentState> st);
// Sends the device details once per run, or again when forced.
mavu_rt::awaitable<void> report_info(std::shared_ptr<state::AgentState> st, bool force);

// The operations behind the local commands; failures throw
// mavu_proto::text::TextError (or mavu_account::Error).
void set_control(state::AgentState& st, bool enabled);
enum class SignIn { Bound, CodeNeeded };
mavu_rt::awaitable<SignIn> signed_in(std::shared_ptr<state::AgentState> st, std::string access_token);
// The removed binding's e-mail, none when there was no binding.
mavu_rt::awaitable<std::optional<std::string>> unbind(std::shared_ptr<state::AgentState> st);
mavu_rt::awaitable<void> answer_login(std::shared_ptr<state::AgentState> st, std::string request_id, bool allow);

#ifdef MAVU_TEST_HOOKS
// Test builds only: release builds cannot reset or widen what is computed once.
namespace testing {
void reset_account_confirmed();
}  // namespace testing
#endif

}  // namespace mavu_agent::account

#include "mavu_agent/accept.hpp"

namespace mavu_agent {

// The accept path's account pieces on this state: `denied` asks the
// process's connection log, `check_account` checks a certificate with
// account::check (account::check_member for Manage). The program sets the
// other hooks on the result.
AcceptHooks account_accept_hooks(std::shared_ptr<state::AgentState> st);

// The check_account answer for a refusal index of account::check (255: admitted).
std::optional<mavu_proto::AccountReject> account_reject_of(std::uint8_t answer);

}  // namespace mavu_agent
