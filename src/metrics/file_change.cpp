#include "metrics/file_change.h"

#include <map>
#include <utility>

namespace metrics {
namespace {

using FileKey = std::pair<uint64_t, uint64_t>;

std::map<FileKey, const journal::FileInfo*> byInode(const std::vector<journal::FileInfo>& files) {
  std::map<FileKey, const journal::FileInfo*> out;
  for (const journal::FileInfo& f : files) out[{f.dev, f.ino}] = &f;
  return out;
}

}  // namespace

bool AnyGone(const std::vector<journal::FileInfo>& before,
             const std::vector<journal::FileInfo>& after) {
  auto is = byInode(after);
  for (const journal::FileInfo& f : before) {
    if (!is.count({f.dev, f.ino})) return true;
  }
  return false;
}

std::string RecountReason(const std::vector<journal::FileInfo>& before,
                          const std::vector<journal::FileInfo>& after,
                          const std::optional<journal::Sequence>& mark, int64_t hourStartUsec) {
  auto was = byInode(before);
  auto is = byInode(after);
  auto inHour = [hourStartUsec](const journal::FileInfo& f) {
    return static_cast<int64_t>(f.tailRealtime) >= hourStartUsec;
  };
  for (const auto& [key, f] : was) {
    if (is.count(key)) continue;  // still there, maybe renamed by a rotation
    // A file being written is rotated by renaming it, never removed.
    if (f->online) return "a journal file being written went away";
    if (f->entries > 0 && inHour(*f)) return "a journal file with entries of the hour went away";
  }
  // Entries that a writer added after all that it had written in the files
  // known before, stamped no earlier than the mark: they lie after the mark,
  // where reading goes on.
  auto later = [&](const journal::FileInfo& f) {
    if (!mark) return false;
    if (f.seqnumId == mark->id) return f.headSeqnum > mark->number;
    if (f.headRealtime < mark->realtime) return false;
    for (const auto& [key, k] : was) {
      if (k->seqnumId == f.seqnumId && k->entries > 0 && f.headSeqnum > k->tailSeqnum) return true;
    }
    return false;
  };
  for (const auto& [key, f] : is) {
    if (was.count(key) || f->entries == 0) continue;
    if (later(*f)) continue;
    if (inHour(*f)) return "a journal file with entries of the hour appeared";
  }
  return "";
}

}  // namespace metrics
