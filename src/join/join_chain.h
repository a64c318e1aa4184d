// The natural join of two or more relations, from left to right: the one
// chain of joins, whether the relations are in memory or spilled.
//
// Each join of the chain takes its left rows in order, as the join before it
// makes them, and passes its rows on in order; how it finds their matches is
// its own choice, made by what is left of the memory budget:
//   - held: its right side grouped by key in memory (JoinRun, join.h), the
//     left rows looked up a piece at a time as they come;
//   - split: both sides split into parts by a hash of the key, each part
//     joined in memory, the results put back in left order
//     (PartitionedJoin, partitioned_join.h).
// In memory, every join holds its right side. A chain passes rows on through
// at most kJoinsPerRun joins (a run); the result where a run ends is held,
// in memory while the budget allows and in a spill file past that, as the
// left side of the next run. So the joins and pieces alive at once stay few
// however many relations the command lists, and the rows come in the order
// that joining each whole result in turn would give.
#ifndef RELJOIN_JOIN_JOIN_CHAIN_H
#define RELJOIN_JOIN_JOIN_CHAIN_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory_budget.h"
#include "join/join.h"
#include "join/partitioned_join.h"
#include "join/row_sink.h"
#include "join/side.h"
#include "relacio.h"

/// What a chain may use. Intentionally copyable.
struct ChainOptions {
  JoinOptions join;                // the hash, the threads, and the result rows' counter
  MemoryBudget* budget = nullptr;  // null: no limit, and every join holds its right side
  std::string folder;              // where what does not fit is spilled
  bool useHelpers = true;          // the parts of a split join may run on helper threads
  // With a budget, a result held between joins spills once it passes this
  // many bytes (or the budget): below the row store's limit.
  std::uint64_t holdAtMost = kStoreHoldsAtMost;
  // Where set, takes the rows of a relation in memory that the chain reads no
  // more, from the call of WaitForGroups on: giveBack(relation, n) for its
  // rows [0, n), on any thread, one call at a time. Only a chain of one join
  // gives any: its right side's, as the grouping passes them, unless that
  // side is its left side too.
  std::function<void(const Relacio&, std::size_t)> giveBack;
};

/// Not copyable: its groupings may be running, and it owns files.
class JoinChain {
 public:
  /// Prepares the joins of `sides`, two or more, in order, which must
  /// outlive the chain. Every run but the last is joined here, its result
  /// held; the last run's right sides start being grouped. `repeats`, when
  /// set, gives the first side's repeats as FindRepeats found them, where it
  /// is in memory. Only the last join counts its rows in
  /// options.join.resultRows. Throws SpillFailed.
  JoinChain(const std::vector<Side>& sides, const ChainOptions& options, const FoundRepeats& repeats = {});
  /// Relations in memory, with no budget.
  JoinChain(const std::vector<const Relacio*>& relations, const JoinOptions& options, const FoundRepeats& repeats = {});
  JoinChain(const JoinChain&) = delete;
  JoinChain& operator=(const JoinChain&) = delete;
  ~JoinChain();

  const std::vector<COLUMN>& columns() const { return columns_; }
  std::vector<COLUMN> TakeColumns() { return std::move(columns_); }

  /// Returns once every held join has grouped its right side, with the
  /// relations as read whose rows in memory the chain still reads
  /// afterwards: its first, where the chain reads it in place, and the right
  /// sides of the joins that split them. From its call on, the rows read no
  /// more go to options.giveBack, where it is set.
  std::vector<const Relacio*> WaitForGroups();

  /// Calls emit(left row, extras) for every result row, in order, as
  /// JoinRun::ForEachRow does. Call once (or WriteTo).
  template <class Emit>
  void ForEachRow(Emit emit) {
    if (JoinRun* run = LoneRun()) return run->ForEachRow(emit);
    RowSink sink;
    sink.row = [&emit](std::string_view left, std::string_view extras) { emit(left, extras); };
    Stream(sink);
  }

  /// Passes every result row to `sink`, in order: a split last join makes
  /// its rows' text on its parts' threads where the sink says how. Call once.
  void WriteTo(const RowSink& sink) { Stream(sink); }

 private:
  class Step;

  // The one join of a chain whose right side is held and whose left rows
  // are in memory, looked up on every thread with no step between: or null.
  JoinRun* LoneRun();
  // Prepares the joins [from, to) of sides_ on `left`, whose rows may repeat
  // one another when `leftMayRepeat` (its repeats, when found, `repeats`).
  void Prepare(const Side& left, bool leftMayRepeat, const FoundRepeats& repeats, std::size_t from, std::size_t to);
  // Whether join `right` holds its right side, and takes its memory if so.
  bool Holds(const Side& left, bool firstOfRun, bool leftMayRepeat, const Side& right, Lease* lease);
  // Streams the left rows of the prepared run through its joins to `out`.
  void Stream(const RowSink& out);
  // A row of step k's result, passed on to step k + 1 or out.
  void Pass(std::size_t k, std::string_view left, std::string_view extras);
  // Joins the prepared run and holds its result as the next run's left side.
  void HoldResult();

  ChainOptions options_;
  std::vector<Side> sides_;
  ColumnNames names_;
  std::vector<COLUMN> columns_;   // the last prepared join's result columns
  Side left_{nullptr};            // the left side of the prepared run
  bool lastRun_ = false;          // the prepared run's rows are the result's
  std::vector<Rows> pieces_;      // pieces_[k]: the left rows step k has not looked up yet
  const RowSink* out_ = nullptr;  // while streaming
  // The result held between runs: in memory while the budget allows, else
  // in a spill file.
  Relacio held_;
  std::unique_ptr<RowFile> heldFile_;
  Lease heldLease_;
  // Last, so destroyed first: a step's grouping may still be reading held_
  // (a chain given up before its rows are read), and its end waits for it.
  std::vector<std::unique_ptr<Step>> steps_;
};

#endif  // RELJOIN_JOIN_JOIN_CHAIN_H
