/*
 * Covers the step from a raw argv to a parse: the first word names the program, with a fallback
 * when it is empty or absent, and the remaining words are parsed as arguments. AppName and
 * OutputWidth are also tested directly.
 */
#include "lib/flags/process_args.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace flags {
namespace {

TEST(ParseProcessArgs, NamesTheProgramFromItsPath) {
  struct Case {
    std::vector<std::string> argv;
    const char* name;
  } cases[] = {
      {{"/usr/local/bin/authgauge", "--rate_limit_size=x"}, "authgauge"},
      {{"", "-x"}, "fallback"},
      {{}, "fallback"},
  };
  for (const Case& c : cases) {
    ProcessOutcome o = ParseProcessArgs(ExporterApp(), c.argv, "fallback");
    EXPECT_EQ(o.appName, c.name);
  }
  // The text is the bare message, with neither the program name in front nor a hint about --help
  // behind.
  ProcessOutcome o = ParseProcessArgs(ExporterApp(), {"./tool", "--rate_limit_size=x"}, "fallback");
  EXPECT_EQ(o.kind, Outcome::Kind::Error);
  EXPECT_EQ(o.text, "invalid integer \"x\"");
}

TEST(ParseProcessArgs, HelpIsUsageNotValues) {
  ProcessOutcome o = ParseProcessArgs(ExporterApp(), {"./tool", "-h", "--rate_limit_size=x"}, "f");
  EXPECT_EQ(o.kind, Outcome::Kind::Usage);
  EXPECT_EQ(o.text.rfind("usage: tool [<flags>]\n", 0), 0u) << o.text;
}

// Trailing slashes are dropped before the last part is taken, but a path made of slashes alone
// gives "/".
TEST(ParseProcessArgs, AppName) {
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

TEST(ParseProcessArgs, OutputWidthFromColumns) {
  // A COLUMNS value that is wholly a number is used even when zero or negative; only the huge one
  // is cut, to 1'000'000.
  struct Case {
    const char* columns;
    int width;
  } cases[] = {
      {"120", 120}, {"+40", 40}, {"0", 0}, {"-3", -3}, {"99999999999", 1'000'000},
  };
  for (const Case& c : cases) {
    setenv("COLUMNS", c.columns, 1);
    EXPECT_EQ(OutputWidth(-1), c.width) << c.columns;
  }
  // Not a number: the terminal decides, and an invalid descriptor has none.
  for (const char* junk : {"", "abc", "80x", " 80"}) {
    setenv("COLUMNS", junk, 1);
    EXPECT_EQ(OutputWidth(-1), 80) << junk;
  }
  // The environment belongs to the whole process, so a leftover value would reach later tests.
  unsetenv("COLUMNS");
  EXPECT_EQ(OutputWidth(-1), 80);
}

}  // namespace
}  // namespace flags
