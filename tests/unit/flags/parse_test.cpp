/*
 * Runs whole command lines through Parse and compares the one Outcome each yields: values, usage,
 * generator output or an error text. Tables of Case go through parse and check, and Expect starts
 * from the exporter's defaults, so a row states just what its arguments change. Arguments files
 * come from MemoryFiles, except in the last test, which hands the real reader a directory. Many
 * rows combine several problems or requests, to fix which of them decides the outcome.
 */
#include "lib/flags/parse.h"

#include <gtest/gtest.h>

// The tables name only the values that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <optional>

#include "app_fixture.h"
#include "base/duration.h"

namespace flags {
namespace {

using Args = std::vector<std::string>;

// What a successful parse of the exporter's options yields.
struct Expect {
  // The defaults here must equal those declared for the exporter's options, because a Values row
  // with empty braces compares every field against them.
  std::string scrapeUri;
  bool insecure = false;
  std::string config = "/etc/orlix/authgauge.yaml";
  // Durations are counted in nanoseconds, as Convert returns them in number.
  int64_t interval = base::kSecond;
  int64_t size = 100;
  bool useRatelimit = false;
};

// args leaves out the program name, which parse supplies. Usage and Output rows are judged by kind
// alone; their text is examined in separate tests.
struct Case {
  Args args;
  Outcome::Kind kind;
  std::string error;  // for Error outcomes
  Expect values;      // for Values outcomes
};

// Built on the first call and then shared, so check looks up positions in the same option table
// that parse used to fill the values.
const Application& app() {
  static const Application a = ExporterApp();
  return a;
}

// With no files given, any "@name" argument fails to open.
Outcome parse(const Args& args, ArgsFileReader files = MemoryFiles({})) {
  return Parse(app(), "authgauge", args, Environment{files, 80, 80});
}

// Brackets tell an empty argument from none: {""} gives "[]" and {} gives an empty string.
std::string describe(const Args& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

// A wrong kind leaves this function at once, before values that may not be there are read, but the
// caller's loop still goes on to its next row. The trace names the arguments in every failure,
// since all rows fail on the same lines.
void check(const Case& c, const Outcome& o) {
  SCOPED_TRACE(describe(c.args));
  ASSERT_EQ(o.kind, c.kind) << o.text;
  if (c.kind == Outcome::Kind::Error) {
    EXPECT_EQ(o.text, c.error);
  }
  if (c.kind != Outcome::Kind::Values) return;
  const auto& v = o.values;
  // There is one value per option, at the option's position in options(). The size must be
  // asserted before the indexing below, which has no bounds check.
  ASSERT_EQ(v.size(), app().options().size());
  // Positions are looked up by name, so the order in which the exporter declares its options does
  // not matter here.
  int s = app().Find("scrape_uri"), i = app().Find("insecure"), k = app().Find("config");
  int ri = app().Find("rate_limit_interval"), rs = app().Find("rate_limit_size");
  int ur = app().Find("use_ratelimit");
  EXPECT_EQ(v[s].text, c.values.scrapeUri);
  EXPECT_EQ(v[i].on, c.values.insecure);
  EXPECT_EQ(v[k].text, c.values.config);
  EXPECT_EQ(v[ri].number, c.values.interval);
  EXPECT_EQ(v[rs].number, c.values.size);
  EXPECT_EQ(v[ur].on, c.values.useRatelimit);
}

using K = Outcome::Kind;

// A switch and its "no-" form count as one flag, so giving both is a repeat, and a repeat is
// refused even when both values are equal. Unknown flags fail during matching and so beat -h,
// whereas bad values and repeats surface later and lose to it.
TEST(Parse, CommandLines) {
  // A short flag's attached value starts right after its letter, so "-s=x" yields "=x". In "-hs",
  // "x" the switch h is taken first and s then consumes x. In "-c", "--", "-x" the "--" is not the
  // value: it ends flag parsing, and "-x" becomes the value of -c. An unknown short flag is
  // reported as a whole UTF-8 character, as with the two bytes c3 a9, or as the lone byte when it
  // is not valid UTF-8.
  const Case cases[] = {
      {{}, K::Values, "", {}},
      // Help wins over everything but tokenising and matching errors.
      {{"-h"}, K::Usage, "", {}},
      {{"--help", "--rate_limit_size=abc"}, K::Usage, "", {}},
      {{"--rate_limit_size", "abc", "-h", "-c", "a", "-c", "b"}, K::Usage, "", {}},
      {{"--nope", "-h"}, K::Error, "unknown long flag '--nope'", {}},
      {{"-h", "stray"}, K::Error, "unexpected stray", {}},
      {{"--no-help"}, K::Values, "", {}},
      // Switches and their "no-" forms.
      {{"--insecure"}, K::Values, "", {.insecure = true}},
      {{"--insecure=false"}, K::Error, "unexpected false", {}},
      {{"--no-insecure"}, K::Values, "", {.insecure = false}},
      {{"--insecure", "--no-insecure"}, K::Error, "flag 'insecure' cannot be repeated", {}},
      {{"--no-config"}, K::Error, "unknown long flag '--no-config'", {}},
      {{"--no-config=x"}, K::Error, "unknown long flag '--no-config'", {}},
      {{"--no-"}, K::Error, "unknown long flag '--no-'", {}},
      {{"--=x"}, K::Error, "unknown long flag '--'", {}},
      // Values: attached, separate, missing.
      {{"-c/etc/x.yaml"}, K::Values, "", {.config = "/etc/x.yaml"}},
      {{"-s=x"}, K::Values, "", {.scrapeUri = "=x"}},
      {{"--scrape_uri", "http://h/m"}, K::Values, "", {.scrapeUri = "http://h/m"}},
      {{"--scrape_uri="}, K::Values, "", {.scrapeUri = ""}},
      {{"--config=a=b"}, K::Values, "", {.config = "a=b"}},
      {{"-s"}, K::Error, "expected argument for flag '-s'", {}},
      {{"--config", "--insecure"}, K::Error, "expected argument for flag '--config'", {}},
      {{"-c", "-"}, K::Error, "expected argument for flag '-c'", {}},
      {{"-c", "a", "-c", "b"}, K::Error, "flag 'config' cannot be repeated", {}},
      {{"-c", "a", "--config=a"}, K::Error, "flag 'config' cannot be repeated", {}},
      // Clusters of switches: -hs is -h then -s.
      {{"-hs"}, K::Error, "expected argument for flag '-s'", {}},
      {{"-hs", "x"}, K::Usage, "", {}},
      {{"-hc/x"}, K::Usage, "", {}},
      {{"-hx"}, K::Error, "unknown short flag '-x'", {}},
      {{"-h-"}, K::Error, "unknown short flag '--'", {}},
      {{"-"}, K::Error, "unknown short flag '-'", {}},
      {{"-x"}, K::Error, "unknown short flag '-x'", {}},
      {{"-\xc3\xa9x"}, K::Error, "unknown short flag '-\xc3\xa9'", {}},
      {{"-\xff"}, K::Error, "unknown short flag '-\xff'", {}},
      // Positional arguments and "--".
      {{"extra"}, K::Error, "unexpected extra", {}},
      {{""}, K::Error, "unexpected ", {}},
      {{"--", "-h"}, K::Error, "unexpected -h", {}},
      {{"--"}, K::Values, "", {}},
      {{"-c", "--", "-x"}, K::Values, "", {.config = "-x"}},
      // Conversions, in argument order.
      {{"--rate_limit_size=2.9"}, K::Values, "", {.size = 2}},
      {{"--rate_limit_size=1e3"}, K::Values, "", {.size = 1000}},
      {{"--rate_limit_size=-2.9"}, K::Values, "", {.size = -2}},
      {{"--rate_limit_size=abc"}, K::Error, "invalid integer \"abc\"", {}},
      {{"--rate_limit_interval=90"}, K::Error, "time: missing unit in duration \"90\"", {}},
      {{"--rate_limit_interval=1.5m"}, K::Values, "", {.interval = 90 * base::kSecond}},
      {{"--rate_limit_interval=7d"}, K::Error, "time: unknown unit \"d\" in duration \"7d\"", {}},
      {{"--rate_limit_size=x", "-c", "a", "-c", "b"}, K::Error, "invalid integer \"x\"", {}},
      {{"-c", "a", "-c", "b", "--rate_limit_size=x"},
       K::Error,
       "flag 'config' cannot be repeated",
       {}},
      {{"--use_ratelimit", "--rate_limit_interval", "250ms", "--rate_limit_size", "+7"},
       K::Values,
       "",
       {.interval = 250 * base::kMillisecond, .size = 7, .useRatelimit = true}},
      // Bytes pass through untouched.
      {{"-s", "\xff\x01\x7f"}, K::Values, "", {.scrapeUri = "\xff\x01\x7f"}},
      {{"--sc\x01\xfe"}, K::Error, "unknown long flag '--sc\x01\xfe'", {}},
      // Generators answer when seen before the first error, and only then.
      {{"--help-man", "--nope"}, K::Output, "", {}},
      {{"--nope", "--help-man"}, K::Error, "unknown long flag '--nope'", {}},
      {{"--rate_limit_size=x", "--completion-script-bash"}, K::Output, "", {}},
      {{"--no-help-long"}, K::Values, "", {}},
  };
  for (const Case& c : cases) check(c, parse(c.args));
}

// The table above checks generator rows by kind only, so here each generator is recognised by its
// opening or by a typical fragment.
TEST(Parse, GeneratorsPickTheirOutput) {
  EXPECT_TRUE(parse({"--help-man"}).text.starts_with(".TH"));
  EXPECT_TRUE(parse({"--help-long"}).text.starts_with("usage: authgauge [<flags>]"));
  EXPECT_NE(parse({"--completion-script-bash"}).text.find("complete -o default -F"),
            std::string::npos);
  EXPECT_NE(parse({"--completion-script-zsh"}).text.find("compdef "), std::string::npos);
  // The first generator given wins; completion wins over all, even after errors.
  EXPECT_TRUE(parse({"--help-man", "--help-long"}).text.starts_with(".TH"));
  // "--sc" is no option's full name, but as the last word it is the prefix to complete, and one
  // option matches. Neither this unfinished word nor the earlier --help-man stops completion.
  Outcome c = parse({"--help-man", "--completion-bash", "--sc"});
  EXPECT_EQ(c.kind, K::Output);
  EXPECT_EQ(c.text, "--scrape_uri\n");
}

TEST(Parse, UsageGoesWithHelp) {
  Outcome o = parse({"-h"});
  EXPECT_EQ(o.text.substr(0, o.text.find('\n')), "usage: authgauge [<flags>]");
  // The description of --help itself mentions --help-man followed by a closing bracket, so the
  // newline keeps that mention from matching.
  EXPECT_EQ(o.text.find("--help-man\n"), std::string::npos) << "built-ins stay hidden";
}

TEST(Parse, ArgumentsFiles) {
  // The limit counts the line end, so this many bytes plus "\n" is one too many.
  std::string tooLong(kMaxArgsLine, 'x');
  std::string big;  // about 30 MiB of arguments
  // Each pass adds two arguments, "-s" and a value of 60000 bytes, for 1000 in all. The three
  // short lines of bomb ask for this file three times, so a tiny file expands to about 90 MB; the
  // error names big, the file being expanded when the limit is hit, and not bomb.
  for (int i = 0; i < 500; ++i) big += "-s\n" + std::string(60000, 'v') + "\n";
  // Most entries pass through the real line splitting, so comments and empty lines behave as on
  // disk. denied is built by hand because no file content can stand for a failure to open.
  ArgsFileReader files = MemoryFiles({
      {"args", SplitArgsFile("# a comment\n--insecure\n-c\n\n")},
      {"value", SplitArgsFile("/etc/from-file.yaml\n")},
      {"dashes", SplitArgsFile("--\n--insecure\n")},
      {"nested", SplitArgsFile("@value\n")},
      {"self", SplitArgsFile("@self\n")},
      {"long", SplitArgsFile(tooLong + "\n")},
      {"big", SplitArgsFile(big)},
      {"bomb", SplitArgsFile("@big\n@big\n@big\n")},
      {"denied", ArgsFile{ArgsFile::Status::OpenFailed, "permission denied", {}}},
  });
  // "@" expands only at the start of an argument and before "--": "-c", "@value" takes the file's
  // line as the value of -c, while "-c@value" keeps the text as it is. A "--" read from a file
  // also ends flag parsing, which makes the --insecure after it a stray argument. A file including
  // itself stops at the nesting limit. Failures on files beat -h, and control bytes in a file name
  // are escaped in the message.
  const Case cases[] = {
      // Comment skipped; the empty line is the empty value of -c.
      {{"@args"}, K::Values, "", {.insecure = true, .config = ""}},
      {{"-c", "@value"}, K::Values, "", {.config = "/etc/from-file.yaml"}},
      {{"-c", "@nested"}, K::Values, "", {.config = "/etc/from-file.yaml"}},
      {{"-c@value"}, K::Values, "", {.config = "@value"}},
      {{"--", "@args"}, K::Error, "unexpected @args", {}},
      {{"@dashes"}, K::Error, "unexpected --insecure", {}},
      {{"@"}, K::Error, "expected @ file to expand arguments from", {}},
      {{"@missing"},
       K::Error,
       "failed to open arguments file \"missing\": no such file or directory",
       {}},
      {{"@denied"}, K::Error, "failed to open arguments file \"denied\": permission denied", {}},
      {{"@long"}, K::Error, "failed to read arguments from \"long\": line too long", {}},
      {{"@bomb"},
       K::Error,
       "failed to read arguments from \"big\": too many arguments in arguments files",
       {}},
      {{"@self"},
       K::Error,
       "failed to read arguments from \"self\": arguments files nested too deeply",
       {}},
      {{"-c", "@missing"},
       K::Error,
       "failed to open arguments file \"missing\": no such file or directory",
       {}},
      {{"-h", "@missing"},
       K::Error,
       "failed to open arguments file \"missing\": no such file or directory",
       {}},
      {{"@\n\x01"},
       K::Error,
       "failed to open arguments file \"\\n\\x01\": no such file or directory",
       {}},
  };
  for (const Case& c : cases) check(c, parse(c.args, files));
}

TEST(Parse, RealArgumentsFiles) {
  std::string dir = testing::TempDir();
  // A directory can be opened but not read as a file, hence "failed to read" and not "failed to
  // open".
  Outcome o = Parse(app(), "authgauge", {"@" + dir}, Environment{ReadArgsFile, 80, 80});
  EXPECT_EQ(o.kind, K::Error);
  EXPECT_EQ(o.text, "failed to read arguments from \"" + dir + "\": is a directory");
}

}  // namespace
}  // namespace flags
