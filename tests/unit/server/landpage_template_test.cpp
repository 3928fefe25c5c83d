/*
 * Runs renderTemplate over small template texts and compares both halves of its result, the
 * rendered string and the error, with exact expectations. One successful render covers plain text,
 * fields and a range; the tables hold refused templates. Parse errors give the template name and
 * the line, while execution errors also quote the action and the type it was looked up in.
 */
#include "server/landpage_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace server {
namespace {

TEST(RenderTemplateTest, RangeAndFields) {
  // The expected text shows the order of this initializer: c is printed by .CSS, n by .Name and v
  // by .Version. The & of the second address comes out as it went in.
  LandingPageConfig data{"c", "n", {{"/a", "A"}, {"/b&", "B"}}, "v"};
  auto [out, err] = renderTemplate(
      "t", "{{.Name}}[{{ range .Links }}<{{.Address}}|{{ .Text }}>{{end}}]{{.CSS}}{{.Version}}",
      data);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(out, "n[</a|A></b&|B>]cv");
}

TEST(RenderTemplateTest, ReportsMalformedTemplates) {
  LandingPageConfig data{"c", "n", {{"/a", "A"}}, "v"};
  struct Case {
    std::string text;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"a\n{{.Name", "template: landingPage:2: unclosed action"},
           {"{{end}}", "template: landingPage:1: unexpected {{end}}"},
           {"{{range .Links}}x", "template: landingPage:1: unexpected EOF"},
           {"{{}}", "template: landingPage:1: missing value for command"},
           {"{{range}}{{end}}", "template: landingPage:1: missing value for range"},
           {"{{html .Name}}", "template: landingPage:1: unexpected \"html .Name\" in command"},
           {"\n\n{{.Nope}}",
            "template: landingPage:3: executing \"landingPage\" at <.Nope>: can't evaluate field "
            "Nope in type server.LandingPageConfig"},
           {"{{range .Links}}{{.Name}}{{end}}",
            "template: landingPage:1: executing \"landingPage\" at <.Name>: can't evaluate field "
            "Name in type server.LandingPageLinks"},
           {"{{range .Name}}{{end}}",
            "template: landingPage:1: executing \"landingPage\" at <.Name>: range can't iterate "
            "over field Name in type server.LandingPageConfig"},
       }) {
    auto [out, err] = renderTemplate("landingPage", c.text, data);
    EXPECT_EQ(err.message(), c.want) << c.text;
    // Text that precedes the failing action is dropped too: the two newlines before {{.Nope}} do
    // not come back.
    EXPECT_EQ(out, "") << c.text;
  }
}

// An action is ".Identifier" or "range" followed by one; a word that merely
// begins with "range" is no range.
TEST(RenderTemplateTest, ActionsNameAFieldOrARange) {
  LandingPageConfig data{"c", "n", {{"/a", "A"}}, "v"};
  struct Case {
    std::string text;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"{{rangeX}}", "template: t:1: unexpected \"rangeX\" in command"},
           {"{{.}}", "template: t:1: unexpected \".\" in command"},
           {"{{.1a}}", "template: t:1: unexpected \".1a\" in command"},
           {"{{.a-b}}", "template: t:1: unexpected \".a-b\" in command"},
           {"{{range .Links}}{{range .Links}}{{end}}{{end}}",
            "template: t:1: executing \"t\" at <.Links>: range can't iterate over field Links in "
            "type server.LandingPageLinks"},
       }) {
    auto [out, err] = renderTemplate("t", c.text, data);
    EXPECT_EQ(err.message(), c.want) << c.text;
    EXPECT_EQ(out, "") << c.text;
  }
  // A leading underscore and a later digit make a valid identifier, so this gets past parsing and
  // fails at the field lookup.
  auto [out, err] = renderTemplate("t", "{{._x1}}", data);
  EXPECT_EQ(err.message(),
            "template: t:1: executing \"t\" at <._x1>: can't evaluate field _x1 in type "
            "server.LandingPageConfig");
}

}  // namespace
}  // namespace server
