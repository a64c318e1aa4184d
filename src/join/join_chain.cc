#include "join/join_chain.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/tuning.h"
#include "join/join_memory.h"

namespace {

// Joins passed one into the next at most: a longer chain holds the result
// of each run of this many joins, as the left side of the next run, so that
// the pieces in flight and the state of the joins alive at once stay bounded
// however many relations the command lists. A run also ends before a
// relation it groups already: the groups it holds at once then take no more
// memory than the relations, however often the command lists one.
constexpr std::size_t kJoinsPerRun = 8;

// Rows read from a spill file at a time, in bytes.
constexpr std::size_t kPieceRead = std::size_t{1} << 20;

bool EveryRowHolds(const Rows& rows, std::size_t values) {
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (rows[r].CountValues() != values) return false;
  return true;
}

}  // namespace

// One join of the run being streamed: its right side held (a JoinRun) or
// split (a PartitionedJoin). Its left rows are pushed in order; a held join
// looks them up a piece at a time. Not copyable.
class JoinChain::Step {
 public:
  Step(JoinChain& chain, std::size_t index, std::unique_ptr<JoinRun> run, Lease lease,
       std::unique_ptr<Relacio> readBack)
      : chain_(chain),
        index_(index),
        readBack_(std::move(readBack)),
        run_(std::move(run)),
        lease_(std::move(lease)),
        piece_(chain.pieces_[index]) {}
  Step(JoinChain& chain, std::size_t index, std::unique_ptr<PartitionedJoin> split)
      : chain_(chain), index_(index), split_(std::move(split)), piece_(chain.pieces_[index]) {}

  bool held() const { return run_ != nullptr; }
  JoinRun& run() { return *run_; }
  std::vector<COLUMN> TakeColumns() { return run_ ? run_->TakeColumns() : split_->TakeColumns(); }
  // The relation in memory whose rows the step still reads, or null.
  const Relacio* ReadsInMemory(const Side& right) const {
    return split_ && right.spilled == nullptr ? right.relation : nullptr;
  }
  void WaitForGroups() {
    if (run_) run_->WaitForGroups();
  }

  void Push(std::string_view left, std::string_view extras) {
    if (split_) return split_->Push(left, extras);
    AddResultRow(piece_, left, extras);
    if (piece_.size() == kPieceRows || piece_.ByteSize() >= kPieceBytes) LookUp();
  }

  // Every left row is pushed: the rest of the result is passed on, to the
  // next step or, from the last, to `out`.
  void Finish(const RowSink& out, Counter* counted) {
    if (run_) return LookUp();
    if (index_ + 1 == chain_.steps_.size()) return split_->Finish(out, counted);
    RowSink next;
    next.row = [this](std::string_view left, std::string_view extras) { chain_.Pass(index_, left, extras); };
    split_->Finish(next, nullptr);
  }

 private:
  void LookUp() {
    if (piece_.empty()) return;
    run_->ForEachRowOf(piece_,
                       [this](std::string_view left, std::string_view extras) { chain_.Pass(index_, left, extras); });
    piece_.clear();
  }

  JoinChain& chain_;
  const std::size_t index_;
  std::unique_ptr<Relacio> readBack_;  // a spilled right side's rows, read back to be grouped
  std::unique_ptr<JoinRun> run_;
  Lease lease_;
  std::unique_ptr<PartitionedJoin> split_;
  Rows& piece_;  // left rows not yet looked up: the chain's, kept from run to run with its room
};

JoinChain::JoinChain(const std::vector<const Relacio*>& relations, const JoinOptions& options,
                     const FoundRepeats& repeats)
    : JoinChain(
          [&] {
            std::vector<Side> sides;
            for (const Relacio* relation : relations) sides.push_back({relation});
            return sides;
          }(),
          [&] {
            ChainOptions chain;
            chain.join = options;
            return chain;
          }(),
          repeats) {}

JoinChain::JoinChain(const std::vector<Side>& sides, const ChainOptions& options, const FoundRepeats& firstRepeats)
    : options_(options), sides_(sides), names_(sides[0].relation->columns), columns_(sides[0].relation->columns) {
  Side left = sides_[0];
  bool leftMayRepeat = true;
  FoundRepeats repeats = firstRepeats;
  LargeVector<bool> noRepeats;
  for (std::size_t from = 1, to;; from = to) {
    for (to = from + 1; to < sides_.size() && to - from < kJoinsPerRun; ++to) {
      auto same = [&](const Side& side) { return side.relation == sides_[to].relation; };
      if (std::any_of(sides_.begin() + static_cast<std::ptrdiff_t>(from),
                      sides_.begin() + static_cast<std::ptrdiff_t>(to), same))
        break;
    }
    lastRun_ = to == sides_.size();
    Prepare(left, leftMayRepeat, repeats, from, to);
    if (lastRun_) return;
    HoldResult();
    left = Side{&held_, heldFile_.get()};
    // A join result's full rows are distinct: none repeats.
    leftMayRepeat = false;
    noRepeats.assign(heldFile_ ? 0 : held_.rows.size(), false);
    repeats = heldFile_ ? FoundRepeats() : FoundRepeats([&noRepeats] { return &noRepeats; });
  }
}

