/*
 * Checks that masking keeps the first character, whole even when it takes two bytes in UTF-8, and
 * everything from the first @ on; without an @ only the stars remain.
 */
#include <gtest/gtest.h>

#include "mavu_account/account.hpp"

namespace {

TEST(MaskEmail, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"anna@example.com", "a***@example.com"},
      {"a@b", "a***@b"},
      {"@example.com", "***@example.com"},
      {"no-at-sign", "***"},
      {"", "***"},
      {"x@y@z", "x***@y@z"},
      {"\xc3\xa9lise@example.fr", "\xc3\xa9***@example.fr"},  // a whole two-byte character
  };
  for (const auto& c : cases) EXPECT_EQ(mavu_account::mask_email(c.in), c.out) << c.in;
}

}  // namespace
