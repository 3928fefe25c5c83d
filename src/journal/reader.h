// A thin reader of the systemd journal on sd-journal: the journal files that
// journalctl opens, the entries that `journalctl -u` selects, seeking,
// iterating, cursors, and journal files that come and go while it is open.
// One reader is not safe for use by two threads at once: callers serialise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct sd_journal;

namespace journal {

// What changed in the journal since the previous look.
enum class Change {
  None,
  Appended,      // entries were added to the files already open
  FilesChanged,  // files were added or removed: positions may have moved
};

// Where an entry stands in its writer's sequence: the writer's sequence ID
// (32 hex digits) and the entry's number in it (numbers of one writer grow
// entry by entry, across the files it rotates through), and its time.
struct Sequence {
  std::string id;
  uint64_t number = 0;
  uint64_t realtime = 0;  // microseconds since the epoch
  bool operator==(const Sequence&) const = default;
};

// The sequence that a cursor names; none for a text that is no cursor.
std::optional<Sequence> SequenceOf(std::string_view cursor);

// A journal file as its header describes it.
struct FileInfo {
  uint64_t dev = 0;
  uint64_t ino = 0;       // a rotated file keeps its inode under its new name
  bool online = false;    // being written
  bool archived = false;  // rotated away by its writer: never written again
  std::string seqnumId;   // its writer's sequence ID, 32 hex digits
  uint64_t entries = 0;
  uint64_t headSeqnum = 0;
  uint64_t tailSeqnum = 0;
  uint64_t headRealtime = 0;  // microseconds since the epoch
  uint64_t tailRealtime = 0;
  bool operator==(const FileInfo&) const = default;
};

// The journal files that a reader of `directory` (empty: the local system's
// journal) reads, from their headers. Files whose header cannot be read are
// left out: no reader can read them either. Archived files of `known` (they
// never change) are not read again.
std::vector<FileInfo> ListFiles(const std::string& directory,
                                const std::vector<FileInfo>& known = {});

class Reader {
 public:
  // Opens what journalctl reads without options (the local system's journal,
  // and the users' ones that this user may read), or, when `directory` is not
  // empty, the journal files in `directory`, as `journalctl --directory` does.
  // Journal files that appear or go later are picked up by Process().
  static base::Result<std::unique_ptr<Reader>> Open(const std::string& directory);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Selects the entries that `journalctl -u U1 -u U2 ...` shows: those of
  // each unit, and those that PID 1, root daemons and the coredump handler
  // write about it.
  base::Error MatchUnits(const std::vector<std::string>& units);

  // An error when no journal file is open at all: none found, or none that
  // this user may read (its reason then, "permission denied").
  base::Error CheckFiles() const;

  base::Error SeekHead();
  base::Error SeekTail();
  // Before the first entry stamped at or after `usec` (microseconds since
  // the epoch), as `journalctl --since` seeks.
  base::Error SeekRealtime(uint64_t usec);
  // At the cursor's entry, or where it was when that entry is gone.
  base::Error SeekCursor(const std::string& cursor);

  // Moves to the next (previous) selected entry; false at the end.
  base::Result<bool> Next();
  base::Result<bool> Previous();

  // Of the current entry: its time (microseconds since the epoch), its
  // cursor, and whether it is the entry of `cursor`.
  base::Result<uint64_t> RealtimeUsec() const;
  base::Result<std::string> Cursor() const;
  base::Result<bool> IsAt(const std::string& cursor) const;
  // The current entry's MESSAGE, whole and byte for byte, valid until the
  // reader moves; none when the entry has no MESSAGE or it cannot be read,
  // which `journalctl -o cat` prints as nothing.
  base::Result<std::optional<std::string_view>> Message() const;

  // Takes in the journal files created, rotated or removed since the last
  // call (or since Open).
  base::Result<Change> Process();

 private:
  Reader(sd_journal* j, std::string directory);

  sd_journal* j_;
  std::string directory_;  // empty: the system journal
};

}  // namespace journal
