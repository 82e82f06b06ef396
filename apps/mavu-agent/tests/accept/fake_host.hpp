/*
 * Gives the accept path its answers from plain public fields: a test sets them up, runs an attempt
 * and then reads what was asked and released. The overrides that touch those fields take mu only
 * for the access itself, so the test thread and runtime threads can use them side by side. The
 * lockout is the exception, as it is handed out by reference without the lock.
 */
#pragma once
// The agent state as far as the accept path asks it, for the accept path's
// tests: passwords, a lockout, holds, approvals, tickets and resume tokens.
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_agent/accept.hpp"
#include "mavu_rt/notify.hpp"
#include "mavu_crypto/pake.hpp"

namespace mavu_agent::accept_test {

namespace rt = mavu_rt;

inline constexpr std::array<uint8_t, 16> kFixedSalt{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Copies the first 32 bytes of the derived secret, which must be at least that long.
inline std::array<uint8_t, 32> derive(std::string_view pw, const std::array<uint8_t, 16>& salt) {
  auto s = mavu_crypto::derive_secret(pw, salt);
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < 32; ++i) out[i] = s[i];
  return out;
}

class FakeHost : public AcceptHost {
 public:
  std::mutex mu;
  mavu_core::auth::Secrets sec;
  mavu_core::auth::Lockout lock{mavu_base::Clock::system()};
  std::optional<Hold> hold;
  bool approve = true;
  bool approval_waits = false;  // until `answer` is notified
  rt::Notify answer;
  std::vector<mavu_core::auth::ApprovalRequest> asked;
  std::map<Token32, std::string> tickets;
  std::map<Token32, bool> resumes;  // token -> same account
  std::vector<Token32> released;

  mavu_core::auth::Secrets secrets() override {
    std::lock_guard lk(mu);
    return sec;
  }
  mavu_core::auth::Lockout& lockout() override { return lock; }
  // Ignores the key, so a hold that is set applies to whichever controller asks.
  std::optional<Hold> held(const Key32&) override {
    std::lock_guard lk(mu);
    return hold;
  }
  // Records the request before waiting, so asked_count shows it while it is still open. The wait
  // flag is copied out so that mu isn't held across the suspension, and approve is read only after
  // waking: a test can choose the verdict and then notify.
  awaitable<bool> request_approval(mavu_core::auth::ApprovalRequest r) override {
    bool waits;
    {
      std::lock_guard lk(mu);
      asked.push_back(r);
      waits = approval_waits;
    }
    if (waits) co_await answer.notified();
    std::lock_guard lk(mu);
    co_return approve;
  }
  // Leaves the ticket in the map, so a second use finds it again.
  std::optional<std::string> use_ticket(const Token32& t, const Key32&) override {
    std::lock_guard lk(mu);
    auto it = tickets.find(t);
    if (it == tickets.end()) return std::nullopt;
    return it->second;
  }
  void release_ticket(const Token32& t) override {
    std::lock_guard lk(mu);
    released.push_back(t);
  }
  // A token works once, because it is erased when found. An unknown token gives nullopt, which
  // differs from false: that one was known but belongs to another account.
  std::optional<bool> take_resume(const Token32& t, const Key32&) override {
    std::lock_guard lk(mu);
    auto it = resumes.find(t);
    if (it == resumes.end()) return std::nullopt;
    bool same = it->second;
    resumes.erase(it);
    return same;
  }
  size_t asked_count() {
    std::lock_guard lk(mu);
    return asked.size();
  }
};

}  // namespace mavu_agent::accept_test
