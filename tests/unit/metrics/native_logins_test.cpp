#include "metrics/native_logins.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "metrics/file_change.h"
#include "unit/metrics/login_counts_printer.h"

namespace metrics {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJournalRemote = "/lib/systemd/systemd-journal-remote";
constexpr int64_t kSec = 1'000'000;
constexpr int64_t kMin = 60 * kSec;
constexpr int64_t kT = 1'700'000'000 * kSec;  // the fake clock's start

struct Entry {
  int64_t usec;
  const char* unit;
  const char* message;
};

// Journal files written by systemd-journal-remote from the export format,
// read through NativeLogins on a clock that the test sets.
class NativeLoginsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::access(kJournalRemote, X_OK) != 0) GTEST_SKIP() << "needs systemd-journal-remote";
    char tmpl[] = "/tmp/authgauge-native-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ / "journal";
    fs::create_directory(dir_);
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Writes the entries (in order of time) into a journal file that appears
  // in the journal folder whole, as a rotated file does.
  void write(const std::string& name, const std::vector<Entry>& entries) {
    fs::path staged = root_ / (name + ".journal");
    journalRemote(staged, entries);
    fs::rename(staged, dir_ / (name + ".journal"));
  }

  // Appends the entries (stamped after those it holds) to a journal file in
  // the folder, in place, as the journal's writer does to its live file.
  void append(const std::string& name, const std::vector<Entry>& entries) {
    journalRemote(dir_ / (name + ".journal"), entries);
  }

  // Adds the entries to the journal file `file`, creating it if need be.
  void journalRemote(const fs::path& file, const std::vector<Entry>& entries) {
    fs::path text = root_ / "entries.export";
    {
      std::ofstream out(text, std::ios::binary);
      for (const Entry& e : entries) {
        out << "__REALTIME_TIMESTAMP=" << e.usec
            << "\n__MONOTONIC_TIMESTAMP=" << e.usec - kT + 10 * 3600 * kSec
            << "\n_BOOT_ID=0123456789abcdef0123456789abcdef\n_SYSTEMD_UNIT=" << e.unit
            << "\n_UID=0\n";
        // A value holding a line end goes in the format's binary form.
        std::string message = e.message;
        if (message.find('\n') == std::string::npos) {
          out << "MESSAGE=" << message << "\n\n";
        } else {
          uint64_t size = message.size();
          char le[8];
          for (int i = 0; i < 8; ++i) le[i] = static_cast<char>(size >> (8 * i));
          out << "MESSAGE\n";
          out.write(le, 8);
          out << message << "\n\n";
        }
      }
    }
    std::string cmd = std::string(kJournalRemote) + " -o '" + file.string() + "' - < '" +
                      text.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // A collection once no count of the hour runs.
  static base::Result<NativeCounts> settled(NativeLogins& native) {
    for (;;) {
      native.AwaitCount();
      auto got = native.Collect();
      if (got.err || !got.value.counting) return got;
    }
  }

  NativeCounts collect(NativeLogins& native) {
    auto [counts, err] = settled(native);
    EXPECT_FALSE(err) << err.message();
    return counts;
  }

  fs::path root_;
  fs::path dir_;
  std::atomic<int64_t> now_{kT};
  NativeLogins::Clock clock_ = [this] { return now_.load(); };
};

const std::vector<Entry> kBacklog = {
    {kT - 4 * 60 * kMin, "ssh.service", "Accepted publickey for old"},
    {kT - 150 * kMin, "ssh.service", "Failed password for older"},
    {kT - 90 * kMin, "ssh.service", "Accepted password for earlier"},
    {kT - 50 * kMin, "ssh.service", "Failed password for bob\nFailed password for eve"},
    {kT - 20 * kMin, "cron.service", "Accepted job"},
    {kT - 10 * kMin, "ssh.service", "Accepted publickey for alice"},
};

TEST_F(NativeLoginsTest, TheHourExpiresAsTheClockMovesOnAndReturnsWhenItGoesBack) {
  write("first", kBacklog);
  NativeLogins native({"ssh.service"}, dir_.string(), clock_);
  EXPECT_EQ(collect(native).hour, (LoginCounts{1, 2}));
  now_ += 15 * kMin;  // bob and eve's second passes an hour ago
  EXPECT_EQ(collect(native).hour, (LoginCounts{1, 0}));
  now_ -= 2 * 60 * kMin;  // the hour now reaches back to 150 minutes before the start
  EXPECT_EQ(collect(native).hour, (LoginCounts{2, 3}));
  now_ += 10 * 60 * kMin;
  EXPECT_EQ(collect(native).hour, (LoginCounts{0, 0}));
  EXPECT_EQ(collect(native).sinceStart, (LoginCounts{0, 0}));
}