JoinChain::~JoinChain() = default;

bool JoinChain::Holds(const Side& left, bool firstOfRun, bool leftMayRepeat, const Side& right, Lease* lease) {
  // In memory, every join holds its right side: the reading kept the rows
  // only where the whole join fits (join_memory.h), but for a right side
  // whose groups could pass their offsets' limits, which is split.
  if (options_.budget == nullptr) return true;
  if (!KeyGroups::Fit(right.bytes(), right.rows(), options_.holdAtMost)) return false;
  if (right.spilled == nullptr && left.spilled == nullptr) return true;
  // A spilled left side that may repeat has its repeats found part by part.
  if (firstOfRun && leftMayRepeat && left.spilled != nullptr) return false;
  std::uint64_t need = right.spilled != nullptr ? ReadBackGroupsMemory(right.bytes(), right.rows())
                                                : GroupsMemory(right.bytes(), right.rows());
  if (firstOfRun && leftMayRepeat) need += RepeatsMemory(left.bytes(), left.rows());
  // Half of what is left at most: the joins that split their sides share the rest.
  if (need > options_.budget->left() / 2) return false;
  *lease = Lease(options_.budget, need);
  return true;
}

void JoinChain::Prepare(const Side& left, bool leftMayRepeat, const FoundRepeats& repeats, std::size_t from,
                        std::size_t to) {
  steps_.clear();
  if (pieces_.size() < to - from) pieces_.resize(to - from);
  left_ = left;
  // Only the last join's rows are the result's.
  JoinOptions early = options_.join;
  early.resultRows = nullptr;
  auto optionsOf = [&](std::size_t right) { return right + 1 == sides_.size() ? options_.join : early; };
  PartOptions parts;
  parts.folder = options_.folder;
  parts.hasher = &options_.join.hash();
  parts.partJoin = options_.join;
  parts.partJoin.parallel.threads = Parallelism::Threads::kNever;
  parts.partJoin.resultRows = nullptr;
  parts.useHelpers = options_.useHelpers;

  // Where each value of the rows passed on comes from, while every left row
  // holds one value per column (a longer or shorter row moves the values
  // after it): a column of the left side (side 0), or of the right side of
  // join j of this run (side j + 1), whose extras follow the left side's
  // columns. A later held join whose key comes from one side in memory
  // groups only the right rows whose key that side has.
  struct Source {
    std::size_t side, column;
  };
  const std::size_t leftColumns = columns_.size();
  std::vector<COLUMN> columns = std::move(columns_);  // passed from each join to the next, never copied
  std::vector<Source> extras;
  auto sourceOf = [&](std::size_t p) { return p < leftColumns ? Source{0, p} : extras[p - leftColumns]; };
  auto rowsOfSide = [&](std::size_t side) -> const Side& { return side == 0 ? left : sides_[from + side - 1]; };
  std::optional<bool> everyLeftRowFull;  // found out once a key needs it: it walks every left row

  for (std::size_t i = from; i < to; ++i) {
    const Side& right = sides_[i];
    JoinPlan plan(std::move(columns), right.relation->columns, names_);
    const std::size_t index = i - from;
    const bool first = i == from;
    Lease lease;
    if (!Holds(left, first, leftMayRepeat, right, &lease)) {
      for (std::size_t x : plan.extras) extras.push_back({index + 1, x});
      steps_.push_back(std::make_unique<Step>(
          *this, index,
          std::make_unique<PartitionedJoin>(std::move(plan), right, first && leftMayRepeat, first ? left.rows() : 0,
                                            first ? left.bytes() : 0, *options_.budget, parts)));
      columns = steps_.back()->TakeColumns();
      continue;
    }
    std::unique_ptr<Relacio> readBack;  // where the run reads them: it must not move
    if (right.spilled != nullptr) {
      readBack = std::make_unique<Relacio>();
      RowFileReader(*right.spilled, kPieceRead).ReadAll(readBack->rows);
    }
    const Relacio& rightRows = right.spilled != nullptr ? *readBack : *right.relation;
    std::unique_ptr<JoinRun> run;
    if (first && left.spilled == nullptr) {
      for (std::size_t x : plan.extras) extras.push_back({index + 1, x});
      // The one join left reads its right rows only to group them.
      std::function<void(std::size_t)> giveBack;
      if (options_.giveBack && lastRun_ && to == from + 1 && right.spilled == nullptr &&
          right.relation != left.relation)
        giveBack = [this, relation = right.relation](std::size_t rows) { options_.giveBack(*relation, rows); };
      run = std::make_unique<JoinRun>(*left.relation, rightRows, std::move(plan), optionsOf(i), repeats,
                                      std::move(giveBack));
    } else {
      const Rows* keyRows = nullptr;
      KeyLayout keyLayout;
      const std::vector<std::size_t>& key = plan.leftKey.positions;
      const std::size_t side = key.empty() ? 0 : sourceOf(key[0]).side;
      const bool oneSide =
          !key.empty() && std::all_of(key.begin(), key.end(), [&](std::size_t p) { return sourceOf(p).side == side; });
      if (oneSide && !first && left.spilled == nullptr && rowsOfSide(side).spilled == nullptr) {
        if (!everyLeftRowFull) everyLeftRowFull = EveryRowHolds(left.relation->rows, leftColumns);
        if (*everyLeftRowFull) {
          keyRows = &rowsOfSide(side).relation->rows;
          for (std::size_t p : key) {
            keyLayout.positions.push_back(sourceOf(p).column);
            keyLayout.minValues = std::max(keyLayout.minValues, sourceOf(p).column + 1);
          }
        }
      }
      for (std::size_t x : plan.extras) extras.push_back({index + 1, x});
      run = std::make_unique<JoinRun>(rightRows, std::move(plan), optionsOf(i), keyRows, std::move(keyLayout));
    }
    steps_.push_back(std::make_unique<Step>(*this, index, std::move(run), std::move(lease), std::move(readBack)));
    columns = steps_.back()->TakeColumns();
  }
  columns_ = std::move(columns);
}

