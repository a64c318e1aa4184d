#include "join/join_chain.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/tuning.h"

namespace {

// Joins passed one into the next at most: a longer chain holds the result
// of each run of this many joins, as the left side of the next run, so that
// the pieces in flight and the depth of the calls that pass them on stay
// bounded however many relations the command lists. A run also ends before
// a relation it groups already: the groups it holds at once then take no
// more memory than the relations, however often the command lists one.
constexpr std::size_t kJoinsPerRun = 8;

bool EveryRowHolds(const Rows& rows, std::size_t values) {
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (rows[r].CountValues() != values) return false;
  return true;
}

}  // namespace

JoinChain::JoinChain(const std::vector<const Relacio*>& relations, const JoinOptions& options,
                     LargeVector<bool>* repeats) {
  // Only the last join's rows are the result's.
  JoinOptions early = options;
  early.resultRows = nullptr;
  auto optionsOf = [&](std::size_t right) { return right + 1 == relations.size() ? options : early; };
  // Each join takes the columns of the one before it, and the names of all.
  ColumnNames names(relations[0]->columns);
  const Relacio* left = relations[0];
  std::vector<COLUMN> columns = left->columns;
  LargeVector<bool> noRepeats;
  readInPlace_ = left;
  for (std::size_t from = 1, to;; from = to) {
    for (to = from + 1; to < relations.size() && to - from < kJoinsPerRun; ++to)
      if (std::find(relations.begin() + from, relations.begin() + to, relations[to]) != relations.begin() + to) break;
    // Where each value of the rows passed on comes from, while every left
    // row holds one value per column (a longer or shorter row moves the
    // values after it): a column of the left side (side 0), or of the right
    // side of join j of this run (side j + 1), whose extras follow the left
    // side's columns. A later join whose key comes from one side groups only
    // the right rows whose key that side has.
    struct Source {
      std::size_t side, column;
    };
    const std::size_t leftColumns = columns.size();
    std::vector<Source> extras;
    auto sourceOf = [&](std::size_t p) { return p < leftColumns ? Source{0, p} : extras[p - leftColumns]; };
    std::optional<bool> everyLeftRowFull;  // found out once a key needs it: it walks every left row
    auto passedOn = [&](const JoinPlan& plan, std::size_t side) {
      for (std::size_t x : plan.extras) extras.push_back({side, x});
    };
    JoinPlan first(std::move(columns), relations[from]->columns, names);
    passedOn(first, 1);
    runs_.push_back(std::make_unique<JoinRun>(*left, *relations[from], std::move(first), optionsOf(from), repeats));
    for (std::size_t i = from + 1; i < to; ++i) {
      JoinPlan plan(runs_.back()->TakeColumns(), relations[i]->columns, names);
      const Rows* keyRows = nullptr;
      KeyLayout keyLayout;
      const std::vector<std::size_t>& key = plan.leftKey.positions;
      const std::size_t side = key.empty() ? 0 : sourceOf(key[0]).side;
      if (!key.empty() &&
          std::all_of(key.begin(), key.end(), [&](std::size_t p) { return sourceOf(p).side == side; })) {
        if (!everyLeftRowFull) everyLeftRowFull = EveryRowHolds(left->rows, leftColumns);
        if (*everyLeftRowFull) {
          keyRows = side == 0 ? &left->rows : &relations[from + side - 1]->rows;
          for (std::size_t p : key) {
            keyLayout.positions.push_back(sourceOf(p).column);
            keyLayout.minValues = std::max(keyLayout.minValues, sourceOf(p).column + 1);
          }
        }
      }
      passedOn(plan, i - from + 1);
      runs_.push_back(
          std::make_unique<JoinRun>(*relations[i], std::move(plan), optionsOf(i), keyRows, std::move(keyLayout)));
    }
    if (to == relations.size()) return;
    Relacio held = HoldJoin(*this);
    runs_.clear();
    held_ = std::move(held);
    left = &held_;
    readInPlace_ = nullptr;
    columns = std::move(held_.columns);
    // A join result's full rows are distinct: none repeats.
    noRepeats.assign(held_.rows.size(), false);
    repeats = &noRepeats;
  }
}

const Relacio* JoinChain::WaitForGroups() {
  for (const auto& run : runs_) run->WaitForGroups();
  return readInPlace_;
}

void JoinChain::Stream(const Sink& emit) {
  pieces_.resize(runs_.size() - 1);
  runs_[0]->ForEachRow([&](std::string_view row, std::string_view extras) { Feed(0, row, extras, emit); });
  // What each piece holds came from rows earlier than what the pieces before
  // it hold: passed on from the first.
  for (std::size_t k = 0; k < pieces_.size(); ++k) Flush(k, emit);
}

// A later join looks up the rows of the one before it once they fill a piece.
void JoinChain::Feed(std::size_t k, std::string_view row, std::string_view extras, const Sink& emit) {
  Rows& piece = pieces_[k];
  AddResultRow(piece, row, extras);
  if (piece.size() == kPieceRows || piece.ByteSize() >= kPieceBytes) Flush(k, emit);
}

void JoinChain::Flush(std::size_t k, const Sink& emit) {
  Rows& piece = pieces_[k];
  if (piece.empty()) return;
  if (k + 2 == runs_.size())
    runs_[k + 1]->ForEachRowOf(piece, emit);
  else
    runs_[k + 1]->ForEachRowOf(piece,
                               [&](std::string_view row, std::string_view extras) { Feed(k + 1, row, extras, emit); });
  piece.clear();
}
