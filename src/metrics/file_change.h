// What a change of journal files means for the hour already taken in: read
// on from the last entry, or count the hour again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal/reader.h"

namespace metrics {

// Why a change of journal files, from `before` to `after`, means counting the
// hour again; empty when the entries taken in stay what they were: a file
// rotated (renamed, same inode), files of entries after `mark` (the last
// entry taken in) or empty ones added, files that end before the hour
// removed. Then reading goes on from the mark.
std::string RecountReason(const std::vector<journal::FileInfo>& before,
                          const std::vector<journal::FileInfo>& after,
                          const std::optional<journal::Sequence>& mark, int64_t hourStartUsec);

// Whether a file of `before` is no longer among `after` (renamed files stay).
bool AnyGone(const std::vector<journal::FileInfo>& before,
             const std::vector<journal::FileInfo>& after);

}  // namespace metrics
