/*
 * Checks how journal cursors are turned into sequence positions and how the journal files under a
 * folder are listed from their headers. The cursor test is a plain table. The listing test has
 * systemd-journal-remote write a real file into a temporary folder, puts decoys beside it, and
 * then works on that same file. Its first listing serves as the expected result after a rename and
 * as the list of known files for the last checks, so its steps must stay in order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "journal/reader.h"

namespace journal {
namespace {

namespace fs = std::filesystem;

TEST(SequenceOf, Table) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string cursor;
    std::optional<Sequence> want;
  };
  // `i` and `t` are hexadecimal: i=1a2 is 418 and t=6ab is 1707. The fields b, m and x don't
  // affect the result. The id must come first and have its full 32 digits, and a missing `i` or
  // `t` value gives no result.
  const Case cases[] = {
      {"s=" + id + ";i=1a2;b=" + id + ";m=5;t=6ab;x=7", Sequence{id, 0x1a2, 0x6ab}},
      {"s=" + id + ";i=ffffffffffffffff;t=0", Sequence{id, UINT64_MAX, 0}},
      {"s=" + id + ";i=1ffffffffffffffff;t=1", std::nullopt},  // past 64 bits
      {"s=" + id + ";i=;t=1", std::nullopt},
      {"s=" + id + ";i=12g;t=1", std::nullopt},
      {"s=" + id + ";i=12", std::nullopt},  // no time
      {"s=" + id.substr(1) + ";i=1;t=1", std::nullopt},
      {"i=1;s=" + id + ";t=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SequenceOf(c.cursor), c.want) << c.cursor;
}

// Headers as systemd-journal-remote writes them.
TEST(ListFiles, ReadsTheHeadersOfTheFolderAndItsMachinesFolders) {
  constexpr const char* kRemote = "/lib/systemd/systemd-journal-remote";
  if (::access(kRemote, X_OK) != 0) GTEST_SKIP() << "needs systemd-journal-remote";
  char tmpl[] = "/tmp/authgauge-files-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path root = tmpl;
  fs::path machine = root / "0123456789abcdef0123456789abcdef";
  fs::create_directories(machine);
  {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the command below reads it. An empty line ends each entry.
    std::ofstream(root / "in.export") << "__REALTIME_TIMESTAMP=1700000000000000\n"
                                         "__MONOTONIC_TIMESTAMP=1\nMESSAGE=one\n\n"
                                         "__REALTIME_TIMESTAMP=1700000005000000\n"
                                         "__MONOTONIC_TIMESTAMP=2\nMESSAGE=two\n\n";
  }
  std::string cmd = std::string(kRemote) + " -o " + (machine / "a.journal").string() + " - < " +
                    (root / "in.export").string() + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ofstream(root / "broken.journal") << "not a journal file";
  fs::create_directories(root / "other");  // not a machine's folder: not read
  fs::copy_file(machine / "a.journal", root / "other" / "b.journal");

  std::vector<FileInfo> files = ListFiles(root.string());
  // Three candidates exist, but the broken file and the one in "other" are left out without
  // failing the listing.
  ASSERT_EQ(files.size(), 1u);
  const FileInfo& f = files[0];
  struct stat st {};
  ASSERT_EQ(::stat((machine / "a.journal").c_str(), &st), 0);
  EXPECT_EQ(f.ino, st.st_ino);
  EXPECT_EQ(f.entries, 2u);
  EXPECT_EQ(f.headSeqnum, 1u);
  EXPECT_EQ(f.tailSeqnum, 2u);
  EXPECT_EQ(f.headRealtime, 1700000000000000u);
  EXPECT_EQ(f.tailRealtime, 1700000005000000u);
  EXPECT_EQ(f.seqnumId.size(), 32u);
  EXPECT_FALSE(f.online);  // closed by its writer

  EXPECT_FALSE(f.archived);

  // A rename keeps what identifies the file.
  fs::rename(machine / "a.journal", machine / "a@1.journal~");
  // Equality holds although the path changed, so the name takes no part in it. The new name,
  // ending in .journal~, must still be listed.
  EXPECT_EQ(ListFiles(root.string()), files);

  // Archived files already known are not read again; others are.
  std::vector<FileInfo> known = files;
  // A false count shows where the answer comes from: 99 means it was taken from `known`, 2 that
  // the header was read again. This file isn't marked archived, so it is read.
  known[0].entries = 99;
  EXPECT_EQ(ListFiles(root.string(), known)[0].entries, 2u);
  known[0].archived = true;
  EXPECT_EQ(ListFiles(root.string(), known)[0].entries, 99u);
  // Known files are matched by inode, so without a match even an archived entry isn't used.
  known[0].ino = 0;  // no file has it
  EXPECT_EQ(ListFiles(root.string(), known)[0].entries, 2u);
  fs::remove_all(root);
}

}  // namespace
}  // namespace journal
