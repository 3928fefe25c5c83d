/*
 * Exercises options declared as namespace-scope constants and read back through their Flag
 * handles. The static initialisers fill one process-wide registry, CommandLine presents it as an
 * option table, and ParseCommandLine stores the values that the handles then return. Errors and
 * help end the process, so those calls run in a child process under EXPECT_EXIT. The test of
 * unparsed values needs this too: no earlier test may complete a parse in the parent process.
 */
#include "lib/flags/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace flags {
namespace {

// Declared out of rank order, as static initialisers of several files may run.
const Flag late = Declare(3, "late", 0, Kind::Integer, "100", "declared first, listed last");
const Flag first = Declare(1, "first", 'f', Kind::Text, "", "lowest rank");
// Gives the built-in help option its letter. The comma expression yields a bool, so that the call
// can run as a static initialiser.
const bool letter = (DeclareShort(2, "help", 'h'), true);
const Flag second = Declare(2, "second", 0, Kind::Duration, "1s", "middle rank");
const Flag secondToo = Declare(2, "second_too", 0, Kind::Switch, "", "same rank, declared later");
const Flag third = Declare(1, "third", 0, Kind::Switch, "", "lowest rank, declared later");

std::vector<std::string> names() {
  std::vector<std::string> n;
  for (const Option& o : CommandLine().options()) n.push_back(o.name);
  return n;
}

TEST(Registry, OrderFollowsRanks) {
  // The built-ins come first, then ranks 1, 2 and 3. Equal ranks keep declaration order: third has
  // rank 1 and follows first, although both rank 2 options were declared before it.
  EXPECT_EQ(names(), (std::vector<std::string>{"help", "help-long", "help-man", "completion-bash",
                                               "completion-script-bash", "completion-script-zsh",
                                               "first", "third", "second", "second_too", "late"}));
  EXPECT_EQ(CommandLine().options()[kHelp].shortLetter, 'h');
}

TEST(Registry, ErrorsEndTheProcessWithOneLine) {
  // The pattern is anchored at both ends, so standard error must hold this line and nothing else.
  EXPECT_EXIT(ParseCommandLine({"/usr/local/bin/authgauge", "--late=x"}, "fallback"),
              testing::ExitedWithCode(1),
              "^authgauge: error: invalid integer \"x\", try --help\n$");
  EXPECT_EXIT(ParseCommandLine({"", "-x"}, "fallback"), testing::ExitedWithCode(1),
              "^fallback: error: unknown short flag '-x', try --help\n$");
}

TEST(Registry, HelpEndsTheProcessWithUsageOnStandardError) {
  // The bad value of --late does not matter once -h is given, and the exit code is 0. EXPECT_EXIT
  // matches against standard error, which shows where the usage text went.
  EXPECT_EXIT(ParseCommandLine({"./tool", "-h", "--late=x"}, "fallback"),
              testing::ExitedWithCode(0), "^usage: tool \\[<flags>\\]\n");
}

TEST(Registry, ValuesAreZeroUntilParsedThenKept) {
  // The declared default of 100 is not visible yet; it appears only after the parse below, which
  // also fills in options that were not given.
  EXPECT_EQ(late.number(), 0);
  EXPECT_FALSE(third.on());
  ParseCommandLine({"tool", "-f", "x", "--third"}, "fallback");
  EXPECT_EQ(first.text(), "x");
  EXPECT_TRUE(third.on());
  // The default text "1s" comes out as nanoseconds.
  EXPECT_EQ(second.number(), 1'000'000'000);
  EXPECT_EQ(late.number(), 100);
  EXPECT_FALSE(secondToo.on());
}

TEST(Registry, AppName) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/usr/local/bin/authgauge", "authgauge"},
      {"authgauge", "authgauge"},
      {"./bin/authgauge/", "authgauge"},
      {"/", "/"},
      {"//", "/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AppName(c.path), c.name) << c.path;
}

TEST(Registry, OutputWidthFromColumns) {
  struct Case {
    const char* columns;
    int width;
  } cases[] = {
      {"120", 120}, {"+40", 40}, {"0", 0}, {"-3", -3}, {"99999999999", 1'000'000},
  };
  // Numbers are taken as they are, even 0 and -3, except that the last one is capped.
  for (const Case& c : cases) {
    setenv("COLUMNS", c.columns, 1);
    EXPECT_EQ(OutputWidth(-1), c.width) << c.columns;
  }
  // Not a number: the terminal decides, and an invalid descriptor has none.
  for (const char* junk : {"", "abc", "80x", " 80"}) {
    setenv("COLUMNS", junk, 1);
    EXPECT_EQ(OutputWidth(-1), 80) << junk;
  }
  unsetenv("COLUMNS");
  EXPECT_EQ(OutputWidth(-1), 80);
}

}  // namespace
}  // namespace flags