JoinRun* JoinChain::LoneRun() {
  return steps_.size() == 1 && left_.spilled == nullptr && steps_[0]->held() ? &steps_[0]->run() : nullptr;
}

std::vector<const Relacio*> JoinChain::WaitForGroups() {
  std::vector<const Relacio*> read;
  if (left_.spilled == nullptr && left_.relation != &held_) read.push_back(left_.relation);
  for (std::size_t k = 0; k < steps_.size(); ++k) {
    steps_[k]->WaitForGroups();
    if (const Relacio* right = steps_[k]->ReadsInMemory(sides_[sides_.size() - steps_.size() + k]))
      read.push_back(right);
  }
  return read;
}

void JoinChain::Pass(std::size_t k, std::string_view left, std::string_view extras) {
  if (k + 1 < steps_.size()) return steps_[k + 1]->Push(left, extras);
  out_->row(left, extras);
}

void JoinChain::Stream(const RowSink& out) {
  out_ = &out;
  Step& first = *steps_[0];
  if (first.held() && left_.spilled == nullptr && steps_.size() == 1) {
    first.run().WriteTo(out);
  } else if (first.held() && left_.spilled == nullptr) {
    first.run().ForEachRow([this](std::string_view left, std::string_view extras) { Pass(0, left, extras); });
  } else {
    ForEachPiece(left_, kPieceRead, [&](const Rows& piece) {
      for (std::size_t r = 0; r < piece.size(); ++r) first.Push(piece[r].bytes(), {});
    });
  }
  // What each step still holds came from rows earlier than what the steps
  // after it hold: finished from the first.
  for (auto& step : steps_) step->Finish(out, lastRun_ ? options_.join.resultRows : nullptr);
  out_ = nullptr;
}

void JoinChain::HoldResult() {
  Relacio result;
  std::unique_ptr<RowFile> file;
  Lease lease(options_.budget, 0);
  RowSink sink;
  sink.row = [&](std::string_view left, std::string_view extras) {
    if (file) return file->Add(left, extras);
    AddResultRow(result.rows, left, extras);
    if (options_.budget == nullptr) return;
    // Held while the budget allows and one store of rows can hold them; past
    // that, spilled, and from then on. The size is looked at after every row
    // (a row may be long), the budget every 1024.
    const bool full = result.rows.ByteSize() > options_.holdAtMost;
    if (!full && (result.rows.size() & 1023) != 0) return;
    const std::uint64_t need = GrowingRowsMemory(result.rows.ByteSize(), result.rows.size());
    if (full || (need > lease.bytes() && need - lease.bytes() > options_.budget->left() / 2)) {
      file = std::make_unique<RowFile>(options_.folder, kPieceRead / 16);
      for (std::size_t r = 0; r < result.rows.size(); ++r) file->Add(result.rows[r].bytes());
      result.rows = Rows();
      lease.Resize(0);
      return;
    }
    lease.Resize(need);
  };
  Stream(sink);
  steps_.clear();
  result.name = kResultName;  // its columns stay in columns_, for the next run's joins
  if (file) file->Flush();
  // The result before is read no more: the new one takes its place.
  held_ = std::move(result);
  heldFile_ = std::move(file);
  heldLease_ = std::move(lease);
}
