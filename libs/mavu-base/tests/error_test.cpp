/*
 * Checks how an error's message grows as context is added, directly or by the wrapper around a
 * callable that throws.
 */
#include <gtest/gtest.h>

#include "mavu_base/error.hpp"

using mavu_base::Error;

TEST(Error, ChainJoinsOutermostFirst) {
  Error e("connection reset");
  e.context("reading frame").context("session");
  EXPECT_EQ(e.to_string(), "session: reading frame: connection reset");
  EXPECT_STREQ(e.what(), "session: reading frame: connection reset");
  EXPECT_EQ(e.root().display(), "connection reset");
  // The root message is a link too: one root and two contexts make three.
  ASSERT_EQ(e.chain().size(), 3u);
}

TEST(Error, WithContextWrapsErrorsAndForeignExceptions) {
  try {
    mavu_base::with_context("loading agent.json", [] { throw Error("bad json"); });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.to_string(), "loading agent.json: bad json");
  }
  try {
    // A foreign exception comes out as an Error whose root is its what() text.
    mavu_base::with_context("parsing", []() -> int { throw std::runtime_error("boom"); });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.to_string(), "parsing: boom");
  }
  EXPECT_EQ(mavu_base::with_context("x", [] { return 7; }), 7);
}
