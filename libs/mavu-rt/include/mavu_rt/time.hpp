#pragma once
// Sleeping and time limits on the clock seam. The forms without a clock use
// current_clock(): the clock of the calling thread's runtime (the system clock
// unless RuntimeOptions::clock says otherwise); the forms with one use it. On
// a ManualClock, advancing it wakes the sleepers that are due.
//
// timeout(d, work) runs `work` for at most d: when the time runs out it cancels
// `work`, waits for it to unwind and throws TimedOut. Given one of the kit's
// branches (timeout(d, on::recv(rx))), no child coroutine is needed and an
// event that is ready at once is taken even when d is zero.
#include <chrono>

#include "mavu_rt/common.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/wait.hpp"

namespace mavu_rt {

awaitable<void> sleep(std::chrono::steady_clock::duration d);
awaitable<void> sleep_until(mavu_base::Clock::Instant deadline);
awaitable<void> sleep(std::shared_ptr<mavu_base::Clock> clock, std::chrono::steady_clock::duration d);
awaitable<void> sleep_until(std::shared_ptr<mavu_base::Clock> clock, mavu_base::Clock::Instant deadline);

// The limit is measured from when the returned awaitable starts.
template <class T>
awaitable<T> timeout(std::chrono::steady_clock::duration d, awaitable<T> work) {
  auto r = co_await select_biased(on::task(std::move(work)), on::sleep(d));
  if (r.index() == 1) throw TimedOut();
  if constexpr (!std::is_void_v<T>) co_return std::move(std::get<0>(r));
}

template <detail::Branch B>
awaitable<typename B::result_type> timeout(std::chrono::steady_clock::duration d, B branch) {
  auto r = co_await select_biased(std::move(branch), on::sleep(d));
  if (r.index() == 1) throw TimedOut();
  co_return std::move(std::get<0>(r));
}

template <class T>
awaitable<T> timeout(std::shared_ptr<mavu_base::Clock> clock, std::chrono::steady_clock::duration d, awaitable<T> work) {
  auto r = co_await select_biased(on::task(std::move(work)), on::sleep(std::move(clock), d));
  if (r.index() == 1) throw TimedOut();
  if constexpr (!std::is_void_v<T>) co_return std::move(std::get<0>(r));
}

template <detail::Branch B>
awaitable<typename B::result_type> timeout(std::shared_ptr<mavu_base::Clock> clock, std::chrono::steady_clock::duration d,
                                           B branch) {
  auto r = co_await select_biased(std::move(branch), on::sleep(std::move(clock), d));
  if (r.index() == 1) throw TimedOut();
  co_return std::move(std::get<0>(r));
}

}  // namespace mavu_rt