TEST_F(NativeLoginsTest, FilesAddedAndRemovedBetweenCollections) {
  write("first", kBacklog);
  NativeLogins native({"ssh.service", "sshd.service"}, dir_.string(), clock_);
  NativeCounts c = collect(native);
  EXPECT_EQ(c.hour, (LoginCounts{1, 2}));
  EXPECT_EQ(c.sinceStart, (LoginCounts{0, 0}));  // the backlog

  now_ += kMin;
  write("second", {{kT - 30 * kMin, "ssh.service", "Failed password for a late one"},
                   {kT + 20 * kSec, "sshd.service", "Accepted password for carol"},
                   {kT + 30 * kSec, "ssh.service", "Failed then Accepted on one line"},
                   {kT + 40 * kSec, "cron.service", "Failed job"}});
  c = collect(native);
  EXPECT_EQ(c.hour, (LoginCounts{3, 3}));
  // Arrivals are entries after the journal's end at start-up: the late one,
  // stamped before it, is of the backlog's time.
  EXPECT_EQ(c.sinceStart, (LoginCounts{2, 0}));
  EXPECT_EQ(collect(native).sinceStart, (LoginCounts{2, 0}));  // each counted once

  fs::remove(dir_ / "first.journal");
  c = collect(native);
  EXPECT_EQ(c.hour, (LoginCounts{2, 1}));
  EXPECT_EQ(c.sinceStart, (LoginCounts{2, 0}));

  fs::remove(dir_ / "second.journal");
  auto [none, err] = settled(native);
  EXPECT_EQ(err.message(), "no journal files in " + dir_.string());
}

// Entries written into the file being read come in through the read that
// goes on from the last entry taken in; a recount later takes them in once.
TEST_F(NativeLoginsTest, EntriesAppendedToTheLiveFileAreTakenInOnce) {
  write("live", kBacklog);
  NativeLogins native({"ssh.service"}, dir_.string(), clock_);
  NativeCounts c = collect(native);
  EXPECT_EQ(c.hour, (LoginCounts{1, 2}));
  EXPECT_EQ(c.sinceStart, (LoginCounts{0, 0}));

  now_ += kMin;
  append("live", {{kT + 20 * kSec, "ssh.service", "Accepted password for carol"},
                  {kT + 30 * kSec, "ssh.service", "Failed password for dave"},
                  {kT + 40 * kSec, "cron.service", "Failed job"}});
  c = collect(native);
  EXPECT_EQ(c.hour, (LoginCounts{2, 3}));
  EXPECT_EQ(c.sinceStart, (LoginCounts{1, 1}));

  append("live", {{kT + 50 * kSec, "ssh.service", "Failed password for erin"}});
  c = collect(native);
  EXPECT_EQ(c.hour, (LoginCounts{2, 4}));
  EXPECT_EQ(c.sinceStart, (LoginCounts{1, 2}));

  // Back before the hour the tally was counted for: counted again from the
  // journal, the arrivals after the last entry taken in.
  now_ -= 2 * kMin;
  c = collect(native);
  EXPECT_EQ(c.hour, (LoginCounts{2, 4}));
  EXPECT_EQ(c.sinceStart, (LoginCounts{1, 2}));
}

TEST_F(NativeLoginsTest, AJournalFirstFoundEmptyCountsAllThatComes) {
  NativeLogins native({"ssh.service"}, dir_.string(), clock_);
  auto [none, err] = settled(native);
  EXPECT_EQ(err.message(), "no journal files in " + dir_.string());
  // Stamped before start-up: of the backlog, though it came later.
  write("first", {{kT - 5 * kMin, "ssh.service", "Accepted publickey for early"},
                  {kT + kSec, "ssh.service", "Failed password for later"}});
  NativeCounts c = collect(native);
  EXPECT_EQ(c.hour, (LoginCounts{1, 1}));
  EXPECT_EQ(c.sinceStart, (LoginCounts{0, 1}));
}

// Files that end before the hour go, and files whose entries are already in
// the tally or of no unit of ours come: the hour is not counted again. A file
// with entries of the hour that were never read is.
TEST_F(NativeLoginsTest, OnlyFilesThatChangeTheHourMakeItCountAgain) {
  write("old", {{kT - 3 * 60 * kMin, "ssh.service", "Failed password for old"}});
  write("live", kBacklog);
  NativeLogins native({"ssh.service"}, dir_.string(), clock_);
  EXPECT_EQ(collect(native).hour, (LoginCounts{1, 2}));
  EXPECT_EQ(native.HourCounts(), 1u);

  fs::remove(dir_ / "old.journal");  // a vacuum
  EXPECT_EQ(collect(native).hour, (LoginCounts{1, 2}));
  fs::rename(dir_ / "live.journal", dir_ / "live@1.journal~");  // renamed, same file
  EXPECT_EQ(collect(native).hour, (LoginCounts{1, 2}));
  write("empty", {});
  EXPECT_EQ(collect(native).hour, (LoginCounts{1, 2}));
  EXPECT_EQ(native.HourCounts(), 1u);

  // Imported: entries of the hour in a file not read before.
  write("imported", {{kT - 15 * kMin, "ssh.service", "Failed password for mallory"}});
  NativeCounts c = collect(native);
  EXPECT_EQ(c.hour, (LoginCounts{1, 3}));
  EXPECT_EQ(c.sinceStart, (LoginCounts{0, 0}));  // stamped before start-up
  EXPECT_EQ(native.HourCounts(), 2u);

  // Entries of the hour taken in go away with their file.
  fs::remove(dir_ / "live@1.journal~");
  EXPECT_EQ(collect(native).hour, (LoginCounts{0, 1}));
  EXPECT_EQ(native.HourCounts(), 3u);
  // Nothing of the removed files is held open.
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.find(root_.string()) != std::string::npos) {
      EXPECT_EQ(target.find("(deleted)"), std::string::npos) << target;
    }
  }
}

