/*
 * Exercises the fake command-line tools by running them through the runner that FakeTools hands
 * out and then reading back what was recorded. A fake is added with its canned output, exit code,
 * files and script, then run, and calls() lists the arguments, input and process id of past runs
 * in order. The FakeTools object holds the recordings, so calls must be read while it is alive.
 */
#include "mavu_testing/fake_tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using mavu_base::tool::Outcome;
using mavu_testing::Behaviour;
using mavu_testing::FakeTools;
using mavu_testing::TempDir;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FakeTools, ActsAsTold) {
  FakeTools fakes;
  TempDir out;
  // The explicit length keeps the bytes after the embedded NUL: 28 written characters plus the
  // literal's own terminator make 29.
  const std::string content("quote ' and\nnewline \\ $x\0end", 29);
  fakes.add("ditto", {.out = "o'ut\n", .err = "e\"rr", .exit_code = 7,
                      .files = {{out / "made/in/dir", content}, {out / "second", ""}},
                      .script = "echo \"first=$1\" >&2"});
  std::filesystem::create_directories(out / "made/in");
  auto r = fakes.runner().run({.program = "ditto", .args = {"x y"}, .input = "in"});
  EXPECT_EQ(r.outcome, Outcome::Exited);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.out, "o'ut\n");
  // The canned text has no line feed, so the script's line joins it, which also shows that the
  // canned text comes first.
  EXPECT_EQ(r.err, "e\"rrfirst=x y\n");
  EXPECT_EQ(slurp(out / "made/in/dir"), content);
  // slurp gives an empty string for a missing file too, so an empty file has to be checked by
  // existence.
  EXPECT_TRUE(std::filesystem::exists(out / "second"));

  // Replacing a fake keeps the calls made so far.
  fakes.add("ditto", {.out = "again"});
  EXPECT_EQ(fakes.runner().run({.program = "ditto"}).out, "again");
  auto calls = fakes.calls("ditto");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"x y"});
  EXPECT_EQ(calls[0].input, "in");
  EXPECT_TRUE(calls[1].args.empty());
  EXPECT_GT(calls[1].pid, 0);
  EXPECT_TRUE(fakes.calls("never-added").empty());
}

TEST(FakeTools, CallsAreNumberedInOrderPastTen) {
  FakeTools fakes;
  fakes.add("pgrep");
  for (int i = 0; i < 12; ++i) fakes.runner().run({.program = "pgrep", .args = {std::to_string(i)}});
  auto calls = fakes.calls("pgrep");
  ASSERT_EQ(calls.size(), 12u);
  // Twelve calls reach two-digit numbers, where sorting by text would put 10 before 2.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(calls[i].args, std::vector<std::string>{std::to_string(i)});
}

TEST(FakeTools, RefusesNamesOutsideItsDirectory) {
  FakeTools fakes;
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) EXPECT_THROW(fakes.add(bad), std::invalid_argument) << bad;
}

}  // namespace
