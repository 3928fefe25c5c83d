/*
 * Checks the structure of the default landing page style sheet without comparing its full text:
 * the section comments must appear in a fixed order, twice over, and the braces must balance.
 */
#include "server/landpage_assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace server {
namespace {

// Two complete sheets, each with its sections in the same order.
TEST(DefaultCSSTest, HasTwoSheetsOfTheNamedSections) {
  const std::string css(defaultLandingPageCSS());
  const std::vector<std::string> sections = {"/* Basic settings */",
                                             "/* Headings */",
                                             "/* List */",
                                             "/* Links */",
                                             "/* Paragraphs */",
                                             "/* Buttons */",
                                             "/* Responsive tweaks */",
                                             "/* Animations */"};
  size_t pos = 0;
  for (int sheet = 0; sheet < 2; ++sheet) {
    for (const auto& s : sections) {
      // Searching from the end of the previous match is what enforces the order; a section that
      // appears too early is not found.
      size_t at = css.find(s, pos);
      ASSERT_NE(at, std::string::npos) << s << " in sheet " << sheet + 1;
      pos = at + s.size();
    }
  }
  // A further first section after the second sheet would mean a third one.
  EXPECT_EQ(css.find("/* Basic settings */", pos), std::string::npos);
  int depth = 0;
  for (char ch : css) {
    depth += ch == '{' ? 1 : ch == '}' ? -1 : 0;
    // A closing brace before its opening one fails here, even if the totals match at the end.
    ASSERT_GE(depth, 0);
  }
  EXPECT_EQ(depth, 0);
}

}  // namespace
}  // namespace server
