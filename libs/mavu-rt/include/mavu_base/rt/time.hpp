#pragma once
// Sleeping and time limits on the steady clock.
//
// timeout(d, work) runs `work` for at most d: when the time runs out it cancels
// `work`, waits for it to unwind and throws TimedOut. Given one of the kit's
// branches (timeout(d, on::recv(rx))), no child coroutine is needed and an
// event that is ready at once is taken even when d is zero.
#include <chrono>

#include "mavu_base/rt/common.hpp"
#include "mavu_base/rt/select.hpp"
#include "mavu_base/rt/wait.hpp"

namespace mavu_base::rt {

awaitable<void> sleep(std::chrono::steady_clock::duration d);
awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline);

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

}  // namespace mavu_base::rt
