// A listed relation as the joins read it: its rows in memory, or in a spill
// file where they did not fit.
#ifndef RELJOIN_JOIN_SIDE_H
#define RELJOIN_JOIN_SIDE_H

#include <cstdint>
#include <functional>

#include "relacio.h"
#include "spill/spill_file.h"

/// Intentionally copyable.
struct Side {
  const Relacio* relation;     // its name and columns, and its rows unless spilled
  RowFile* spilled = nullptr;  // its rows, where they did not fit in memory (flushed)

  std::uint64_t rows() const { return spilled ? spilled->rows() : relation->rows.size(); }
  /// Bytes of its rows, in the row encoding.
  std::uint64_t bytes() const { return spilled ? spilled->bytes() : relation->rows.ByteSize(); }
};

/// Calls use(piece) for the rows of `side`, in order, a piece of about
/// `bytes` bytes at a time (the whole of them where they are in memory).
/// Throws SpillFailed.
inline void ForEachPiece(const Side& side, std::size_t bytes, const std::function<void(const Rows&)>& use) {
  if (side.spilled == nullptr) return use(side.relation->rows);
  RowFileReader reader(*side.spilled, bytes);
  for (Rows piece; reader.ReadSome(piece, bytes); piece.clear()) use(piece);
}

#endif  // RELJOIN_JOIN_SIDE_H
