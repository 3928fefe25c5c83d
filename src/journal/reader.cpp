#include "journal/reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/syserror.h"

namespace journal {
namespace {

base::Error fail(std::string_view what, int r) {
  return base::Error(std::string(what) + ": " + base::SystemReason(-r));
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool isJournalFile(std::string_view name) {
  return endsWith(name, ".journal") || endsWith(name, ".journal~");
}

// A machine's folder: its 128-bit ID in hex, maybe with a namespace after it.
bool isMachineFolder(std::string_view name) {
  if (name.size() < 32) return false;
  for (size_t i = 0; i < 32; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return name.size() == 32 || name[32] == '.';
}

struct Probe {
  bool sawFile = false;
  base::Error refused;  // the first journal file or folder that would not open
};

// Looks where sd-journal looks (a folder and its machines' folders) for a
// journal file that cannot be opened, since sd-journal keeps to itself why
// it left a file out.
void probe(const std::string& dir, bool descend, Probe& p) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno != ENOENT && !p.refused) p.refused = fail("open " + dir, -errno);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    std::string path = dir + "/" + e->d_name;
    if (isJournalFile(name)) {
      p.sawFile = true;
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      if (fd >= 0) {
        ::close(fd);
      } else if (!p.refused) {
        p.refused = fail("open journal file " + path, -errno);
      }
    } else if (descend && isMachineFolder(name)) {
      probe(path, false, p);
    }
  }
  ::closedir(d);
}

// The fields of a journal file's header that tell which entries it holds,
// at their offsets in the file format (little-endian).
constexpr size_t kHeaderBytes = 208;
constexpr std::string_view kSignature = "LPKSHHRH";
constexpr size_t kStateAt = 16, kSeqnumIdAt = 72, kHeaderSizeAt = 88, kEntriesAt = 152,
                 kTailSeqnumAt = 160, kHeadSeqnumAt = 168, kHeadRealtimeAt = 184,
                 kTailRealtimeAt = 192;
constexpr uint8_t kStateOnline = 1, kStateArchived = 2;

uint64_t le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string hex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::optional<FileInfo> readHeader(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  unsigned char h[kHeaderBytes];
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
  ::close(fd);
  if (!ok || std::memcmp(h, kSignature.data(), kSignature.size()) != 0 ||
      le64(h + kHeaderSizeAt) < kHeaderBytes) {
    return std::nullopt;
  }
  FileInfo f;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.online = h[kStateAt] == kStateOnline;
  f.archived = h[kStateAt] == kStateArchived;
  f.seqnumId = hex(h + kSeqnumIdAt, 16);
  f.entries = le64(h + kEntriesAt);
  f.headSeqnum = le64(h + kHeadSeqnumAt);
  f.tailSeqnum = le64(h + kTailSeqnumAt);
  f.headRealtime = le64(h + kHeadRealtimeAt);
  f.tailRealtime = le64(h + kTailRealtimeAt);
  return f;
}

// The journal files in `dir`, and in its machines' folders when `machine` is
// empty, or only in the folder of `machine` when it is not. An archived file
// of `known` is taken from there by its inode, without opening it.
void listFiles(const std::string& dir, bool descend, const std::string& machine,
               const std::vector<FileInfo>& known, std::vector<FileInfo>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  struct stat folder {};
  bool haveDev = ::fstat(::dirfd(d), &folder) == 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    std::string path = dir + "/" + e->d_name;
    if (isJournalFile(name)) {
      auto same = std::find_if(known.begin(), known.end(), [&](const FileInfo& f) {
        return haveDev && f.archived && f.ino == e->d_ino && f.dev == folder.st_dev;
      });
      if (same != known.end()) {
        out.push_back(*same);
      } else if (auto f = readHeader(path)) {
        out.push_back(std::move(*f));
      }
    } else if (descend && isMachineFolder(name) && (machine.empty() || name == machine)) {
      listFiles(path, false, "", known, out);
    }
  }
  ::closedir(d);
}

}  // namespace

