#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mavu_testing/eventually.hpp"
#include "mavu_rt/all.hpp"

namespace rt = mavu_rt;
using namespace std::chrono_literals;

// Spins (yielding) until pred holds; for states reached by other threads.
using mavu_testing::eventually;

// Whether the branch's event is there right now (it is taken if so).
template <class B>
rt::awaitable<bool> ready_now(B b) {
  auto r = co_await rt::select_biased(std::move(b), rt::on::sleep_until({}));
  co_return r.index() == 0;
}

class RtTest : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 8}};

  template <class T>
  T run(rt::awaitable<T> a) {
    return runtime.block_on(std::move(a));
  }
};
