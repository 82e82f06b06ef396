// The demo's table: which rows `--only` picks, and which outcomes make the
// run fail (the exit status follows failures()).
#include <gtest/gtest.h>

#include "table.hpp"

namespace {

using mavu_demo::Mark;
using mavu_demo::Table;
using Rows = std::vector<std::string>;

TEST(DemoOnly, PicksRowsInTheDemosOrder) {
  struct Case {
    std::string list;
    std::optional<Rows> rows;
  };
  const Case cases[] = {
      {"files", Rows{"files"}},
      // The demo's order, whatever the list's; a name given twice runs once.
      {"viewers,watch,files,watch", Rows{"watch", "files", "viewers"}},
      {",terminal,,forward,", Rows{"terminal", "forward"}},
      {"watch,Files", std::nullopt},  // names are exact
      {"watch,nothing", std::nullopt},
      {"", std::nullopt},
      {",,", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(mavu_demo::parse_only(c.list, error), c.rows) << "\"" << c.list << "\"";
    EXPECT_EQ(error.empty(), c.rows.has_value()) << "\"" << c.list << "\"";
  }
}

TEST(DemoTable, FailedAndUnreachedRowsFailTheRunNotShownOnesDoNot) {
  Table t({"sign-in", "watch", "terminal", "files", "end"});
  EXPECT_EQ(t.failures(), (Rows{"sign-in", "watch", "terminal", "files", "end"})) << "a row nothing set failed";
  t.ok("sign-in", "device 1");
  t.not_shown("terminal", "the host's own account only");
  t.ok("nowhere", "ignored");  // a row not in the table
  t.fail_pending("the agent ended");
  EXPECT_FALSE(t.pending("watch"));
  EXPECT_EQ(t.failures(), (Rows{"watch", "files", "end"}));
  t.ok("watch", "pictures");
  t.ok("files", "same hash");
  t.ok("end", "bye");
  EXPECT_TRUE(t.failures().empty());
  const std::string shown = t.render();
  EXPECT_NE(shown.find("terminal   not shown  the host's own account only\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("result     ok"), std::string::npos) << shown;
  t.failed("files", "hashes differ");
  EXPECT_EQ(t.failures(), Rows{"files"});
  EXPECT_NE(t.render().find("result     FAILED     files\n"), std::string::npos) << t.render();
}

}  // namespace
