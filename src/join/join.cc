#include "join/join.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "base/tuning.h"
#include "join/repeats.h"
#include "port/platform.h"

const Hasher& JoinOptions::hash() const {
  static const Hasher forThisRun = [] {
    const auto [k0, k1] = RandomKey();
    return Hasher(k0, k1);
  }();
  return hasher != nullptr ? *hasher : forThisRun;
}

ColumnNames::ColumnNames(const std::vector<COLUMN>& columns) {
  for (std::size_t i = 0; i < columns.size(); ++i) Append(columns[i].name, i);
}

int ColumnNames::Find(std::string_view name) const {
  const auto found = first_.find(name);
  return found == first_.end() ? -1 : found->second;
}

void ColumnNames::Append(std::string_view name, std::size_t position) {
  first_.emplace(std::string(name), static_cast<int>(position));  // keeps an earlier one
}

JoinPlan::JoinPlan(std::vector<COLUMN> leftSide, const std::vector<COLUMN>& rightColumns, ColumnNames& names)
    : columns(std::move(leftSide)), leftColumns(columns.size()) {
  // Right columns whose name the left side has are compared with the left's
  // first column of that name; the others are appended to the result. Only
  // the left's own names count: a right column is never compared with one
  // appended before it, so the names appended are noted at the end.
  for (std::size_t i = 0; i < rightColumns.size(); ++i) {
    const int p = names.Find(rightColumns[i].name);
    if (p != -1) {
      rightKey.positions.push_back(i);
      leftKey.positions.push_back(static_cast<std::size_t>(p));
    } else {
      columns.push_back(rightColumns[i]);
      extras.push_back(i);
    }
  }
  for (std::size_t i = leftColumns; i < columns.size(); ++i) names.Append(columns[i].name, i);
  // A matching pair reads the key values of the left row and every value of
  // the right row: a row too short for that never matches.
  for (std::size_t p : leftKey.positions) leftKey.minValues = std::max(leftKey.minValues, p + 1);
  rightKey.minValues = rightColumns.size();
}

namespace {

// Match counts and group ids are 32 bits wide.
void CheckRowCount(std::size_t rows) {
  if (rows >= kMaxOffset - 1) throw std::length_error("a relation holds more than 2^32 - 2 rows");
}

}  // namespace

LargeVector<bool> FindRepeats(const Rows& rows, std::size_t columns, const JoinOptions& options) {
  LargeVector<bool> repeats(rows.size());
  MarkRepeats(
      rows.size(), [&](std::size_t l) { return rows[l].CountValues() == columns; },
      [&](std::size_t l) { return rows[l].bytes(); }, options.hash(), [&](std::size_t l) { repeats[l] = true; },
      options.work);
  return repeats;
}

JoinRun::JoinRun(const Relacio& left, const Relacio& right, JoinPlan plan, const JoinOptions& options,
                 const FoundRepeats& found, std::function<void(std::size_t)> giveBackRight)
    : left_(&left.rows),
      plan_(std::move(plan)),
      keyLayout_(plan_.leftKey),
      options_(options),
      leftColumns_(plan_.leftColumns),
      giveBackRight_(std::move(giveBackRight)) {
  CheckRowCount(left.rows.size());
  StartGrouping(right.rows, &left.rows);
  // Meanwhile, on this thread: which left rows repeat.
  const Rows& rows = left.rows;
  LargeVector<bool>* repeats = found ? found() : nullptr;
  if (repeats != nullptr && repeats->size() == rows.size())
    skip_ = std::move(*repeats);
  else
    skip_ = FindRepeats(rows, leftColumns_, options_);
}

JoinRun::JoinRun(const Relacio& right, JoinPlan plan, const JoinOptions& options, const Rows* keyRows,
                 KeyLayout keyLayout)
    : left_(nullptr),
      plan_(std::move(plan)),
      keyLayout_(std::move(keyLayout)),
      options_(options),
      leftColumns_(plan_.leftColumns) {
  StartGrouping(right.rows, keyRows);
}

void JoinRun::StartGrouping(const Rows& right, const Rows* keyRows) {
  if (options_.work) options_.parallel.threads = Parallelism::Threads::kNever;  // the count is not shared
  CheckRowCount(right.size());
  const Hasher& hasher = options_.hash();
  // The keys first, where they are not much more than the right rows: they
  // cost a hash each, and spare the grouping of every right row that matches
  // none.
  if (keyRows != nullptr && keyRows->size() / 2 > right.size()) keyRows = nullptr;
  const Rows* rows = &right;
  PassedRows* passed = giveBackRight_ ? &passed_ : nullptr;
  grouping_ =
      std::make_unique<Background>(options_.parallel.ForRows(right.size()), [this, rows, keyRows, &hasher, passed] {
        // The filter on this thread alone: the calling thread is writing the
        // relations meanwhile, and the two take about as long.
        std::unique_ptr<KeyFilter> filter;
        if (keyRows != nullptr) {
          filter = std::make_unique<KeyFilter>(keyRows->size());
          AddKeys(*keyRows, keyLayout_, hasher, *filter);
        }
        groups_.emplace(*rows, plan_.rightKey, plan_.extras, hasher, options_.parallel, std::move(filter),
                        options_.work, passed);
      });
}

