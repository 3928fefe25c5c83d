#include "lib/flags/args_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace flags {
namespace {

using Args = std::vector<std::string>;

TEST(ArgsFile, Lines) {
  struct Case {
    std::string bytes;
    Args args;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"\n", {""}},
      {"a\n\n\nb\n", {"a", "", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"#x\n # kept\n#\n", {" # kept"}},
      {"--config=/x y\n", {"--config=/x y"}},
      {std::string("\0\xff\n", 3), {std::string("\0\xff", 2)}},
  };
  for (const Case& c : cases) {
    ArgsFile f = SplitArgsFile(c.bytes);
    EXPECT_EQ(f.status, ArgsFile::Status::Ok);
    EXPECT_EQ(f.args, c.args) << c.bytes;
  }
}

TEST(ArgsFile, LineLimitCountsTheLineEnd) {
  const std::string full(kMaxArgsLine - 1, 'x');  // with "\n": exactly the limit
  struct Case {
    std::string bytes;
    bool ok;
  } cases[] = {
      {full + "\n", true},    {full + "x\n", false},
      {full + "\r\n", false}, {full + "x", true},  // the last line has no line end to count
      {full + "xx", false},   {"a\n" + full + "\nb\n", true},
  };
  for (const Case& c : cases) {
    ArgsFile f = SplitArgsFile(c.bytes);
    EXPECT_EQ(f.status == ArgsFile::Status::Ok, c.ok) << c.bytes.size();
    if (!c.ok) {
      EXPECT_EQ(f.reason, kLineTooLong);
    }
  }
}

TEST(ArgsFile, CostOfAllArguments) {
  // Empty lines cost their overhead: this many cannot be held.
  ArgsFile f = SplitArgsFile(std::string(kMaxArgsCost / kArgOverhead + 1, '\n'));
  EXPECT_EQ(f.status, ArgsFile::Status::ReadFailed);
  EXPECT_EQ(f.reason, kTooManyArgs);
  EXPECT_TRUE(f.args.empty());
  EXPECT_EQ(SplitArgsFile(std::string(kMaxArgsCost / kArgOverhead, '\n')).status,
            ArgsFile::Status::Ok);
}

TEST(ArgsFile, LineSplitAcrossPieces) {
  ArgsLineSplitter s;
  std::string half(kMaxArgsLine / 2, 'y');
  EXPECT_TRUE(s.Feed("a"));
  EXPECT_TRUE(s.Feed("b\nc"));
  EXPECT_TRUE(s.Feed("\n" + half));
  EXPECT_TRUE(s.Feed(half.substr(1)));
  EXPECT_TRUE(s.Feed("\n"));
  EXPECT_FALSE(s.Feed(half + half + "z"));
  ArgsLineSplitter t;
  EXPECT_TRUE(t.Feed("q"));
  EXPECT_TRUE(t.Finish());
  EXPECT_EQ(t.args(), Args{"q"});
  EXPECT_EQ(s.args(), (Args{"ab", "c", half + half.substr(1)}));
}

TEST(ArgsFile, FromTheFileSystem) {
  std::string dir = testing::TempDir();
  std::string path = dir + "/flags_args_file_test.txt";
  std::string big(3 * kMaxArgsLine, 'z');  // no line end at all: fails at the limit
  std::string bigPath = dir + "/flags_args_file_big.txt";
  std::ofstream(path) << "# comment\n-c\n/etc/x.yaml\n\n";
  std::ofstream(bigPath) << big;

  ArgsFile f = ReadArgsFile(path);
  EXPECT_EQ(f.status, ArgsFile::Status::Ok);
  EXPECT_EQ(f.args, (Args{"-c", "/etc/x.yaml", ""}));

  ArgsFile b = ReadArgsFile(bigPath);
  EXPECT_EQ(b.status, ArgsFile::Status::ReadFailed);
  EXPECT_EQ(b.reason, kLineTooLong);

  ArgsFile d = ReadArgsFile(dir);
  EXPECT_EQ(d.status, ArgsFile::Status::ReadFailed);
  EXPECT_EQ(d.reason, "is a directory");

  ArgsFile m = ReadArgsFile(dir + "/no/such/file");
  EXPECT_EQ(m.status, ArgsFile::Status::OpenFailed);
  EXPECT_EQ(m.reason, "no such file or directory");
  std::remove(path.c_str());
  std::remove(bigPath.c_str());
}

TEST(ArgsFile, OnlyARegularFileIsRead) {
  std::string dir = testing::TempDir();
  std::string idle = dir + "/flags_args_idle.fifo", silent = dir + "/flags_args_silent.fifo";
  std::remove(idle.c_str());
  std::remove(silent.c_str());
  ASSERT_EQ(mkfifo(idle.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(silent.c_str(), 0600), 0);
  // A writer that never writes: a plain open would pass, the read would wait.
  int writer = open(silent.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {idle, "not a regular file"},  // no writer: a plain open would wait for one
      {silent, "not a regular file"},
      {"/dev/null", "not a regular file"},
      {dir, "is a directory"},
  };
  for (const Case& c : cases) {
    alarm(5);  // ends the test should a FIFO be waited on again
    ArgsFile f = ReadArgsFile(c.path);
    alarm(0);
    EXPECT_EQ(f.status, ArgsFile::Status::ReadFailed) << c.path;
    EXPECT_EQ(f.reason, c.reason) << c.path;
    EXPECT_TRUE(f.args.empty()) << c.path;
  }
  close(writer);
  std::remove(idle.c_str());
  std::remove(silent.c_str());
}

}  // namespace
}  // namespace flags
