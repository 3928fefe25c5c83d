/*
 * Drives a FileRotator against real files, directories, FIFOs and devices, and checks what each
 * Write returns and which files hold which text afterwards. Limits are tested by passing a size or
 * age in the constructor and writing until the live file is renamed to base.1 and the older
 * backups move up, with base.4 as the last slot. Tests of age and of path checks pass in a manual
 * clock and move it, so they wait for no real time. Failure tests put an obstacle in the way,
 * compare the error text, then take the obstacle away and expect the same rotator to write again.
 * Entries that fail are lost: later files are expected not to hold them.
 */
#include "logger/filerotator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <memory>

#include "support/manual_clock.h"
#include "test_util.h"

namespace logger {
namespace {

using testing::Deadline;
using testing::exists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using namespace std::chrono_literals;

// Passed as a size or age limit that a test cannot reach, so that a rotation can come only from
// the other limit.
constexpr int64_t kNoLimit = INT64_MAX;

// Checks the byte count as well as the error, so a short write that reports no error still fails
// the test.
void expectWrite(FileRotator& r, const std::string& line) {
  WriteResult res = r.Write(line);
  EXPECT_FALSE(res.err) << res.err.message();
  EXPECT_EQ(res.n, static_cast<int64_t>(line.size()));
}

// Hands the message back instead of comparing it, because each caller expects its own text naming
// the failed operation and the path. The byte count is not looked at, since a failed write may
// still have stored part of the entry.
std::string expectFailure(FileRotator& r, const std::string& line) {
  WriteResult res = r.Write(line);
  EXPECT_TRUE(res.err) << "writing " << line;
  return res.err.message();
}

// Sets a file's modification time to `ago` before now.
void age(const std::string& path, std::chrono::seconds ago) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  // Only the seconds are shifted; the nanoseconds of the current time stay as they are.
  times[0].tv_sec -= ago.count();
  times[1] = times[0];
  // ASSERT in a helper returns from the helper alone. The calling test goes on, with the failure
  // recorded.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Sets a file's modification time to `ago` before the clock's wall time.
void age(const std::string& path, support::ManualClock& clock, std::chrono::nanoseconds ago) {
  // utimensat wants whole seconds and the remaining nanoseconds apart: 1'500'000'000 ns becomes 1
  // s and 500'000'000 ns. The split holds for times after the epoch; an earlier one would give a
  // negative remainder.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                (clock.WallNow() - ago).time_since_epoch())
                .count();
  struct timespec times[2];
  times[0] = {ns / 1'000'000'000, ns % 1'000'000'000};
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Directories are made when the rotator is built, but the file appears only with the first entry.
TEST(FileRotator, CreatesParentDirectoriesButNotTheFile) {
  TempDir dir;
  std::string base = dir / "a/b/c/exporter.log";
  auto r = NewFileRotator(base, kNoLimit, kNoLimit);
  struct stat st;
  for (const char* d : {"a", "a/b", "a/b/c"}) {
    ASSERT_EQ(stat((dir / d).c_str(), &st), 0) << d;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The umask is applied to the expected mode too, so the test holds under any umask: 022 leaves
    // 0755, 077 leaves 0700.
    EXPECT_EQ(st.st_mode & 0777, 0755 & ~testing::currentUmask()) << d;
  }
  EXPECT_FALSE(exists(base));

  expectWrite(*r, "first\n");
  ASSERT_EQ(stat(base.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~testing::currentUmask());
  expectWrite(*r, "second\n");
  EXPECT_EQ(readFile(base), "first\nsecond\n");
}

TEST(FileRotator, DescriptorIsCloseOnExec) {
  TempDir dir;
  std::string base = dir / "x.log";
  FileRotator r(base, kNoLimit, kNoLimit);
  expectWrite(r, "a\n");
  int found = 0;
  // Each entry here is a symlink to what the descriptor has open, so the rotator's descriptor can
  // be found by its path without access to its internals.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // With the error_code overload, a link that cannot be read gives an empty path, which matches
    // nothing, instead of an exception.
    if (std::filesystem::read_symlink(e.path(), ec) != base) continue;
    int fd = std::stoi(e.path().filename());
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ++found;
  }
  // Zero would mean that the flag check above never ran, and two that the rotator holds the file
  // open twice.
  EXPECT_EQ(found, 1);
}

// The size is compared before the entry is written and without counting that entry, so a file can
// pass its limit by the length of one entry: 9 bytes are within 10, the next 11 make it 20, and
// only the third entry rotates.
TEST(FileRotator, RotatesOnTheLineAfterTheSizeIsPassed) {
  TempDir dir;
  std::string base = dir / "x.log";
  FileRotator r(base, 10, kNoLimit);
  expectWrite(r, "12345678\n");    // 9 bytes
  expectWrite(r, "abcdefghij\n");  // 9 <= 10: no rotation, the file passes the limit
  EXPECT_FALSE(exists(base + ".1"));
  expectWrite(r, "next\n");  // 20 > 10: rotate first
  EXPECT_EQ(readFile(base + ".1"), "12345678\nabcdefghij\n");
  EXPECT_EQ(readFile(base), "next\n");
}

// The first entry finds an empty file, and 0 is not above 0, so it does not rotate. After it the
// size is 2, and each later entry rotates first. Three entries therefore leave three files and no
// empty backup.
TEST(FileRotator, SizeLimitZeroGivesOneEntryPerFile) {
  TempDir dir;
  std::string base = dir / "x.log";
  FileRotator r(base, 0, kNoLimit);
  for (const char* line : {"a\n", "b\n", "c\n"}) expectWrite(r, line);
  EXPECT_EQ(readFile(base), "c\n");
  EXPECT_EQ(readFile(base + ".1"), "b\n");
  EXPECT_EQ(readFile(base + ".2"), "a\n");
  EXPECT_FALSE(exists(base + ".3"));
}

TEST(FileRotator, AgeZeroOrLessRotatesBeforeEveryEntry) {
  // A fresh directory for each limit keeps the backups of one pass from showing up in the next.
  for (base::Duration maxAge : {base::Duration{0}, -base::kSecond}) {
    TempDir dir;
    std::string base = dir / "x.log";
    FileRotator r(base, kNoLimit, maxAge);
    for (const char* line : {"a\n", "b\n", "c\n"}) expectWrite(r, line);
    EXPECT_EQ(readFile(base), "c\n") << maxAge;
    EXPECT_EQ(readFile(base + ".1"), "b\n") << maxAge;
    EXPECT_EQ(readFile(base + ".2"), "a\n") << maxAge;
    // Even the file just created was retired before the first entry.
    EXPECT_EQ(readFile(base + ".3"), "") << maxAge;
    // readFile gives an empty string for a missing file as well, so the text check above does not
    // prove that the backup is there.
    EXPECT_TRUE(exists(base + ".3")) << maxAge;
  }
}

// Lets `toLimit` pass, after which the live file (holding `held`) is as old
// as the limit and takes one more entry, then one nanosecond more, after
// which the next entry starts a new file.
void expectAgeLimit(FileRotator& r, const std::string& base, const std::string& held,
                    const std::function<void(std::chrono::nanoseconds)>& pass,
                    std::chrono::nanoseconds toLimit) {
  // The caller's pass decides which clock moves. An age equal to the limit does not rotate yet:
  // with a limit of 1 h, the entry at exactly 1 h is appended and the one at 1 h plus 1 ns starts
  // a new file.
  pass(toLimit);
  expectWrite(r, "at\n");
  EXPECT_EQ(readFile(base), held + "at\n");
  pass(1ns);
  expectWrite(r, "past\n");
  EXPECT_EQ(readFile(base + ".1"), held + "at\n");
  EXPECT_EQ(readFile(base), "past\n");
}

TEST(FileRotator, AgeOfACreatedFileCountsFromItsCreation) {
  TempDir dir;
  std::string base = dir / "x.log";
  auto clock = std::make_shared<support::ManualClock>();
  auto move = [&](std::chrono::nanoseconds by) { clock->Move(by); };
  FileRotator r(base, kNoLimit, base::kHour, clock);
  expectWrite(r, "a\n");
  // Neither the file's time nor the wall clock matters for a file this
  // process created: its age is measured on the monotonic clock.
  age(base, *clock, 24h);
  // Seen by the wall clock the file is now 48 h old: 24 h from its modification time and 24 h from
  // this step. With a limit of 1 h, any use of the wall clock would rotate at once and break the
  // check that follows.
  clock->StepWall(24h);
  expectAgeLimit(r, base, "a\n", move, 1h);
  // The new file's age counts from the rotation.
  expectAgeLimit(r, base, "past\n", move, 1h);
}

TEST(FileRotator, AgeOfAContinuedFileCountsFromItsModificationOnTheWallClock) {
  TempDir dir;
  std::string base = dir / "x.log";
  writeFile(base, "old\n");
  auto clock = std::make_shared<support::ManualClock>();
  // Half of the one-hour limit is used up before the rotator opens the file, so only 30 more
  // minutes reach it.
  age(base, *clock, 30min);
  FileRotator r(base, kNoLimit, base::kHour, clock);
  // Only the wall clock is stepped, because the age of a file found on disk is derived from its
  // modification time, which is wall time.
  auto stepWall = [&](std::chrono::nanoseconds by) { clock->StepWall(by); };
  expectWrite(r, "a\n");
  expectAgeLimit(r, base, "old\na\n", stepWall, 30min);
}

TEST(FileRotator, ContinuesAnExistingFile) {
  TempDir dir;
  std::string base = dir / "x.log";
  writeFile(base, "old 8 b\n");  // 8 bytes
  age(base, std::chrono::minutes(30));
  FileRotator r(base, 10, base::kHour);
  expectWrite(r, "new\n");  // 8 <= 10 and 30 min <= 1 h: appended
  EXPECT_FALSE(exists(base + ".1"));
  EXPECT_EQ(readFile(base), "old 8 b\nnew\n");
  expectWrite(r, "later\n");  // its size was counted from the file: 12 > 10
  EXPECT_EQ(readFile(base + ".1"), "old 8 b\nnew\n");
  EXPECT_EQ(readFile(base), "later\n");
}

TEST(FileRotator, ExistingLargeOrOldFileIsRotatedAtTheFirstEntry) {
  struct Case {
    const char* name;
    std::string content;
    std::chrono::seconds ago;
  };
  // Each case passes one limit and stays within the other: 2000 bytes exceed 1000 at age zero,
  // while 4 bytes are small but 2 h exceed 1 h.
  const Case cases[] = {
      {"large", std::string(2000, 'x'), std::chrono::seconds(0)},
      {"old", "old\n", std::chrono::hours(2)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string base = dir / "x.log";
    writeFile(base, c.content);
    age(base, c.ago);
    FileRotator r(base, 1000, base::kHour);
    expectWrite(r, "first\n");
    EXPECT_EQ(readFile(base + ".1"), c.content) << c.name;
    EXPECT_EQ(readFile(base), "first\n") << c.name;
  }
}

TEST(FileRotator, AllSlotsShiftAndTheOldestGoes) {
  TempDir dir;
  std::string base = dir / "x.log";
  for (int i = 1; i <= 6; ++i)
    writeFile(base + "." + std::to_string(i), "slot" + std::to_string(i));
  writeFile(base, "live\n");
  // The live file already holds 5 bytes, which is above the limit of 0, so the very first entry
  // rotates.
  FileRotator r(base, 0, kNoLimit);
  // One rotation drops slot 4, moves slots 3, 2 and 1 up by one and renames the live file to slot
  // 1.
  expectWrite(r, "new\n");
  EXPECT_EQ(readFile(base), "new\n");
  EXPECT_EQ(readFile(base + ".1"), "live\n");
  EXPECT_EQ(readFile(base + ".2"), "slot1");
  EXPECT_EQ(readFile(base + ".3"), "slot2");
  EXPECT_EQ(readFile(base + ".4"), "slot3");
  EXPECT_EQ(readFile(base + ".5"), "slot5");  // never touched
  EXPECT_EQ(readFile(base + ".6"), "slot6");
}

// A missing backup does not stop the shift or close the gap: slot 1 moves to 2 and slot 3 to 4,
// and slot 3 ends up empty because there was no slot 2 to fill it.
TEST(FileRotator, GapsAreCarriedAlong) {
  TempDir dir;
  std::string base = dir / "x.log";
  writeFile(base + ".1", "one");
  writeFile(base + ".3", "three");
  writeFile(base, "live\n");
  FileRotator r(base, 0, kNoLimit);
  expectWrite(r, "new\n");
  EXPECT_EQ(readFile(base + ".1"), "live\n");
  EXPECT_EQ(readFile(base + ".2"), "one");
  EXPECT_FALSE(exists(base + ".3"));
  EXPECT_EQ(readFile(base + ".4"), "three");
}

TEST(FileRotator, PathThatIsADirectory) {
  TempDir dir;
  std::string base = dir / "x.log";
  ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
  // Both limits are 0, which would rotate a regular file, so the absence of base.1 below shows
  // that a directory is not renamed away.
  FileRotator r(base, 0, 0);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(expectFailure(r, "a\n"), "open " + base + ": is a directory");
  EXPECT_FALSE(exists(base + ".1"));  // no rotation happens
  ASSERT_EQ(rmdir(base.c_str()), 0);
  expectWrite(r, "b\n");
  EXPECT_EQ(readFile(base), "b\n");
}

TEST(FileRotator, DirectoryThatCannotBeCreatedUntilTheObstacleGoes) {
  TempDir dir;
  writeFile(dir / "blocker", "not a directory");
  std::string base = dir / "blocker/logs/x.log";
  // Building the rotator succeeds although the directory cannot be made, because a regular file
  // stands where a directory is needed. The problem comes back as the error of each Write.
  auto r = NewFileRotator(base, kNoLimit, kNoLimit);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(expectFailure(*r, "a\n"), "stat " + base + ": not a directory");
  }
  ASSERT_EQ(unlink((dir / "blocker").c_str()), 0);
  // Write makes the missing directories itself, so a rotator built too early recovers without
  // being built again.
  expectWrite(*r, "b\n");
  EXPECT_EQ(readFile(base), "b\n");
}

TEST(FileRotator, DirectoryRemovedWhileRunningIsMadeAgain) {
  TempDir dir;
  std::string base = dir / "logs/x.log";
  // The size limit of 0 makes the second entry rotate, and that is what runs into the missing
  // path.
  auto r = NewFileRotator(base, 0, kNoLimit);
  expectWrite(*r, "a\n");
  std::filesystem::remove_all(dir / "logs");
  // The rotation cannot move the vanished file; the next entry starts anew.
  EXPECT_EQ(expectFailure(*r, "b\n"),
            "rename " + base + " " + base + ".1: no such file or directory");
  expectWrite(*r, "c\n");
  EXPECT_EQ(readFile(base), "c\n");
}

TEST(FileRotator, FullDevice) {
  // Linux opens /dev/full normally and refuses each write to it with ENOSPC, so the failure comes
  // from the write and not from the open.
  FileRotator r("/dev/full", kNoLimit, kNoLimit);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(expectFailure(r, "a\n"), "write /dev/full: no space left on device");
  }
}

TEST(FileRotator, NullDeviceTakesEveryEntry) {
  FileRotator r("/dev/null", kNoLimit, kNoLimit);
  for (int i = 0; i < 3; ++i) expectWrite(r, "a\n");
}

// Everything the FIFO holds now, without waiting.
std::string drain(int reader) {
  std::string out;
  char buf[65536];
  // The reader must be non-blocking. An empty FIFO that still has a writer gives -1 with EAGAIN,
  // and one without a writer gives 0; both end the loop, whereas a blocking read would wait for
  // more data.
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

TEST(FileRotator, FifoWithoutReaderIsAnOpenFailure) {
  // A plain open of a FIFO for writing waits until a reader comes, so a rotator that opened it
  // that way would hang here rather than fail.
  Deadline deadline(5);
  TempDir dir;
  std::string base = dir / "x.fifo";
  ASSERT_EQ(mkfifo(base.c_str(), 0600), 0);
  FileRotator r(base, 0, 0);  // limits that rotate a regular file before every entry
  for (int i = 0; i < 2; ++i) {
    // This is the text of ENXIO, which a non-blocking open for writing gives when the FIFO has no
    // reader.
    EXPECT_EQ(expectFailure(r, "a\n"), "open " + base + ": no such device or address");
  }
  // A reader that comes later gets the next entries, and the FIFO is never
  // rotated.
  int reader = open(base.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  expectWrite(r, "b\n");
  expectWrite(r, "c\n");
  EXPECT_EQ(drain(reader), "b\nc\n");
  EXPECT_FALSE(exists(base + ".1"));
  close(reader);
}

TEST(FileRotator, FifoWhoseReaderStallsOrGoesFailsWrites) {
  Deadline deadline(5);
  TempDir dir;
  std::string base = dir / "x.fifo";
  ASSERT_EQ(mkfifo(base.c_str(), 0600), 0);
  int reader = open(base.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  FileRotator r(base, 0, 0);
  const std::string line(1000, 'x');
  // Counts the entries taken whole. The loop's bound of 10000 ends the test if the writes never
  // fail.
  int written = 0;
  // Declared outside the loop because the byte count of the entry that failed is needed below.
  WriteResult res;
  while (!(res = r.Write(line)).err && written < 10000) ++written;
  // The FIFO holds a bounded amount; the entry that does not fit fails.
  EXPECT_LT(written, 10000);
  EXPECT_EQ(res.err.message(), "write " + base + ": resource temporarily unavailable");
  EXPECT_EQ(expectFailure(r, line), "write " + base + ": resource temporarily unavailable");
  std::string got = drain(reader);
  // The FIFO must hold the whole entries plus whatever the failing one reported as written, and
  // nothing from the second failure. If 64 entries fitted and the failing one reported 0, that is
  // 64000 bytes.
  EXPECT_EQ(got.size(), written * line.size() + static_cast<size_t>(res.n));
  expectWrite(r, "z\n");  // read again: writes go through
  EXPECT_EQ(drain(reader), "z\n");

  // The reader goes: EPIPE, not a signal that ends the process.
  auto oldHandler = signal(SIGPIPE, SIG_IGN);
  close(reader);
  std::string broken = expectFailure(r, "lost\n");
  // The old handler is put back before the message is compared, so that SIGPIPE is ignored during
  // this one write alone.
  signal(SIGPIPE, oldHandler);
  EXPECT_EQ(broken, "write " + base + ": broken pipe");
  reader = open(base.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  expectWrite(r, "back\n");
  EXPECT_EQ(drain(reader), "back\n");
  close(reader);
  EXPECT_FALSE(exists(base + ".1"));
}

TEST(FileRotator, FileMovedAwayIsReopenedAtThePath) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*act)(const std::string& base);
    std::string live;  // the path's text at the end
    std::string old;   // what base.old holds ("" when none)
  };
  const Case cases[] = {
      {"log directory removed",
       [](const std::string& base) {
         std::filesystem::remove_all(std::filesystem::path(base).parent_path());
       },
       "c\n", ""},
      {"file deleted", [](const std::string& base) { unlink(base.c_str()); }, "c\n", ""},
      {"file moved away",
       [](const std::string& base) { rename(base.c_str(), (base + ".old").c_str()); }, "c\n",
       "a\nb\n"},
      {"file replaced",
       [](const std::string& base) {
         rename(base.c_str(), (base + ".old").c_str());
         writeFile(base, "other\n");
       },
       "other\nc\n", "a\nb\n"},
  };
  // Entry b is written while the path is already gone or replaced but the old file is still open.
  // It is lost with a deleted file and kept in base.old when the file was renamed. A replacement
  // file is continued, not truncated, so its own text stays in front of c.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string base = dir / "logs/x.log";
    auto clock = std::make_shared<support::ManualClock>();
    auto r = NewFileRotator(base, kNoLimit, kNoLimit, clock);
    expectWrite(*r, "a\n");
    c.act(base);
    // Until the path is checked again, entries go to the file still open.
    clock->Move(kPathCheckInterval - 1ns);
    expectWrite(*r, "b\n");
    // The path is checked once the full interval has passed: one nanosecond earlier the entry
    // still went to the old file.
    clock->Move(1ns);
    expectWrite(*r, "c\n");
    EXPECT_EQ(readFile(base), c.live);
    EXPECT_EQ(readFile(base + ".old"), c.old);
  }
}

// A file-size limit stands in for a full disk that is then freed.
TEST(FileRotator, WriteFailsUntilSpaceIsBack) {
  TempDir dir;
  std::string base = dir / "x.log";
  FileRotator r(base, kNoLimit, kNoLimit);
  expectWrite(r, "0123456789\n");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit fails
  // with EFBIG instead.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // The file already holds 11 bytes, so a limit of 16 leaves room for 5, the "abcde" of the next
  // entry. Only the soft limit is lowered, since an unprivileged process could not raise the hard
  // one again.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  WriteResult partial = r.Write("abcdefghij\n");  // 5 bytes fit
  // Both results are kept and compared after the limit is restored, because it applies to the
  // whole process and could also cut off the test's own output.
  std::string failed = expectFailure(r, "second\n");
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(partial.n, 5);
  EXPECT_EQ(partial.err.message(), "write " + base + ": file too large");
  EXPECT_EQ(failed, "write " + base + ": file too large");
  expectWrite(r, "back\n");
  // The 5 bytes of the partial write are not taken back, so the next entry continues on the same
  // line.
  EXPECT_EQ(readFile(base), "0123456789\nabcdeback\n");
}

TEST(FileRotator, FailedRemoveIsRetriedAtTheNextEntry) {
  TempDir dir;
  std::string base = dir / "x.log";
  ASSERT_EQ(mkdir((base + ".4").c_str(), 0755), 0);
  writeFile(base + ".4/keep", "x");  // a non-empty directory cannot be removed
  writeFile(base + ".3", "three");
  FileRotator r(base, 0, kNoLimit);
  expectWrite(r, "a\n");
  // Clearing slot 4 comes before any rename, so a failure there leaves the other slots and the
  // live file in place.
  EXPECT_EQ(expectFailure(r, "b\n"), "remove " + base + ".4: directory not empty");
  EXPECT_EQ(expectFailure(r, "c\n"), "remove " + base + ".4: directory not empty");
  std::filesystem::remove_all(base + ".4");
  expectWrite(r, "d\n");
  EXPECT_EQ(readFile(base), "d\n");
  EXPECT_EQ(readFile(base + ".1"), "a\n");
  // The text moved up by just one slot and a is in slot 1, so the two failed attempts had shifted
  // nothing.
  EXPECT_EQ(readFile(base + ".4"), "three");
}

TEST(FileRotator, FailedRenameNeverClosesAHandleTwice) {
  TempDir dir;
  // The longest name a directory entry takes: its backups' names are too long.
  std::string base = dir / std::string(NAME_MAX, 'x');
  // The name itself is just short enough to create, so the first entry succeeds and the failure
  // comes only with the rename to a name two characters longer.
  FileRotator r(base, 0, kNoLimit);
  expectWrite(r, "a\n");
  std::string failure = "rename " + base + " " + base + ".1: file name too long";
  EXPECT_EQ(expectFailure(r, "b\n"), failure);
  // The rotator's descriptor was closed; a new file takes its number.
  int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // open returns the lowest free number. If the rotator still took that number for its own, a
  // second close would hit this descriptor.
  ASSERT_GE(other, 0);
  EXPECT_EQ(expectFailure(r, "c\n"), failure);  // reopened, rotated, failed again
  EXPECT_FALSE(r.Close());
  // F_GETFD gives -1 for a number that is not open.
  EXPECT_NE(fcntl(other, F_GETFD), -1) << "a descriptor the rotator no longer owns was closed";
  close(other);
  EXPECT_EQ(readFile(base), "a\n");
}

// Takes away the effective root identity, so that permission checks bite.
class Unprivileged {
 public:
  // The group goes first: once the effective user is no longer root, the process may not change
  // its group. The destructor works in the reverse order for the same reason.
  Unprivileged() {
    if (geteuid() == 0) dropped_ = setegid(65534) == 0 && seteuid(65534) == 0;
  }
  ~Unprivileged() {
    if (dropped_) {
      (void)!seteuid(0);
      (void)!setegid(0);
    }
  }
  // Also true for a process that was started without root, where nothing had to be dropped.
  bool ok() const { return geteuid() != 0; }

