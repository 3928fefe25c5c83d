/*
 * Checks the text produced for shells and man pages from an option table. Completion takes the
 * words typed so far and returns one candidate per line; the scripts and the man page are searched
 * for the fragments that depend on the program name or on escaping. The completion test uses the
 * exporter's options, while the man page tests build a small Application of their own.
 */
#include "lib/flags/generators.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace flags {
namespace {

TEST(CompletionCandidates, ForTheWordBeingTyped) {
  const Application app = ExporterApp();
  const std::string all =
      "--help\n--scrape_uri\n--insecure\n--config\n--rate_limit_interval\n--rate_limit_size\n"
      "--use_ratelimit\n";
  // The last word is the one being completed, and the earlier ones only set its context. In
  // "--insecure", "-hc", "" the cluster ends in -c, which still lacks its value, so nothing is
  // offered; in "-c/x", "--i" the value is attached, so options are offered again.
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{}, all},
      {{""}, all},
      {{"-"}, all},
      {{"--sc"}, "--scrape_uri\n"},
      {{"--rate"}, "--rate_limit_interval\n--rate_limit_size\n"},
      {{"--no-"}, "--no-help\n--no-insecure\n--no-use_ratelimit\n"},
      {{"--help-"}, ""},  // the generators stay hidden
      {{"--insecure", "--c"}, "--config\n"},
      // A value is expected: the shell completes file names instead.
      {{"--config", ""}, ""},
      {{"-c", ""}, ""},
      {{"--insecure", "-hc", ""}, ""},
      {{"--config=/x", ""}, all},
      {{"-c/x", "--i"}, "--insecure\n"},
      {{"--", "--i"}, ""},
      {{"plain"}, ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    // The brackets keep empty words visible: "-c", "" is traced as [-c][].
    for (const auto& w : c.words) trace += "[" + w + "]";
    EXPECT_EQ(CompletionCandidates(app, c.words), c.want) << trace;
  }
}

TEST(Generators, ScriptsNameTheProgram) {
  std::string bash = BashCompletionScript("authgauge");
  EXPECT_NE(bash.find("--completion-bash"), std::string::npos);
  EXPECT_NE(bash.find("complete -o default -F _authgauge_complete -- authgauge\n"),
            std::string::npos);
  // The space turns into an underscore in the function name, and the quotes keep the command name
  // a single word.
  std::string zsh = ZshCompletionScript("auth gauge");
  EXPECT_TRUE(zsh.starts_with("#compdef auth gauge\n"));
  EXPECT_NE(zsh.find("compdef _auth_gauge_complete 'auth gauge'\n"), std::string::npos);
}

TEST(Generators, ManPageEscapesRoff) {
  Application app;
  Option o;
  o.name = "path";
  o.kind = Kind::Text;
  o.help = ".starts with a dot \\ and a backslash";
  ASSERT_FALSE(app.Add(o));
  // A fresh Application already has help, so it can take a letter without being added first.
  ASSERT_FALSE(app.SetShort("help", 'h'));
  std::string man = ManPage(app, "tool");
  EXPECT_TRUE(man.starts_with(".TH \"TOOL\" \"1\""));
  // roff reads a line that starts with a dot as a request, so \& must come before the help text,
  // and a literal backslash is written \e.
  EXPECT_NE(
      man.find(".TP\n\\fB\\-\\-path\\fR=\\fIPATH\\fR\n\\&.starts with a dot \\e and a backslash\n"),
      std::string::npos)
      << man;
  EXPECT_NE(man.find("\\fB\\-h\\fR, \\fB\\-\\-help\\fR"), std::string::npos) << man;
  EXPECT_NE(man.find(".SH \"NAME\"\ntool\n.SH"), std::string::npos) << man;
}

// whatis and lintian read the NAME line as "name \- what it is".
TEST(Generators, ManPageNameLineCarriesTheSummary) {
  Application app;
  app.SetSummary("counts things");
  EXPECT_NE(ManPage(app, "tool").find(".SH \"NAME\"\ntool \\- counts things\n"), std::string::npos);
}

}  // namespace
}  // namespace flags