namespace {

// The hex number after `key` ("i=", "t=") among the cursor's ';'-separated
// fields.
std::optional<uint64_t> hexField(std::string_view cursor, std::string_view key) {
  while (!cursor.empty()) {
    size_t end = cursor.find(';');
    std::string_view field = cursor.substr(0, end);
    cursor = end == std::string_view::npos ? std::string_view() : cursor.substr(end + 1);
    if (field.substr(0, key.size()) != key) continue;
    field.remove_prefix(key.size());
    if (field.empty() || field.size() > 16) return std::nullopt;
    uint64_t v = 0;
    for (char c : field) {
      int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
              : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                          : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<uint64_t>(d);
    }
    return v;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Sequence> SequenceOf(std::string_view cursor) {
  // "s=ID;i=NUMBER;b=BOOT;m=MONOTONIC;t=REALTIME;x=HASH", as sd-journal
  // writes them.
  if (cursor.substr(0, 2) != "s=" || cursor.size() < 2 + 32 || cursor.substr(34, 1) != ";") {
    return std::nullopt;
  }
  auto number = hexField(cursor, "i=");
  auto realtime = hexField(cursor, "t=");
  if (!number || !realtime) return std::nullopt;
  return Sequence{std::string(cursor.substr(2, 32)), *number, *realtime};
}

std::vector<FileInfo> ListFiles(const std::string& directory, const std::vector<FileInfo>& known) {
  std::vector<FileInfo> out;
  if (!directory.empty()) {
    listFiles(directory, true, "", known, out);
    return out;
  }
  // The local machine's folders, as the reader opens them.
  sd_id128_t id;
  if (sd_id128_get_machine(&id) < 0) return out;
  char text[SD_ID128_STRING_MAX];
  std::string machine = sd_id128_to_string(id, text);
  listFiles("/run/log/journal", true, machine, known, out);
  listFiles("/var/log/journal", true, machine, known, out);
  return out;
}

base::Result<std::unique_ptr<Reader>> Reader::Open(const std::string& directory) {
  sd_journal* j = nullptr;
  int r = directory.empty() ? sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY)
                            : sd_journal_open_directory(&j, directory.c_str(), 0);
  if (r < 0) {
    return {nullptr, fail(directory.empty() ? std::string("open system journal")
                                            : "open journal directory " + directory,
                          r)};
  }
  std::unique_ptr<Reader> reader(new Reader(j, directory));
  // Messages whole, however long: `journalctl -o cat` lifts the size limit.
  r = sd_journal_set_data_threshold(j, 0);
  if (r < 0) return {nullptr, fail("set journal data threshold", r)};
  // Watching the folders from now on is what lets Process() see files that
  // journald creates, rotates or vacuums.
  r = sd_journal_get_fd(j);
  if (r < 0) return {nullptr, fail("watch journal files", r)};
  return {std::move(reader), {}};
}

Reader::Reader(sd_journal* j, std::string directory) : j_(j), directory_(std::move(directory)) {}

Reader::~Reader() { sd_journal_close(j_); }

base::Error Reader::MatchUnits(const std::vector<std::string>& units) {
  // The terms and their order are those of journalctl 252 (add_units and
  // add_matches_for_unit), so that the selection is the same.
  int r = 0;
  auto match = [this, &r](const std::string& m) {
    if (r >= 0) r = sd_journal_add_match(j_, m.data(), m.size());
  };
  auto orElse = [this, &r] {
    if (r >= 0) r = sd_journal_add_disjunction(j_);
  };
  for (const std::string& unit : units) {
    match("_SYSTEMD_UNIT=" + unit);
    orElse();  // its core dumps
    match("MESSAGE_ID=fc2e22bc6ee647b6b90729ab34a250b1");
    match("_UID=0");
    match("COREDUMP_UNIT=" + unit);
    orElse();  // PID 1 about it
    match("_PID=1");
    match("UNIT=" + unit);
    orElse();  // root daemons about it
    match("_UID=0");
    match("OBJECT_SYSTEMD_UNIT=" + unit);
    if (endsWith(unit, ".slice")) {
      orElse();
      match("_SYSTEMD_SLICE=" + unit);
    }
    orElse();
  }
  if (r >= 0) r = sd_journal_add_conjunction(j_);
  return r < 0 ? fail("add journal match", r) : base::Error{};
}

base::Error Reader::CheckFiles() const {
  uint64_t bytes = 0;
  int r = sd_journal_get_usage(j_, &bytes);
  if (r < 0) return fail("read journal usage", r);
  if (bytes > 0) return {};
  Probe p;
  if (directory_.empty()) {
    probe("/run/log/journal", true, p);
    probe("/var/log/journal", true, p);
  } else {
    probe(directory_, true, p);
  }
  if (p.refused) return p.refused;
  std::string where = directory_.empty() ? "/run/log/journal or /var/log/journal" : directory_;
  return base::Error((p.sawFile ? "no readable journal files in " : "no journal files in ") +
                     where);
}

base::Error Reader::SeekHead() {
  int r = sd_journal_seek_head(j_);
  return r < 0 ? fail("seek journal head", r) : base::Error{};
}

base::Error Reader::SeekTail() {
  int r = sd_journal_seek_tail(j_);
  return r < 0 ? fail("seek journal tail", r) : base::Error{};
}

base::Error Reader::SeekRealtime(uint64_t usec) {
  int r = sd_journal_seek_realtime_usec(j_, usec);
  return r < 0 ? fail("seek journal to date", r) : base::Error{};
}

base::Error Reader::SeekCursor(const std::string& cursor) {
  int r = sd_journal_seek_cursor(j_, cursor.c_str());
  return r < 0 ? fail("seek journal cursor", r) : base::Error{};
}

base::Result<bool> Reader::Next() {
  int r = sd_journal_next(j_);
  if (r < 0) return {false, fail("iterate journal", r)};
  return {r > 0, {}};
}

base::Result<bool> Reader::Previous() {
  int r = sd_journal_previous(j_);
  if (r < 0) return {false, fail("iterate journal", r)};
  return {r > 0, {}};
}

base::Result<uint64_t> Reader::RealtimeUsec() const {
  uint64_t usec = 0;
  int r = sd_journal_get_realtime_usec(j_, &usec);
  if (r < 0) return {0, fail("read journal entry time", r)};
  return {usec, {}};
}

base::Result<std::string> Reader::Cursor() const {
  char* c = nullptr;
  int r = sd_journal_get_cursor(j_, &c);
  if (r < 0) return {"", fail("read journal cursor", r)};
  std::string cursor(c);
  std::free(c);
  return {std::move(cursor), {}};
}

base::Result<bool> Reader::IsAt(const std::string& cursor) const {
  int r = sd_journal_test_cursor(j_, cursor.c_str());
  if (r < 0) return {false, fail("test journal cursor", r)};
  return {r > 0, {}};
}

base::Result<std::optional<std::string_view>> Reader::Message() const {
  const void* data = nullptr;
  size_t size = 0;
  int r = sd_journal_get_data(j_, "MESSAGE", &data, &size);
  // journalctl prints nothing for an entry without the field, or whose
  // field is damaged or lies beyond the end of a cut-off file.
  if (r == -ENOENT || r == -EBADMSG || r == -EADDRNOTAVAIL) return {std::nullopt, {}};
  if (r < 0) return {std::nullopt, fail("read journal message", r)};
  constexpr size_t kPrefix = sizeof("MESSAGE=") - 1;
  if (size < kPrefix) return {std::nullopt, {}};
  return {std::string_view(static_cast<const char*>(data) + kPrefix, size - kPrefix), {}};
}

base::Result<Change> Reader::Process() {
  int r = sd_journal_process(j_);
  if (r < 0) return {Change::None, fail("process journal changes", r)};
  switch (r) {
    case SD_JOURNAL_APPEND: return {Change::Appended, {}};
    case SD_JOURNAL_INVALIDATE: return {Change::FilesChanged, {}};
    default: return {Change::None, {}};
  }
}

}  // namespace journal
