#pragma once
// A wake-up signal for coroutines on any executor: notify() wakes every
// current waiter, or leaves one permit when nobody waits, so a notification
// between "check the condition" and "wait" is never lost. Waiters complete
// by post on their own executor (never inline inside notify), which lets
// notify() be called with locks held. Cancellation (awaitable operators,
// cancellation slots) completes a waiter with operation_aborted.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace mavu_net::detail {

class Event {
 public:
  Event() : st_(std::make_shared<State>()) {}

  void notify() {
    std::vector<Waiter> wake;
    {
      std::lock_guard lk(st_->mu);
      if (st_->waiters.empty()) {
        st_->permit = true;
        return;
      }
      wake.swap(st_->waiters);
    }
    for (auto& w : wake) w.h->complete({});
  }

  template <class Token = boost::asio::use_awaitable_t<>>
  auto async_wait(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [st = st_](auto handler) {
          using H = decltype(handler);
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          std::unique_lock lk(st->mu);
          if (st->permit) {
            st->permit = false;
            lk.unlock();
            Impl<H>(std::move(handler)).complete({});
            return;
          }
          uint64_t id = ++st->next_id;
          if (slot.is_connected()) {
            std::weak_ptr<State> weak = st;
            slot.assign([weak, id](boost::asio::cancellation_type) {
              auto s = weak.lock();
              if (!s) return;
              std::unique_ptr<Base> h;
              {
                std::lock_guard lk2(s->mu);
                for (auto it = s->waiters.begin(); it != s->waiters.end(); ++it) {
                  if (it->id == id) {
                    h = std::move(it->h);
                    s->waiters.erase(it);
                    break;
                  }
                }
              }
              if (h) h->complete(boost::asio::error::operation_aborted);
            });
          }
          st->waiters.push_back({id, std::make_unique<Impl<H>>(std::move(handler))});
        },
        token);
  }

  // Waits; a cancelled wait throws operation_aborted. Every wait that leads
  // to taking something (a datagram, stream bytes, a connection) uses this,
  // so a cancelled caller never takes an item that nobody will receive.
  // A wake that was already on its way when the cancellation came counts as
  // cancelled too, so the loser of `a || b` never takes anything.
  boost::asio::awaitable<void> wait_or_abort() {
    co_await async_wait(boost::asio::use_awaitable);
    auto cs = co_await boost::asio::this_coro::cancellation_state;
    if (cs.cancelled() != boost::asio::cancellation_type::none)
      throw boost::system::system_error(boost::asio::error::operation_aborted);
  }

  // Waits; a cancellation ends the wait quietly (the caller re-checks state).
  // Only for the endpoint's own loops, which take nothing on behalf of others.
  boost::asio::awaitable<void> wait() {
    boost::system::error_code ec;
    co_await async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void complete(boost::system::error_code ec) = 0;
  };
  // Completion always goes through post on the handler's executor.
  template <class H>
  struct Impl final : Base {
    H h;
    explicit Impl(H&& x) : h(std::move(x)) {}
    void complete(boost::system::error_code ec) override {
      auto ex = boost::asio::get_associated_executor(h, boost::asio::system_executor());
      boost::asio::post(ex, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
    }
  };
  struct Waiter {
    uint64_t id;
    std::unique_ptr<Base> h;
  };
  struct State {
    std::mutex mu;
    bool permit = false;
    uint64_t next_id = 0;
    std::vector<Waiter> waiters;
  };
  std::shared_ptr<State> st_;
};

}  // namespace mavu_net::detail
