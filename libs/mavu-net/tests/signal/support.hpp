#pragma once
// Shared set-up of the signalling client's tests: a runtime (optionally on a
// manual clock), settings that stay on loopback, an identity.
#include <future>
#include <memory>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_net/signal.hpp"

namespace signal_test {

using namespace mavu_net::signal;
using namespace std::chrono_literals;

inline SignalSettings loopback_settings() {
  SignalSettings s;
  s.route.env = mavu_base::Env::table({});
  s.route.tunnel = [] { return mavu_net::route::TunnelState(mavu_net::route::NoTunnel{}); };
  return s;
}

inline SignalTimings short_timings() {
  SignalTimings t;
  t.replacement_wait = 2s;
  t.send_limit = 2s;
  return t;
}

inline Hello hello() { return Hello{"test mac", {}, mavu_proto::Platform::MacOs}; }

struct Rt {
  std::shared_ptr<mavu_base::ManualClock> manual;
  std::unique_ptr<mavu_rt::Runtime> rt;
  explicit Rt(bool manual_clock = false) {
    mavu_rt::RuntimeOptions o;
    o.threads = 2;
    if (manual_clock) {
      manual = std::make_shared<mavu_base::ManualClock>();
      o.clock = manual;
    }
    rt = std::make_unique<mavu_rt::Runtime>(o);
  }
  template <class T>
  T run(mavu_rt::awaitable<T> work) {
    return rt->block_on(std::move(work));
  }
  // Runs in the background; the test drives the clock meanwhile.
  template <class T>
  std::future<T> start(mavu_rt::awaitable<T> work) {
    auto* r = rt.get();
    return std::async(std::launch::async, [r, w = std::move(work)]() mutable { return r->block_on(std::move(w)); });
  }
};

template <class T>
std::string error_of(std::future<T>& f) {
  try {
    f.get();
  } catch (const mavu_base::Error& e) {
    return e.to_string();
  }
  return "no error";
}

}  // namespace signal_test
