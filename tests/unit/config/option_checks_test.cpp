/*
 * Runs the option checks and compares what they write to stderr with the expected log lines. Two
 * checks are called directly with one value at a time. The last test takes the longer path: it
 * parses a command line, stores the values through SetOptionValues, then lets CheckOptions read
 * and replace them. Stored values outlive a test, so a test has to store its own before it reads
 * any.
 */
#include "config/option_checks.h"

#include <gtest/gtest.h>

#include "config/options.h"
#include "lib/flags/parse.h"
#include "logger/logger.h"

namespace config {
namespace {

// Runs `f` with the logger in its start-up state and returns what it wrote.
template <class F>
std::string stderrOf(F f) {
  logger::InitDefaultLog();
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

TEST(CheckScrapeUri, KeepsGoodAndEmptyValuesQuietly) {
  for (const char* uri : {"", "http://localhost:9100/metrics", "HTTP://h", "https://"}) {
    std::string kept;
    EXPECT_EQ(stderrOf([&] { kept = CheckScrapeUri(uri); }), "") << uri;
    EXPECT_EQ(kept, uri);
  }
}

TEST(CheckScrapeUri, RejectedValuesWarnTwiceAndFallBack) {
  // In "host:9100" the text before the colon counts as the scheme, so it is refused as scheme
  // "host", whereas "localhost/x" fails to parse. The expected text holds backslashes because the
  // logger escapes quotes inside msg.
  struct Case {
    const char* uri;
    const char* reason;
  } cases[] = {
      {"ftp://host/", "unsupported scheme: ftp"},
      {"/metrics", "unsupported scheme: "},
      {"host:9100", "unsupported scheme: host"},
      {"localhost/x", "invalid URI format: parse \\\"localhost/x\\\": invalid URI for request"},
  };
  for (const Case& c : cases) {
    // The non-empty start value shows that the empty string came from the check.
    std::string kept = "unchanged";
    std::string out = stderrOf([&] { kept = CheckScrapeUri(c.uri); });
    EXPECT_EQ(kept, "") << c.uri;
    EXPECT_EQ(out, std::string("level=warning msg=\"Invalid scrape uri: ") + c.reason +
                       "\"\nlevel=warning msg=\"Use default scrape uri: \"\n");
  }
}

TEST(CheckInsecure, WarnsOnlyWhenOn) {
  EXPECT_EQ(stderrOf([] { CheckInsecure(false); }), "");
  EXPECT_EQ(stderrOf([] { CheckInsecure(true); }),
            "level=warning msg=\"Insecure mode enabled, this is not recommended for production "
            "use.\"\n");
}

TEST(CheckOptions, ReplacesTheParsedScrapeUri) {
  flags::Environment env{[](const std::string&) { return flags::ArgsFile{}; }, 80, 80};
  flags::Outcome parsed =
      flags::Parse(CommandLine(), "authgauge", {"-s", "ftp://x/", "--insecure"}, env);
  SetOptionValues(parsed.values);
  // Parsing accepts the unsupported scheme as it is; only CheckOptions replaces it.
  EXPECT_EQ(ScrapeUriOption(), "ftp://x/");
  std::string out = stderrOf([] { CheckOptions(); });
  EXPECT_EQ(ScrapeUriOption(), "");
  EXPECT_TRUE(InsecureOption());
  EXPECT_NE(out.find("Invalid scrape uri: unsupported scheme: ftp"), std::string::npos) << out;
  EXPECT_NE(out.find("Insecure mode enabled"), std::string::npos) << out;
}

}  // namespace
}  // namespace config
