// The natural join of two relations, as a plan, then a run that visits the
// result's rows in order.
//
// The right side is grouped by key (key_groups.h), leaving out the rows whose
// key no left row may have (key_filter.h); each left row, in order, finds its
// group and makes one result row per row of the group, in right order.
// Repeats are left out as repeats.h explains. A pair that would read a value
// past the end of either row does not match.
#ifndef RELJOIN_JOIN_H
#define RELJOIN_JOIN_H

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/hashing.h"
#include "base/parallel.h"
#include "join/key_groups.h"
#include "join/row_sink.h"
#include "relacio.h"

/// The name of every join result.
inline constexpr std::string_view kResultName = "result";

/// What a join needs besides its two sides. Intentionally copyable.
struct JoinOptions {
  const Hasher* hasher = nullptr;  // nullptr: the one for this run, under a secret key
  Parallelism parallel;
  // When not null, counts every comparison and probe step of the join's
  // indexes; the join then runs on one thread.
  std::size_t* work = nullptr;
  // When not null, counts the result rows as they are made, for a progress
  // line on another thread.
  Counter* resultRows = nullptr;

  const Hasher& hash() const;
};

/// The first position of every column name in a column list, kept up to date
/// as columns are appended: a join looks each right column up here rather
/// than scanning the left columns, so that wide relations cost n log n.
class ColumnNames {
 public:
  explicit ColumnNames(const std::vector<COLUMN>& columns);
  /// The first position of `name`, or -1.
  int Find(std::string_view name) const;
  /// Notes a column appended at `position`.
  void Append(std::string_view name, std::size_t position);

 private:
  std::map<std::string, int, std::less<>> first_;
};

/// How two relations join: the result's columns (the left columns, then the
/// right columns whose names the left lacks) and which values the join reads
/// from each side's rows. Columns match by name alone, each right column with
/// the first left column of its name; types play no part. Intentionally
/// copyable.
struct JoinPlan {
  /// `names` indexes `leftColumns`; both are brought up to date with the
  /// appended columns, so that a fold can keep them from join to join.
  JoinPlan(std::vector<COLUMN> leftSide, const std::vector<COLUMN>& rightColumns, ColumnNames& names);

  std::vector<COLUMN> columns;      // may be taken on to the next join: the counts below stay
  std::size_t leftColumns;          // how many of them are the left side's
  KeyLayout leftKey;                // the left row reads only its key values
  KeyLayout rightKey;               // a right row reads all its columns: key and extras
  std::vector<std::size_t> extras;  // the right positions the result takes
};

/// The rows of `rows` that repeat an earlier row, among those that hold
/// `columns` values: the left rows a join passes over (repeats.h).
LargeVector<bool> FindRepeats(const Rows& rows, std::size_t columns, const JoinOptions& options);

/// Where a join finds its left side's repeats when FindRepeats was run for
/// them already, perhaps on a helper still at work: called once the join's
/// right side is being grouped, so that the two overlap; null when they
/// were not looked for. The join may take the vector's contents.
using FoundRepeats = std::function<LargeVector<bool>*()>;

/// One join, prepared: constructing it starts grouping the right side (on the
/// helper threads when it is large) and finds the left rows that repeat.
/// Both sides must outlive the run. Not copyable: the grouping may be running.
class JoinRun {
 public:
  /// `repeats`, when set, gives the left's repeats as FindRepeats found them
  /// already: taken over instead of found again. `giveBackRight`, when
  /// set, is given the right rows the grouping reads no more, from the call
  /// of WaitForGroups on: giveBackRight(n) for rows [0, n), on any thread,
  /// one call at a time (PassedRows, key_groups.h).
  JoinRun(const Relacio& left, const Relacio& right, JoinPlan plan, const JoinOptions& options,
          const FoundRepeats& repeats = {}, std::function<void(std::size_t)> giveBackRight = {});
  /// A run whose left rows come later, a piece at a time (ForEachRowOf): the
  /// rows of an earlier run, whose full-length rows are distinct. Their keys
  /// are not known yet: only right rows whose key some row of `keyRows`
  /// (read by `keyLayout`) has are grouped, when `keyRows` is not null, and
  /// every right row otherwise. REQUIRES: then the key of every left row to
  /// come is the key of a row of `keyRows`, which must outlive the run.
  JoinRun(const Relacio& right, JoinPlan plan, const JoinOptions& options, const Rows* keyRows = nullptr,
          KeyLayout keyLayout = {});
  JoinRun(const JoinRun&) = delete;
  JoinRun& operator=(const JoinRun&) = delete;
  ~JoinRun();

  const std::vector<COLUMN>& columns() const { return plan_.columns; }
  std::vector<COLUMN> TakeColumns() { return std::move(plan_.columns); }

  /// Returns once the right side is grouped: the run reads no right row
  /// afterwards, nor the rows its filter came from. The right rows passed
  /// go to giveBackRight from now on, where it is set.
  void WaitForGroups();

