/*
 * Checks that an end signal keeps its state, so a wait begun after the end still finishes, and
 * that a newer reason replaces an older one.
 */
#include <gtest/gtest.h>

#include "mavu_rt/all.hpp"
#include "mavu_host/end_signal.hpp"

namespace {

TEST(EndSignal, RememberedAndReasonReplaced) {
  mavu_rt::Runtime runtime(mavu_rt::RuntimeOptions{.threads = 2});
  mavu_host::session::EndSignal sig;
  sig.end(mavu_proto::text::Text("a"));
  sig.end();  // no reason: the earlier one stays
  runtime.block_on(sig.wait());
  EXPECT_EQ(sig.reason(), mavu_proto::text::Text("a"));
  sig.end(mavu_proto::text::Text("b"));
  EXPECT_EQ(sig.reason(), mavu_proto::text::Text("b"));
}

TEST(EndSignal, WakesAWaitingSession) {
  mavu_rt::Runtime runtime(mavu_rt::RuntimeOptions{.threads = 2});
  mavu_host::session::EndSignal sig;
  // The task may start waiting before or after end() runs; the join must finish either way.
  auto waiting = runtime.spawn(sig.wait());
  EXPECT_FALSE(sig.ended());
  sig.end();
  runtime.block_on(waiting.join());
  EXPECT_TRUE(sig.ended());
  EXPECT_FALSE(sig.reason());
}

}  // namespace
