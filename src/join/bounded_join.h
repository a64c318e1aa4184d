// The join of the listed relations within a memory budget, for relations
// that do not fit in it: a Grace hash join whose result is byte for byte the
// one joining them whole gives.
//
// Each join of the chain takes its left rows in order, as the join before it
// makes them. Where its right side fits in memory, it is grouped once and
// the left rows are looked up as they come. Otherwise both sides are split
// into parts by a keyed hash of their key (partition.h), so that rows that
// may match, and equal rows, share a part; each part is joined in memory, on
// as many threads as are free, and writes for each of its left rows the rows
// that one made; the parts' results are then put back in left order
// (merge.h). A part still too large is split again under another hash; a
// part that will not split holds one key, and is joined a left row at a time
// against that key's rows, read back from a file. Repeated rows are left out
// as in memory (repeats.h): a part's left rows repeat only one another, as
// equal rows share a key; where even those are too many to hold, they are
// found by splitting them by a hash of the whole row.
#ifndef RELJOIN_BOUNDED_JOIN_H
#define RELJOIN_BOUNDED_JOIN_H

#include <cstdint>
#include <string>
#include <vector>

#include "join/join.h"
#include "report/printer.h"
#include "relacio.h"
#include "spill/spill_file.h"

/// A listed relation as the bounded join reads it. Intentionally copyable.
struct BoundedSide {
  const Relacio* relation;     // its name and columns, and its rows unless spilled
  RowFile* spilled = nullptr;  // its rows, where they did not fit in memory
};

/// What the bounded join may use. Intentionally copyable.
struct BoundedOptions {
  std::uint64_t memory = 0;  // bytes its data may take
  std::string folder;        // where it spills
  bool useHelpers = true;    // parts may be joined on helper threads
  JoinOptions join;          // the hash, and the result rows' counter
};

/// Writes the result, named "result", of joining `listed`: the relations of
/// the file that the command lists, in file order, each once for every time
/// the command lists it; the bytes that Print gives for JoinListed's result,
/// whatever the budget. Throws SpillFailed where a spill file cannot be
/// made, written or read.
void WriteBoundedResult(OutBuffer& out, const std::vector<BoundedSide>& listed, const BoundedOptions& options);

#endif  // RELJOIN_BOUNDED_JOIN_H