 private:
  // Stays false for an ordinary user, so the destructor does not try to become root.
  bool dropped_ = false;
};

TEST(FileRotator, PermissionsTakenAwayAndGivenBack) {
  TempDir dir;
  // Without this, a temporary directory made by root would not let the unprivileged user create
  // logs in it. It has to come before the identity is dropped.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  // Declared after the TempDir and so destroyed before it, which brings the original identity back
  // before the directory is cleaned up.
  Unprivileged user;
  if (!user.ok()) GTEST_SKIP() << "cannot run without root privileges";
  std::string logs = dir / "logs";
  std::string base = logs + "/x.log";
  auto r = NewFileRotator(base, 0, kNoLimit);
  expectWrite(*r, "a\n");
  // Renaming needs write permission on the directory; the open file itself could still be written.
  ASSERT_EQ(chmod(logs.c_str(), 0555), 0);
  EXPECT_EQ(expectFailure(*r, "b\n"), "rename " + base + " " + base + ".1: permission denied");
  // Mode 0 also takes away the search permission. The failed rotation left no open file, so the
  // next entry has to look up the path and fails already at stat.
  ASSERT_EQ(chmod(logs.c_str(), 0), 0);
  EXPECT_EQ(expectFailure(*r, "c\n"), "stat " + base + ": permission denied");
  ASSERT_EQ(chmod(logs.c_str(), 0755), 0);
  expectWrite(*r, "d\n");
  EXPECT_EQ(readFile(base), "d\n");
  EXPECT_EQ(readFile(base + ".1"), "a\n");
}

}  // namespace
}  // namespace logger
