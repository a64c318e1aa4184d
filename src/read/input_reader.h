// The layout of the input file: leading blank lines, the command line, and
// relation blocks separated by blank lines. Blocks are read a piece at a
// time, so that no block is held whole: each relation's rows are handed over
// as they are parsed, to be written, kept or dropped.
#ifndef RELJOIN_INPUT_READER_H
#define RELJOIN_INPUT_READER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "base/parallel.h"
#include "read/findings.h"
#include "read/line_reader.h"
#include "relacio.h"

/// What reading the input notes, when asked: the findings (findings.h),
/// where each relation's block begins, and how its columns' values are
/// quoted.
struct InputNotes {
  Findings findings;
  std::vector<std::size_t> relationLines;          // one per relation, in file order
  std::deque<std::vector<ColumnQuoting>> quoting;  // one per relation, in file order
};

/// What reading does with each relation, in file order, as it is read. The
/// calls come on one thread, in order: begin, header, then rows any number
/// of times, then end. Intentionally copyable.
struct RelationHandlers {
  /// Relation `index` begins, with about `bytesLeft` bytes of the input from
  /// its block on (as far as known: a pipe tells little).
  std::function<void(std::size_t index, std::uint64_t bytesLeft)> begin;
  /// Relation `index`'s header is read: its name and columns are set.
  /// Returns where its rows go: the relation's own rows, which it keeps, or
  /// null, for rows handed to `rows` a piece at a time and then dropped.
  std::function<Rows*(std::size_t index, Relacio& relation)> header;
  /// Rows of relation `index` just read: those of `rows` from `from` on.
  /// The handler may empty `rows`, the relation's own rows included.
  std::function<void(std::size_t index, Relacio& relation, Rows& rows, std::size_t from)> rows;
  /// Relation `index` is read whole; the handler may take it.
  std::function<void(std::size_t index, Relacio& relation)> end;
  /// The most bytes the rows that `header` keeps may reach: the room guessed
  /// for them from the rest of the input goes no further, as that room
  /// counts against an address-space limit whether or not it is used.
  std::uint64_t keptAtMost = ~std::uint64_t{0};
};

/// Reads the relation blocks that follow the command line, handing each
/// relation to `handlers` as it is read: the pieces are read on this thread
/// and parsed on a helper while the next are read (as `parallel` says), or
/// in turn here. With `notes`, also notes what the reading did that may not
/// have been meant; the relations come out the same either way. Stops at
/// the end of the input or at the reader's first failure, which the caller
/// checks with input.failure(): a failure ends the block it cuts.
void ReadRelations(LineReader& input, const Parallelism& parallel, InputNotes* notes, const RelationHandlers& handlers);

/// LoadAll (relacio.h), with helper threads used as `parallel` says, and
/// notes as ReadRelations takes them.
std::vector<Relacio> LoadAll(LineReader& input, const Parallelism& parallel, InputNotes* notes = nullptr);

#endif  // RELJOIN_INPUT_READER_H
