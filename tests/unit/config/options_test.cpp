/*
 * Compares the usage text of the exporter's command line with a golden file, then follows parsed
 * arguments through SetOptionValues to the accessors. The accessors read shared state, so they are
 * checked only after an outcome has been stored.
 */
#include "config/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/flags/parse.h"
#include "lib/flags/usage.h"

namespace config {
namespace {

// A file that cannot be opened gives an empty string, so a missing golden file shows up as a text
// mismatch.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(TEST_DATA_DIR) + "/testdata/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The end-to-end tests read the same golden file from the real binary.
TEST(CommandLine, UsageAtWidth80) {
  EXPECT_EQ(flags::Usage(CommandLine(), "authgauge", 80, false), golden("usage_80.txt"));
}

flags::Outcome parse(const std::vector<std::string>& args) {
  flags::Environment env{[](const std::string&) { return flags::ArgsFile{}; }, 80, 80};
  return flags::Parse(CommandLine(), "authgauge", args, env);
}

TEST(SetOptionValues, EachOptionReachesItsAccessor) {
  flags::Outcome o =
      parse({"-c", "/x.yaml", "-s", "http://h/", "--insecure", "--rate_limit_interval=250ms",
             "--rate_limit_size=7", "--use_ratelimit"});
  ASSERT_EQ(o.kind, flags::Outcome::Kind::Values) << o.text;
  SetOptionValues(o.values);
  EXPECT_EQ(ConfigOption(), "/x.yaml");
  EXPECT_EQ(ScrapeUriOption(), "http://h/");
  EXPECT_TRUE(InsecureOption());
  // Intervals are held in nanoseconds: 250 ms is 250 * 1,000,000.
  EXPECT_EQ(RateLimitIntervalOption(), 250'000'000);
  EXPECT_EQ(RateLimitSizeOption(), 7);
  EXPECT_TRUE(UseRatelimitOption());

  // A second outcome, parsed from no arguments, must put the default back over every value set
  // above, switches included.
  o = parse({});
  SetOptionValues(o.values);
  EXPECT_EQ(ConfigOption(), "/etc/orlix/authgauge.yaml");
  EXPECT_EQ(ScrapeUriOption(), "");
  EXPECT_FALSE(InsecureOption());
  EXPECT_EQ(RateLimitIntervalOption(), 1'000'000'000);
  EXPECT_EQ(RateLimitSizeOption(), 100);
  EXPECT_FALSE(UseRatelimitOption());
}

}  // namespace
}  // namespace config
