/*
 * Fixes the layout of the help text, with option forms in a left column and wrapped descriptions
 * in a right one. The complete output is compared once at a narrow width, then OptionForm and
 * WrapWords are tried alone on their edge cases.
 */
#include "lib/flags/usage.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace flags {
namespace {

using Lines = std::vector<std::string>;

TEST(Usage, GoldenAtWidth50) {
  // Descriptions start after 32 characters, which leaves 18 of the 50: "Configuration file" just
  // fits, while "Show context-sensitive" must break. The --config form is too wide for its column,
  // so its description moves to the next line. The two blanks that end the --config line are part
  // of the expected text and must not be trimmed.
  const char* want = R"(usage: ag [<flags>]

Flags:
  -h, --help                    Show
                                context-sensitive
                                help (also try
                                --help-long and
                                --help-man).
  -s, --scrape_uri=SCRAPE_URI   Scrape URI
      --insecure                Ignore server
                                certificate if
                                using https,
                                Default: false.
  -c, --config="/etc/orlix/authgauge.yaml"  
                                Configuration file
      --rate_limit_interval=1s  rate limit
                                interval
      --rate_limit_size=100     rate limit size
      --use_ratelimit           use rate limit

)";
  EXPECT_EQ(Usage(ExporterApp(), "ag", 50, false), want);
}

TEST(Usage, LongHelpListsEveryOption) {
  const Application app = ExporterApp();
  // The large width keeps each description on one line, so wrapping cannot split the text searched
  // for below.
  std::string text = Usage(app, "authgauge", 1000, true);
  for (const Option& o : app.options()) {
    // The "=" or blank after the name stops a prefix from matching: "--help " is not found in
    // "--help-long".
    EXPECT_NE(text.find("--" + o.name + (o.takesValue() ? "=" : " ")), std::string::npos) << o.name;
  }
  EXPECT_NE(text.find("      --completion-script-zsh   Generate completion script for ZSH.\n"),
            std::string::npos)
      << text;
}

TEST(Usage, OptionForms) {
  Option text;
  text.name = "path";
  text.shortLetter = 'p';
  text.kind = Kind::Text;
  text.defaultText = "a \"b\"";
  EXPECT_EQ(OptionForm(text), R"(-p, --path="a \"b\"")");
  // Without a default, the name in capitals stands in for the value. Text defaults are quoted and
  // escaped, whereas the number below is shown bare.
  text.defaultText.clear();
  EXPECT_EQ(OptionForm(text), "-p, --path=PATH");
  Option number;
  number.name = "max_n";
  number.kind = Kind::Integer;
  number.defaultText = "3";
  EXPECT_EQ(OptionForm(number), "    --max_n=3");
  Option sw;
  sw.name = "on";
  // Four blanks take the place of "-p, ", so long names line up whether or not there is a letter.
  EXPECT_EQ(OptionForm(sw), "    --on");
}

// A word longer than the width stays whole on its own line, and a width of zero or less puts each
// word on its own line. Empty text still gives one empty line, not an empty list.
TEST(WrapWords, Widths) {
  EXPECT_EQ(WrapWords("a bb ccc", 4), (Lines{"a bb", "ccc"}));
  EXPECT_EQ(WrapWords("a bb ccc", 8), (Lines{"a bb ccc"}));
  EXPECT_EQ(WrapWords("  a \n\t bb  ", 80), (Lines{"a bb"}));
  EXPECT_EQ(WrapWords("abcdef g", 3), (Lines{"abcdef", "g"}));
  EXPECT_EQ(WrapWords("a b", 0), (Lines{"a", "b"}));
  EXPECT_EQ(WrapWords("a b", -5), (Lines{"a", "b"}));
  EXPECT_EQ(WrapWords("", 10), (Lines{""}));
  // Width counts characters, not bytes.
  EXPECT_EQ(WrapWords("\xc3\xa9\xc3\xa9 \xc3\xa9", 4), (Lines{"\xc3\xa9\xc3\xa9 \xc3\xa9"}));
}

}  // namespace
}  // namespace flags