  /// Calls emit(left row, extras) for every result row, in order: the left
  /// row's bytes, then the right row's extras, both in the row encoding; with
  /// emit(l, left row, extras), the left row's index first. The left rows are
  /// looked up in pieces, on both threads when there are many, while this
  /// thread emits. Call once.
  template <class Emit>
  void ForEachRow(Emit emit) {
    ForEachPiece([&](std::size_t begin, std::size_t end, const KeyGroups::Match* matches) {
      EmitRows(*left_, matches, begin, end, emit);
    });
  }

  /// As ForEachRow, to `sink`. Where its lines are long (kTextFromLine),
  /// a piece's text (sink.appendText) is made by the thread that looks the
  /// piece up, up to kPieceText bytes of it, and passed to sink.text in
  /// order on this thread; the piece's rows past that go to sink.row, as
  /// every row does where lines are shorter or the sink makes no text. Call
  /// once, instead of ForEachRow.
  void WriteTo(const RowSink& sink);

  /// For a run whose left rows come in pieces: calls emit(left row, extras)
  /// for every result row of `left`, in order, on this thread; with
  /// emit(l, left row, extras), the left row's index in the piece first.
  /// `repeats`, when not null, marks the rows of the piece that repeat an
  /// earlier one: they make no row. Call for each piece in turn.
  template <class Emit>
  void ForEachRowOf(const Rows& left, Emit emit, const LargeVector<bool>* repeats = nullptr) {
    EmitRows(left, FindPiece(left, repeats), 0, left.size(), emit);
  }

 private:
  // Calls use(begin, end, matches) for each piece of the left rows, in order,
  // with the groups of its rows.
  void ForEachPiece(const std::function<void(std::size_t, std::size_t, const KeyGroups::Match*)>& use);
  // The groups of every row of `left`, a piece that ForEachRowOf was given,
  // but those `repeats` marks.
  const KeyGroups::Match* FindPiece(const Rows& left, const LargeVector<bool>* repeats);

  // Whether the result row of left row l and a group row that `repeat`s an
  // earlier one of its group is dropped (repeats.h): only a left row that
  // holds one value per left column is kept unique, asked only where it
  // matters, as it walks the row.
  bool Dropped(const Rows& left, std::size_t l, bool repeat) const {
    return repeat && left[l].CountValues() == leftColumns_;
  }
  // Counts the result rows made, where they are counted.
  void Count(std::uint64_t made) const {
    if (options_.resultRows) options_.resultRows->Add(made);
  }

  // Emits the result rows of left rows [begin, end), whose groups are
  // `matches`, but those Dropped.
  template <class Emit>
  void EmitRows(const Rows& left, const KeyGroups::Match* matches, std::size_t begin, std::size_t end, Emit& emit) {
    std::uint64_t made = 0;
    groups_->ForEachRow(matches, begin, end, [&](std::size_t l, bool repeat, std::string_view extras) {
      if (Dropped(left, l, repeat)) return;
      if constexpr (std::is_invocable_v<Emit&, std::size_t, std::string_view, std::string_view>)
        emit(l, left[l].bytes(), extras);
      else
        emit(left[l].bytes(), extras);
      ++made;
    });
    Count(made);
  }

  // Starts grouping the right side; `keyRows`, when not null, are rows whose
  // keys (by keyLayout_) the groups need hold only, a filter made from them
  // where it may pay.
  void StartGrouping(const Rows& right, const Rows* keyRows);

  const Rows* left_;  // null where the left rows come in pieces
  JoinPlan plan_;
  KeyLayout keyLayout_;  // how the grouping reads the keys it may keep
  JoinOptions options_;
  LargeVector<bool> skip_;  // left rows that repeat an earlier one
  std::size_t leftColumns_;
  std::optional<KeyGroups> groups_;
  LargeVector<KeyGroups::Match> matches_;  // the groups of the left rows of the pieces in flight
  std::function<void(std::size_t)> giveBackRight_;
  PassedRows passed_;                     // how far the grouping has read the right rows, where they are given back
  std::unique_ptr<Background> grouping_;  // last: destroyed first, waiting for the task that fills groups_
};

/// Appends the result row of a left row and the extras of a right row, both
/// in the row encoding, as JoinRun::ForEachRow gives them.
inline void AddResultRow(Rows& rows, std::string_view left, std::string_view extras) {
  rows.AddRow();
  rows.AddValues(RowView(left.data(), left.size()));
  rows.AddValues(RowView(extras.data(), extras.size()));
}

/// The rows of `run` (a JoinRun, or anything with its columns and rows),
/// held in a relation named "result".
template <class Run>
Relacio HoldJoin(Run& run) {
  Relacio result;
  result.name = kResultName;
  run.ForEachRow([&](std::string_view left, std::string_view extras) { AddResultRow(result.rows, left, extras); });
  result.columns = run.TakeColumns();
  return result;
}

/// The natural join of `left` and `right`, named "result".
Relacio JoinWith(const Relacio& left, const Relacio& right, const JoinOptions& options = {});

#endif  // RELJOIN_JOIN_H
