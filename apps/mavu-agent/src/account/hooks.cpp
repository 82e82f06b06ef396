#include "mavu_agent/account.hpp"
#include "mavu_agent/connlog.hpp"
#include "mavu_base/gcc_warnings.hpp"

namespace mavu_agent {

std::optional<mavu_proto::AccountReject> account_reject_of(std::uint8_t answer) {
  using mavu_proto::AccountReject;
  switch (answer) {
    case 255: return std::nullopt;
    case 0: return AccountReject::BadCert;
    case 1: return AccountReject::ClockSkew;
    case 2: return AccountReject::WrongAccount;
    case 3: return AccountReject::Disabled;
    case 4: return AccountReject::NotBound;
    case 5: return AccountReject::Expired;
  }
  // Unknown to this build: refuse rather than admit.
  return AccountReject::BadCert;
}

MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

namespace {
// A plain function, so the coroutine holds its own copy of the state.
awaitable<std::optional<mavu_proto::AccountReject>> check_cert(std::shared_ptr<state::AgentState> st,
                                                                mavu_proto::Bytes cert, Key32 key,
                                                                mavu_proto::SessionKind kind) {
  // The owner's devices manage this computer even with same-account control off.
  const auto answer = kind == mavu_proto::SessionKind::Manage ? account::check_member(*st, cert, key)
                                                               : account::check(*st, cert, key);
  co_return account_reject_of(answer);
}
}  // namespace

AcceptHooks account_accept_hooks(std::shared_ptr<state::AgentState> st) {
  AcceptHooks hooks;
  hooks.denied = [](const Key32& key) { return connlog::denied(key); };
  hooks.check_account = [st](mavu_proto::Bytes cert, Key32 key, mavu_proto::SessionKind kind) {
    return check_cert(st, std::move(cert), key, kind);
  };
  return hooks;
}

MAVU_GCC_IGNORE_END

}  // namespace mavu_agent
