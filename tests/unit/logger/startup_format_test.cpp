/*
 * Compares formatted startup entries byte for byte in two forms: key=value text for plain outputs,
 * and a coloured, padded line for terminals. A change in quoting, spacing, colour or line end
 * therefore fails a row. The first three tests pick the form by hand through render(), while the
 * last lets the formatter decide from the descriptor it is given.
 */
#include "logger/startup_format.h"

#include <gtest/gtest.h>

#include <string>

namespace logger {
namespace {

// Neither form prints the time, so the current clock can go in and the result still be compared
// exactly.
std::string render(Level level, std::string_view msg, bool terminal) {
  StartupFormatter f(2, terminal);
  std::string out;
  f.Format(Entry{level, msg, std::chrono::system_clock::now(), nullptr}, out);
  return out;
}

TEST(StartupFormat, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string msg;
    std::string line;
  };
  const Case cases[] = {
      {"ready", "level=info msg=ready\n"},
      {"a-b.c_d/e@f^g+h09AZ", "level=info msg=a-b.c_d/e@f^g+h09AZ\n"},
      {"authgauge version: 1.0.0\n", "level=info msg=\"authgauge version: 1.0.0\\n\"\n"},
      {"two words", "level=info msg=\"two words\"\n"},
      {"a=b", "level=info msg=\"a=b\"\n"},
      {"x,y", "level=info msg=\"x,y\"\n"},
      {"[x]", "level=info msg=\"[x]\"\n"},
      {"say \"hi\"", "level=info msg=\"say \\\"hi\\\"\"\n"},
      {"back\\slash", "level=info msg=\"back\\\\slash\"\n"},
      {"tab\there\r", "level=info msg=\"tab\\there\\r\"\n"},
      {"bell\a\x01", "level=info msg=\"bell\\a\\x01\"\n"},
      {"bad \xff byte", "level=info msg=\"bad \\xff byte\"\n"},
      {"caf\u00e9", "level=info msg=\"caf\u00e9\"\n"},
      {"zero\u200bwidth", "level=info msg=\"zero\\u200bwidth\"\n"},
      {"", "level=info\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(Level::Info, c.msg, false), c.line) << c.msg;
}

TEST(StartupFormat, LevelWords) {
  EXPECT_EQ(render(Level::Error, "x", false), "level=error msg=x\n");
  EXPECT_EQ(render(Level::Warning, "x", false), "level=warning msg=x\n");
  EXPECT_EQ(render(Level::Debug, "x", false), "level=debug msg=x\n");
}

TEST(StartupFormat, TerminalForm) {
  // The message column is 44 characters wide: "careful" has 7 and gets 37 spaces, the four
  // characters of "café" get 40 although they take 5 bytes.
  const std::string pad44(44, ' ');
  EXPECT_EQ(render(Level::Error, "", true), "\x1b[31mERRO\x1b[0m " + pad44 + " \n");
  EXPECT_EQ(render(Level::Warning, "careful", true),
            "\x1b[33mWARN\x1b[0m careful" + std::string(37, ' ') + " \n");
  // One trailing line feed is dropped; padding counts characters, not bytes.
  EXPECT_EQ(render(Level::Info, "caf\u00e9\n", true),
            "\x1b[36mINFO\x1b[0m caf\u00e9" + std::string(40, ' ') + " \n");
  // Past 44 characters the message is neither cut nor padded, and just the fixed space before the
  // line feed remains.
  const std::string longMsg(50, 'x');
  EXPECT_EQ(render(Level::Debug, longMsg, true), "\x1b[37mDEBU\x1b[0m " + longMsg + " \n");
}

TEST(StartupFormat, TerminalTestIsMadeOnTheOutput) {
  // A pipe is not a terminal.
  int fds[2];
  // Stops here on failure, because the descriptors used below would hold no usable values.
  ASSERT_EQ(pipe(fds), 0);
  StartupFormatter f(fds[1]);
  std::string out;
  f.Format(Entry{Level::Info, "ready", std::chrono::system_clock::now(), nullptr}, out);
  EXPECT_EQ(out, "level=info msg=ready\n");
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace logger
