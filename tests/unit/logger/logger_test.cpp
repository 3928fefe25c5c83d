/*
 * Tests the process-wide log from the calls that make entries to the text that arrives in a file,
 * on standard output or on standard error. The fixture returns the log to its startup state around
 * each test, and Init then directs it to a FileRotator with a level word. lines() and messages()
 * read the file back and split it for comparison. Other tests cover the journal copy on standard
 * error, failing or stalled outputs, allocation and concurrent callers.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "logger/filerotator.h"
#include "logger/journal.h"
#include "logger/output.h"
#include "support/alloc_counter.h"
#include "test_util.h"

namespace logger {
namespace {

using testing::CaptureFd;
using testing::readFile;
using testing::TempDir;

struct Line {
  std::string head;  // "[LEVEL] time  [file:line]:"
  std::string message;
};

// Splits each line at the first "]:  ". "[INFO] t  [f:1]:  hi" gives the head "[INFO] t  [f:1]:"
// and the message "hi". A line without that mark, such as the second line of a message, gets an
// empty head.
std::vector<Line> lines(const std::string& path) {
  std::vector<Line> out;
  std::istringstream in(readFile(path));
  for (std::string l; std::getline(in, l);) {
    size_t at = l.find("]:  ");
    if (at == std::string::npos) {
      out.push_back({"", l});
    } else {
      out.push_back({l.substr(0, at + 2), l.substr(at + 4)});
    }
  }
  return out;
}

std::vector<std::string> messages(const std::string& path) {
  // Keeps only the level tag of the head, since time and location differ between runs. With an
  // empty head, find gives npos, which wraps to 0 when 1 is added, so the line is kept with no
  // tag.
  std::vector<std::string> out;
  for (const auto& l : lines(path))
    out.push_back(l.head.substr(0, l.head.find(']') + 1) + l.message);
  return out;
}

class LoggerTest : public ::testing::Test {
 protected:
  // The log is shared by the whole process, so it is reset on both sides of a test: before, for a
  // known start, and after, so that no later test writes to this one's file.
  void SetUp() override { InitDefaultLog(); }
  void TearDown() override { InitDefaultLog(); }

  std::string initFile(std::string_view level) {
    std::string path = dir_ / "exporter.log";
    Init(NewFileRotator(path, INT64_MAX, INT64_MAX), level);
    return path;
  }

  // Goes from the most to the least severe level. The expected lists depend on this order.
  void logEveryLevel() {
    Log(Level::Error, "e");
    Log(Level::Warning, "w");
    Log(Level::Info, "i");
    Log(Level::Debug, "d");
  }

  TempDir dir_;
};

TEST_F(LoggerTest, LevelWords) {
  struct Case {
    std::string word;
    std::vector<std::string> written;
  };
  // The word is reported in lower case, so ERROR shows up as error. An unknown word puts two
  // warnings into the new file ahead of the first entry and leaves the level at warn.
  const std::string unknown = "[WARNING]unknown log level: ";
  const std::string support = "[WARNING]support level is [debug,info,warn]";
  const Case cases[] = {
      {"info", {"[ERROR]e", "[WARNING]w", "[INFO]i"}},
      {"INFO", {"[ERROR]e", "[WARNING]w", "[INFO]i"}},
      {"Info", {"[ERROR]e", "[WARNING]w", "[INFO]i"}},
      {"warn", {"[ERROR]e", "[WARNING]w"}},
      {"Warn", {"[ERROR]e", "[WARNING]w"}},
      {"debug", {"[ERROR]e", "[WARNING]w", "[INFO]i", "[DEBUG]d"}},
      {"DeBuG", {"[ERROR]e", "[WARNING]w", "[INFO]i", "[DEBUG]d"}},
      {"warning",
       {unknown + "warning, use default level: warn", support, "[ERROR]e", "[WARNING]w"}},
      {"ERROR", {unknown + "error, use default level: warn", support, "[ERROR]e", "[WARNING]w"}},
      {"trace", {unknown + "trace, use default level: warn", support, "[ERROR]e", "[WARNING]w"}},
      {"", {unknown + ", use default level: warn", support, "[ERROR]e", "[WARNING]w"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir / "x.log";
    Init(NewFileRotator(path, INT64_MAX, INT64_MAX), c.word);
    logEveryLevel();
    EXPECT_EQ(messages(path), c.written) << "level word '" << c.word << "'";
  }
}

// No Init is called, so the entries take the startup form. A message with spaces or a newline is
// quoted, with the newline escaped, while a single word stays bare; the debug entry is left out.
TEST_F(LoggerTest, StartupStateWritesKeyValueLinesOnStderr) {
  CaptureFd err(2);
  logEveryLevel();
  Log(Level::Warning, "failed: ", base::Error("boom"));
  Logf(Level::Error, "port {} of {}", 8080, "x");
  Printf("{} version: {}\n", "authgauge", "1.0.0");
  EXPECT_EQ(err.text(),
            "level=error msg=e\nlevel=warning msg=w\nlevel=info msg=i\n"
            "level=warning msg=\"failed: boom\"\nlevel=error msg=\"port 8080 of x\"\n"
            "level=info msg=\"authgauge version: 1.0.0\\n\"\n");
}

TEST_F(LoggerTest, FileStateReportsTheCallerAndNothingReachesStderr) {
  CaptureFd err(2);
  std::string path = initFile("debug");
  Log(Level::Info, "plain");
  // Must stay directly below the call it refers to, because it takes that call's line number from
  // its own.
  int plainLine = __LINE__ - 1;
  Logf(Level::Debug, "formatted {}", 1);
  int formattedLine = __LINE__ - 1;
  Log(Level::Error, "joined: ", base::Error("cause"));
  int joinedLine = __LINE__ - 1;
  auto all = lines(path);
  ASSERT_EQ(all.size(), 3u);
  auto where = [](int line) {
    return std::string(" [") + __FILE__ + ":" + std::to_string(line) + "]:";
  };
  EXPECT_TRUE(all[0].head.ends_with(where(plainLine))) << all[0].head;
  EXPECT_TRUE(all[0].head.starts_with("[INFO] ")) << all[0].head;
  EXPECT_EQ(all[0].message, "plain");
  EXPECT_TRUE(all[1].head.ends_with(where(formattedLine))) << all[1].head;
  EXPECT_EQ(all[1].message, "formatted 1");
  EXPECT_TRUE(all[2].head.ends_with(where(joinedLine))) << all[2].head;
  EXPECT_EQ(all[2].message, "joined: cause");
  EXPECT_EQ(err.text(), "");
}

// Once the file is set up, entries at or above the journal level also go to
// standard error headed by their syslog priority, whatever the file's own
// level; below it, or with no journal level, nothing reaches standard error.
TEST_F(LoggerTest, JournalLevelCopiesEntriesToStderrWithTheirPriority) {
  struct Case {
    std::string fileLevel;
    std::string journalWord;
    std::string stderrText;
    std::vector<std::string> file;
  };
  // The numbers are the syslog severities: 3 for error, 4 for warning, 6 for info and 7 for debug.
  const std::string all = "<3>[ERROR] e\n<4>[WARNING] w\n<6>[INFO] i\n<7>[DEBUG] d\n";
  const Case cases[] = {
      {"info", "", "", {"[ERROR]e", "[WARNING]w", "[INFO]i"}},
      {"info", "error", "<3>[ERROR] e\n", {"[ERROR]e", "[WARNING]w", "[INFO]i"}},
      {"info", "warn", "<3>[ERROR] e\n<4>[WARNING] w\n", {"[ERROR]e", "[WARNING]w", "[INFO]i"}},
      {"info", "Warning", "<3>[ERROR] e\n<4>[WARNING] w\n", {"[ERROR]e", "[WARNING]w", "[INFO]i"}},
      {"info",
       "INFO",
       "<3>[ERROR] e\n<4>[WARNING] w\n<6>[INFO] i\n",
       {"[ERROR]e", "[WARNING]w", "[INFO]i"}},
      // More verbose than the file: the journal still gets the debug entry,
      // and the file still leaves it out.
      {"warn", "debug", all, {"[ERROR]e", "[WARNING]w"}},
      {"debug", "debug", all, {"[ERROR]e", "[WARNING]w", "[INFO]i", "[DEBUG]d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileLevel + "/" + c.journalWord);
    TempDir dir;
    std::string path = dir / "x.log";
    CaptureFd err(2);
    Init(NewFileRotator(path, INT64_MAX, INT64_MAX), c.fileLevel);
    std::optional<Level> level;
    ASSERT_TRUE(ParseJournalLevel(c.journalWord, level));
    // Set after Init, as the copies to standard error are expected once the file is in place.
    SetJournalLevel(level);
    logEveryLevel();
    EXPECT_EQ(err.text(), c.stderrText);
    EXPECT_EQ(messages(path), c.file);
    InitDefaultLog();
  }
}

TEST_F(LoggerTest, JournalLinesOfAMultiLineMessageKeepTheirPriority) {
  initFile("info");
  SetJournalLevel(Level::Warning);
  CaptureFd err(2);
  Log(Level::Warning, "first\nsecond\n");
  Log(Level::Error, "");
  Logf(Level::Error, "failed: {}", base::Error("boom"));
  // Each further line repeats the priority but not the level tag. The final newline of the message
  // adds no empty line, and an empty message leaves no space after the tag.
  EXPECT_EQ(err.text(), "<4>[WARNING] first\n<4>second\n<3>[ERROR]\n<3>[ERROR] failed: boom\n");
}

TEST_F(LoggerTest, JournalLevelWords) {
  struct Case {
    std::string word;
    bool ok;
    std::optional<Level> level;
  };
  const Case cases[] = {
      {"", true, std::nullopt},       {"error", true, Level::Error},
      {"warn", true, Level::Warning}, {"WARNING", true, Level::Warning},
      {"Info", true, Level::Info},    {"debug", true, Level::Debug},
      {"trace", false, std::nullopt}, {"warn ", false, std::nullopt},
      {"crit", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Starts with a level on purpose: the empty word must be accepted and clear it, which an empty
    // start value would not show. For a rejected word the value is not checked.
    std::optional<Level> got = Level::Debug;
    EXPECT_EQ(ParseJournalLevel(c.word, got), c.ok) << "'" << c.word << "'";
    if (c.ok) EXPECT_EQ(got, c.level) << "'" << c.word << "'";
  }
}

TEST_F(LoggerTest, LogOutputPrintsAndLogsWithItsOwnLine) {
  std::string path = initFile("info");
  CaptureFd out(1);
  LogOutput("Shutting down {}...", "server");
  EXPECT_EQ(out.text(), "Shutting down server...");
  auto all = lines(path);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].message, "Shutting down server...");
  // The entry is logged inside the header, so the location names output.h and not the line of this
  // test.
  EXPECT_NE(all[0].head.find("logger/output.h:"), std::string::npos) << all[0].head;
}

// The level governs the log entry alone; the text on standard output does not depend on it.
TEST_F(LoggerTest, LogOutputPrintsEvenWhenInfoIsFilteredOut) {
  std::string path = initFile("warn");
  CaptureFd out(1);
  LogOutput("Shutting down server...");
  EXPECT_EQ(out.text(), "Shutting down server...");
  EXPECT_EQ(readFile(path), "");
}

TEST_F(LoggerTest, FailedWriteIsReportedOnStderrAndTheNextEntryTriesAgain) {
  std::string path = dir_ / "x.log";
  // A directory at the log path makes each open fail, until rmdir below clears the way.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  Init(NewFileRotator(path, INT64_MAX, INT64_MAX), "info");
  CaptureFd err(2);
  Log(Level::Info, "lost one");
  Log(Level::Info, "lost two");
  std::string report = "Failed to write to log, open " + path + ": is a directory\n";
  EXPECT_EQ(err.text(), report + report);
  ASSERT_EQ(rmdir(path.c_str()), 0);
  Log(Level::Info, "kept");
  EXPECT_EQ(messages(path), std::vector<std::string>{"[INFO]kept"});
}

TEST_F(LoggerTest, LogFileFifoWhoseReaderStallsNeverHoldsALoggingCall) {
  testing::Deadline deadline(5);
  std::string path = dir_ / "x.fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Init(NewFileRotator(path, INT64_MAX, INT64_MAX), "info");
  CaptureFd err(2);
  const std::string body(1000, 'x');
  // That is 100 000 bytes of text, more than the 65536 that a Linux FIFO holds by default.
  for (int i = 0; i < 100; ++i) Log(Level::Info, body);  // more than the FIFO holds
  std::string reports = err.text();
  // Searches for one report instead of comparing the whole text, because the number of failed
  // entries depends on the FIFO's capacity.
  EXPECT_NE(reports.find("Failed to write to log, write " + path +
                         ": resource temporarily unavailable\n"),
            std::string::npos)
      << reports;
  close(reader);
}

TEST_F(LoggerTest, StalledStandardErrorNeverHoldsALoggingCall) {
  testing::Deadline deadline(5);
  std::string path = dir_ / "x.log";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);  // every entry fails and is reported
  Init(NewFileRotator(path, INT64_MAX, INT64_MAX), "info");
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
  // Standard error: a full pipe whose reader does not read, blocking as a
  // shell's pipe would be.
  while (write(pipeFds[1], "x", 1) == 1) {
  }
  // Clears O_NONBLOCK on the write end only, now that the pipe is full. A plain write to it would
  // block from here on, while the read end stays non-blocking for the loops below.
  fcntl(pipeFds[1], F_SETFL, 0);
  int saved = dup(2);
  dup2(pipeFds[1], 2);
  // Both entries fail, and their reports find no room in the pipe. The calls must return all the
  // same, and the reports are dropped.
  Log(Level::Info, "lost one");
  Log(Level::Info, "lost two");
  // Room again: the next report gets through.
  char buf[65536];
  while (read(pipeFds[0], buf, sizeof buf) > 0) {
  }
  Log(Level::Info, "reported");
  // Standard error is restored before the pipe is read. It was a copy of the write end, and with
  // the last copy closed the final read gives 0 and ends its loop.
  dup2(saved, 2);
  close(saved);
  close(pipeFds[1]);
  std::string got;
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  close(pipeFds[0]);
  // Only the third report is there, so the two that did not fit were not kept for later.
  EXPECT_EQ(got, "Failed to write to log, open " + path + ": is a directory\n");
}

TEST_F(LoggerTest, FilteredOutEntryAllocatesNothing) {
  ASSERT_FALSE(Enabled(Level::Debug));
  // Far too long for a string's inner buffer, so a copy made before the level check would show up
  // as an allocation. The text and the error are built before counting starts.
  std::string longText(1000, 'x');
  base::Error err("cause");
  long before = support::allocations.load();
  for (int i = 0; i < 100; ++i) {
    Log(Level::Debug, longText);
    Log(Level::Debug, longText, err);
    Logf(Level::Debug, "{} {} {}", i, longText, err);
  }
  EXPECT_EQ(support::allocations.load() - before, 0);
}

TEST_F(LoggerTest, ConcurrentEntriesNeverInterleave) {
  std::string path = initFile("info");
  constexpr int kThreads = 4, kEach = 500;
  const std::string body(300, 'y');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The thread number is captured by value, since the loop variable changes while the thread
      // runs; the body is shared by reference and outlives the threads, which are joined below.
      for (int i = 0; i < kEach; ++i) Logf(Level::Info, "t{} {} {}", t, i, body);
    });
  }
  for (auto& th : threads) th.join();
  auto all = lines(path);
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const auto& l : all) {
    // The message starts with t and one digit, so this works for at most ten threads.
    int t = l.message[1] - '0';
    // next[t] is the number this thread must have reached. A torn, lost, repeated or reordered
    // entry fails here, while entries of different threads may mix freely as whole lines.
    ASSERT_EQ(l.message, fmt::format("t{} {} {}", t, next[t], body));
    ++next[t];
  }
}

}  // namespace
}  // namespace logger