TEST(RecountReason, Table) {
  const std::string us = std::string(32, 'a');
  const std::string them = std::string(32, 'b');
  constexpr int64_t kHourStart = 1'000'000;
  auto file = [](uint64_t ino, std::string id, uint64_t entries, uint64_t head, uint64_t tail,
                 uint64_t headTime, uint64_t tailTime, bool online = false) {
    journal::FileInfo f;
    f.ino = ino;
    f.seqnumId = std::move(id);
    f.entries = entries;
    f.headSeqnum = head;
    f.tailSeqnum = tail;
    f.headRealtime = headTime;
    f.tailRealtime = tailTime;
    f.online = online;
    return f;
  };
  const uint64_t markTime = kHourStart + 100;
  const journal::Sequence mark{us, 100, markTime};
  const auto live = file(1, us, 50, 60, 110, kHourStart - 50, kHourStart + 500, true);
  const auto archived = file(2, us, 50, 10, 59, kHourStart - 90, kHourStart - 1);
  // Another writer whose entries were read: the mark is not among them.
  const auto other = file(4, them, 5, 1, 5, kHourStart, kHourStart + 50, true);
  struct Case {
    const char* what;
    std::vector<journal::FileInfo> before, after;
    std::string want;
  };
  const Case cases[] = {
      {"nothing changed", {live, archived}, {live, archived}, ""},
      {"rotated: renamed, and a new file of later entries",
       {live},
       {file(1, us, 50, 60, 110, kHourStart - 50, kHourStart + 5),
        file(3, us, 4, 111, 114, markTime + 1, markTime + 9, true)},
       ""},
      {"new and empty", {live}, {live, file(3, them, 0, 0, 0, 0, 0, true)}, ""},
      {"vacuumed before the hour", {live, archived}, {live}, ""},
      {"imported, ending before the hour",
       {live},
       {live, file(3, them, 9, 1, 9, 0, kHourStart - 1)},
       ""},
      {"imported, of the hour",
       {live},
       {live, file(3, them, 9, 1, 9, 0, kHourStart)},
       "a journal file with entries of the hour appeared"},
      {"our writer's, holding the mark",
       {live},
       {live, file(3, us, 9, 100, 108, kHourStart, kHourStart + 9)},
       "a journal file with entries of the hour appeared"},
      {"another writer rotated, its new entries after the mark",
       {live, other},
       {live, other, file(5, them, 3, 6, 8, markTime, markTime + 9, true)},
       ""},
      {"another writer's new entries, some stamped before the mark",
       {live, other},
       {live, other, file(5, them, 3, 6, 8, markTime - 1, markTime + 9, true)},
       "a journal file with entries of the hour appeared"},
      {"another writer's entries it had written before",
       {live, other},
       {live, other, file(5, them, 3, 5, 8, markTime, markTime + 9)},
       "a journal file with entries of the hour appeared"},
      {"removed, of the hour",
       {live, file(2, us, 50, 10, 59, kHourStart - 90, kHourStart)},
       {live},
       "a journal file with entries of the hour went away"},
      {"removed while written", {live}, {}, "a journal file being written went away"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecountReason(c.before, c.after, mark, kHourStart), c.want) << c.what;
  }
  // With nothing taken in yet, a new file of the hour is counted.
  EXPECT_EQ(RecountReason({live}, {live, file(3, us, 4, 111, 114, markTime, markTime)},
                          std::nullopt, kHourStart),
            "a journal file with entries of the hour appeared");
}

TEST_F(NativeLoginsTest, ConcurrentCollectionsAgree) {
  write("first", kBacklog);
  NativeLogins native({"ssh.service"}, dir_.string(), clock_);
  std::vector<NativeCounts> got(8);
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&] { g = collect(native); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g.hour, (LoginCounts{1, 2}));
}

}  // namespace
}  // namespace metrics
