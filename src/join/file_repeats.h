// Repeated texts among more than memory holds: the left rows of a join that
// may repeat one another, or the values the right rows of one key add, when
// they lie in a spill file too large to mark in memory (repeats.h says why
// these are the repeats a join drops).
#ifndef RELJOIN_JOIN_FILE_REPEATS_H
#define RELJOIN_JOIN_FILE_REPEATS_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/hashing.h"
#include "base/memory.h"
#include "spill/spill_file.h"

/// Sets marks[i] for the i-th row of `texts` when it takes part and an
/// earlier row that takes part is equal. Holds about `memory` bytes at most:
/// more rows than that are split by a keyed hash of the row into files in
/// `folder`, equal rows falling in one part, and a part that will not split
/// holds equal rows, and is read a row at a time. REQUIRES: `texts` is
/// flushed; marks holds a place for each row. Throws SpillFailed.
void MarkRepeatsInFile(RowFile& texts, const std::function<bool(std::string_view)>& takesPart, LargeVector<bool>& marks,
                       const std::string& folder, const Hasher& hasher, std::uint64_t memory);

#endif  // RELJOIN_JOIN_FILE_REPEATS_H
