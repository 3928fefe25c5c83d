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

// Which files are refused is the reader's to test (base/read_file_test.cpp);
// here, that a refusal fails the file as unreadable.
TEST(ArgsFile, OnlyARegularFileIsRead) {
  // No writer: a plain open would wait for one.
  std::string fifo = testing::TempDir() + "/flags_args_idle.fifo";
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(5);  // ends the test should a FIFO be waited on again
  ArgsFile f = ReadArgsFile(fifo);
  alarm(0);
  EXPECT_EQ(f.status, ArgsFile::Status::ReadFailed);
  EXPECT_EQ(f.reason, "not a regular file");
  EXPECT_TRUE(f.args.empty());
  std::remove(fifo.c_str());
}

}  // namespace
}  // namespace flags
