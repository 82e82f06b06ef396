/*
 * Decides whether a controller's account certificate fits the account this computer is bound to,
 * and gives the answer as a one-byte code. Both public checks go through run_check, which takes
 * the binding from the config, parses the certificate and compares them at the current wall time.
 * device_id turns the status text into a number.
 */
#include <chrono>

#include "mavu_account/client.hpp"
#include "mavu_account/device.hpp"
#include "mavu_agent/account.hpp"

namespace mavu_agent::account {

namespace cert = mavu_account::cert;

std::optional<std::uint64_t> device_id(const state::AgentState& st) {
  const auto text = st.status().device_id;
  if (!text) return std::nullopt;
  std::string digits;
  for (char c : *text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps: with v = 1844674407370955161 a next digit of 5
    // gives exactly UINT64_MAX, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Takes config_mu itself. No account, or a user id that does not convert, counts as unbound. An
// unset account_control means on, and `member` overrides a control that is off.
cert::BindingState binding_state(const state::AgentState& st, bool member) {
  std::lock_guard lk(st.config_mu);
  if (!st.config.account) return std::nullopt;
  auto uid = mavu_account::user_id_bytes(st.config.account->user_id);
  if (!uid) return std::nullopt;
  return cert::Bound{*uid, member || st.config.account_control.value_or(true)};
}

namespace {
std::uint8_t run_check(const state::AgentState& st, std::span<const std::uint8_t> bytes, const state::Key32& controller,
                       bool member) {
  const auto binding = binding_state(st, member);
  const auto table = cert::issuers();
  const auto parsed = cert::parse_with(bytes, table, mavu_account::project_hash());
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(st.clock()->wall_now().time_since_epoch()).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned time.
  const std::uint64_t now = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  return cert::answer_for(cert::check_cert(parsed, controller, binding, now));
}
}  // namespace

std::uint8_t check(const state::AgentState& st, std::span<const std::uint8_t> bytes, const state::Key32& controller) {
  return run_check(st, bytes, controller, false);
}

std::uint8_t check_member(const state::AgentState& st, std::span<const std::uint8_t> bytes,
                          const state::Key32& controller) {
  return run_check(st, bytes, controller, true);
}

}  // namespace mavu_agent::account