void JoinRun::WaitForGroups() {
  if (giveBackRight_) passed_.Allow(std::exchange(giveBackRight_, {}));
  grouping_->Wait();
}

JoinRun::~JoinRun() = default;

const KeyGroups::Match* JoinRun::FindPiece(const Rows& left, const LargeVector<bool>* repeats) {
  grouping_->Wait();
  // Without repeats, skip_ only grows, all false.
  if (skip_.size() < left.size()) skip_.resize(left.size());
  if (matches_.size() < left.size()) matches_.resize(left.size());
  groups_->FindEach(left, plan_.leftKey, repeats != nullptr ? *repeats : skip_, 0, left.size(), matches_.data());
  return matches_.data();
}

void JoinRun::ForEachPiece(const std::function<void(std::size_t, std::size_t, const KeyGroups::Match*)>& use) {
  grouping_->Wait();
  const std::size_t n = left_->size();
  // Taken only now that the grouping has given back what it used on the way.
  matches_.resize(std::min(n, kWindowPieces * kPieceRows));
  InPieces(
      options_.parallel.ForRows(n), n, kPieceRows, kWindowPieces,
      [this](std::size_t begin, std::size_t end, std::size_t slot) {
        groups_->FindEach(*left_, plan_.leftKey, skip_, begin, end, matches_.data() + slot * kPieceRows);
      },
      [&](std::size_t begin, std::size_t end, std::size_t slot) {
        use(begin, end, matches_.data() + slot * kPieceRows);
      });
}

void JoinRun::WriteTo(const RowSink& sink) {
  grouping_->Wait();
  const Rows& left = *left_;
  const std::size_t n = left.size();
  // Where lines are short, the look-ups keep the other threads busy, and
  // text made elsewhere would only cross between caches to be written.
  const std::size_t meanLine = n > 0 ? left.ByteSize() / n + groups_->MeanExtras() : 0;
  if (sink.appendText == nullptr || meanLine < kTextFromLine) {
    return ForEachRow([&sink](std::string_view row, std::string_view extras) { sink.row(row, extras); });
  }
  matches_.resize(std::min(n, kWindowPieces * kTextPieceRows));
  // Each piece in flight has its text, and where its making stopped.
  struct PieceText {
    ByteBuffer text;
    KeyGroups::Stop stop{};
  };
  std::vector<PieceText> pieces(kWindowPieces);
  InPieces(
      options_.parallel.ForRows(n), n, kTextPieceRows, kWindowPieces,
      [&](std::size_t begin, std::size_t end, std::size_t slot) {
        KeyGroups::Match* matches = matches_.data() + slot * kTextPieceRows;
        groups_->FindEach(left, plan_.leftKey, skip_, begin, end, matches);
        PieceText& piece = pieces[slot];
        piece.text.resize(0);
        piece.text.reserve(kPieceText + (kPieceText >> 3));  // a line past the most, without doubling
        std::uint64_t made = 0;
        piece.stop = groups_->ForEachRowWhile(matches, begin, end, {},
                                              [&](std::size_t l, bool repeat, std::string_view extras) {
                                                if (Dropped(left, l, repeat)) return true;
                                                sink.appendText(piece.text, left[l].bytes(), extras);
                                                ++made;
                                                return piece.text.size() < kPieceText;
                                              });
        Count(made);
      },
      [&](std::size_t begin, std::size_t end, std::size_t slot) {
        const PieceText& piece = pieces[slot];
        sink.text(piece.text.view());
        if (piece.stop.row == end) return;
        // A piece of many rows or long ones: the rest row by row.
        const KeyGroups::Match* matches = matches_.data() + slot * kTextPieceRows + (piece.stop.row - begin);
        std::uint64_t made = 0;
        groups_->ForEachRowWhile(matches, piece.stop.row, end, piece.stop.rest,
                                 [&](std::size_t l, bool repeat, std::string_view extras) {
                                   if (Dropped(left, l, repeat)) return true;
                                   sink.row(left[l].bytes(), extras);
                                   ++made;
                                   return true;
                                 });
        Count(made);
      });
}

Relacio JoinWith(const Relacio& left, const Relacio& right, const JoinOptions& options) {
  ColumnNames names(left.columns);
  JoinRun run(left, right, JoinPlan(left.columns, right.columns, names), options);
  return HoldJoin(run);
}

Relacio Relacio::Join(const Relacio& other) const { return JoinWith(*this, other); }
