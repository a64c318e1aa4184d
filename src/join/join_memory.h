// What joining takes in memory, estimated from the bytes (in the row
// encoding) and the number of the rows involved: the one model by which the
// reading decides to keep the listed relations or spill them, each join of
// a chain decides to hold its right side or split it into parts, and a part
// decides how to be joined. Each estimate keeps a margin over what was
// measured, so that a budget is kept rather than met.
#ifndef RELJOIN_JOIN_JOIN_MEMORY_H
#define RELJOIN_JOIN_JOIN_MEMORY_H

#include <cstdint>

/// Rows held in a row store: their bytes and their ends.
inline std::uint64_t RowsMemory(std::uint64_t bytes, std::uint64_t rows) { return bytes + 4 * rows; }

/// Rows added to a row store one at a time: their row ends grow by
/// doubling, the old ones held while they are copied, up to three times
/// their size at the moment.
inline std::uint64_t GrowingRowsMemory(std::uint64_t bytes, std::uint64_t rows) {
  return RowsMemory(bytes, rows) + 8 * rows;
}

/// A right side grouped by key (its rows, their keys, the values they add,
/// the index), beside the rows themselves.
inline std::uint64_t GroupsMemory(std::uint64_t bytes, std::uint64_t rows) { return 3 * bytes + 32 * rows + (1 << 16); }

/// A right side read back from a file and grouped: its rows as well as
/// their groups.
inline std::uint64_t ReadBackGroupsMemory(std::uint64_t bytes, std::uint64_t rows) {
  return RowsMemory(bytes, rows) + GroupsMemory(bytes, rows);
}

/// A left side whose repeats are found in memory: its rows, their hashes and
/// the bit sets.
inline std::uint64_t RepeatsMemory(std::uint64_t bytes, std::uint64_t rows) {
  return 2 * bytes + 24 * rows + (1 << 16);
}

/// What joining the listed relations in memory may take at its peak, their
/// rows `bytes` and `rows` counted once for each time the command lists
/// them (each time a right side, its groups are made again), `rightRows`
/// of them as right sides: the rows, the groups of the right sides and the
/// first side's repeats. On every shape tried that stayed within twice the
/// rows' bytes and ends, but for right rows of a few bytes: of one key and
/// no extras, 2 bytes and an end each, they took 28 bytes a row in all (the
/// row's hash, where its mark byte lies, the repeats' hash and bits), of
/// which the share covers 18. Left rows of 2 bytes took 16.
inline constexpr std::uint64_t kInMemoryShare = 3;
inline constexpr std::uint64_t kInMemoryPerRightRow = 16;
inline std::uint64_t InMemoryJoinMemory(std::uint64_t bytes, std::uint64_t rows, std::uint64_t rightRows) {
  return kInMemoryShare * RowsMemory(bytes, rows) + kInMemoryPerRightRow * rightRows;
}

#endif  // RELJOIN_JOIN_JOIN_MEMORY_H
