// One join whose right side does not fit in memory: a Grace hash join whose
// result is byte for byte the one joining the sides whole gives.
//
// Both sides are split into parts by a keyed hash of their key (partition.h),
// so that rows that may match, and equal rows, share a part; each part is
// joined in memory, on as many threads as are free, and writes for each of
// its left rows the rows that one made (a frame); the parts' results are
// then put back in left order (merge.h). How a part is joined depends on
// what it holds (JoinPart):
//   - both sides fit: joined in memory, as any join (join.h);
//   - the right side fits, but not the left rows that may repeat beside it:
//     their repeats are found across files first (file_repeats.h), then the
//     left rows are read a piece at a time;
//   - the right side does not fit: the part is split again, under another
//     hash;
//   - it will not split (one key, or keys whose hashes agree): joined a left
//     row at a time against that key's rows, read back from a file.
// Repeated rows are left out as in memory (repeats.h): a part's left rows
// repeat only one another, as equal rows share a key.
#ifndef RELJOIN_JOIN_PARTITIONED_JOIN_H
#define RELJOIN_JOIN_PARTITIONED_JOIN_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/hashing.h"
#include "base/memory_budget.h"
#include "base/parallel.h"
#include "join/join.h"
#include "join/key_groups.h"
#include "join/row_sink.h"
#include "join/side.h"
#include "spill/merge.h"
#include "spill/partition.h"

/// What every part of a partitioned join uses. Intentionally copyable.
struct PartOptions {
  std::string folder;              // where the parts are spilled
  const Hasher* hasher = nullptr;  // the run's
  JoinOptions partJoin;            // a part is joined on one thread: parts run side by side
  bool useHelpers = true;          // parts may be joined on helper threads
};

/// Not copyable: it owns files and, while the right side is split, a task.
class PartitionedJoin {
 public:
  /// Joins left rows pushed in order with `right`, by `plan`. `leftMayRepeat`:
  /// the left rows are a relation's as read, which may repeat one another
  /// (rows a join made never do). `leftRows` and `leftBytes`: how much the
  /// left side holds, where known, else 0. The parts joined at a time take
  /// what is left of `budget` once the first left row comes, and give it back
  /// once they are joined. `right` and `budget` must outlive the join.
  PartitionedJoin(JoinPlan plan, const Side& right, bool leftMayRepeat, std::uint64_t leftRows, std::uint64_t leftBytes,
                  MemoryBudget& budget, const PartOptions& options);
  PartitionedJoin(const PartitionedJoin&) = delete;
  PartitionedJoin& operator=(const PartitionedJoin&) = delete;
  ~PartitionedJoin();

  const JoinPlan& plan() const { return plan_; }
  std::vector<COLUMN> TakeColumns() { return std::move(plan_.columns); }

  /// The next left row, in two runs of values (a row of the join before and
  /// the values it added). The first starts the split of the right side.
  void Push(std::string_view left, std::string_view extras);
  /// Once every left row is pushed: joins the parts and passes the result
  /// rows on in left order, to out.row, or, where out.appendText is set, as
  /// text made on the parts' threads, to out.text. `counted`, when not null,
  /// counts the result rows. Throws SpillFailed.
  void Finish(const RowSink& out, Counter* counted);

 private:
  // Splits the right side into parts, on a helper while the left rows come.
  void StartSplit();
  void JoinPart(RowFile& left, RowFile& right, unsigned depth, FrameWriter& out);
  void JoinInMemory(RowFile& left, RowFile& right, FrameWriter& out);
  void JoinFindingRepeats(RowFile& left, RowFile& right, FrameWriter& out);
  bool SplitAndJoin(RowFile& left, RowFile& right, unsigned depth, FrameWriter& out);
  void JoinOneKeyAtATime(RowFile& left, RowFile& right, FrameWriter& out);
  // The left rows of a part, a piece at a time, looked up in `run`'s groups.
  void StreamLeft(RowFile& left, JoinRun& run, const LargeVector<bool>* repeats, FrameWriter& out);
  // The repeats among the left rows of a part that hold one value per column.
  void FindLeftRepeats(RowFile& left, LargeVector<bool>& repeats);
  // Splits `rows`, right rows or left ones, into `parts` by `partitioner`.
  void SplitRight(const Side& right, const Partitioner& partitioner, PartedRows& parts);
  void SplitLeft(RowFile& left, const Partitioner& partitioner, PartedRows& parts);
  // The file buffers of a split of `parts` parts, from what one part holds.
  std::size_t BufferFor(std::size_t parts) const;

  JoinPlan plan_;
  const Side right_;
  const bool leftMayRepeat_;
  const std::size_t leftColumns_;
  const PartOptions options_;
  const std::uint64_t leftRows_, leftBytes_;  // where known
  MemoryBudget& budget_;
  Lease lease_;  // while the parts are split and joined
  std::size_t workers_ = 1;
  std::uint64_t memory_ = 0;  // for each part joined at a time
  std::size_t read_ = 0;      // bytes of rows read from a file at a time
  std::size_t buffer_ = 0;
  std::optional<Partitioner> partitioner_;
  std::unique_ptr<PartedRows> rightParts_, leftParts_;
  KeyBuffer keyBuffer_;
  std::string joined_;
  std::unique_ptr<Background> splitting_;  // last: destroyed first, waiting for the split of the right side
};

#endif  // RELJOIN_JOIN_PARTITIONED_JOIN_H
