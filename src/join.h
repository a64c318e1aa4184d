// A join of two relations, prepared, then visited row by row.
#ifndef RELJOIN_JOIN_H
#define RELJOIN_JOIN_H

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "key_groups.h"
#include "printer.h"
#include "relacio.h"

// A join of two relations, prepared: the result's columns and each left row's
// group of right rows. Its rows are then visited in order, to be stored
// (Join) or written (PrintJoin).
class JoinRun {
 public:
  // Starts grouping the right side on another thread (when it is large), and
  // finds meanwhile the left rows that repeat. The two never write what the
  // other reads.
  JoinRun(const Relacio& left, const Relacio& right) : left_(left) {
    columns_ = left.columns;
    // Right columns whose name the left side has are compared with the left's
    // first column of that name; the others are appended to the result.
    std::vector<std::size_t> rightKey, extras;
    for (std::size_t i = 0; i < right.columns.size(); ++i) {
      const int p = left.GetColumnIndex(right.columns[i].name);
      if (p != -1) {
        rightKey.push_back(i);
        leftKey_.push_back(static_cast<std::size_t>(p));
      } else {
        columns_.push_back(right.columns[i]);
        extras.push_back(i);
      }
    }
    CheckRowCount(left.rows.size());
    CheckRowCount(right.rows.size());
    // A matching pair reads every position of the right row and the key
    // positions of the left row; a row too short for that never matches.
    leftNeed_ = leftKey_.empty() ? 0 : *std::max_element(leftKey_.begin(), leftKey_.end()) + 1;

    grouped_ = std::async(OnAnotherThreadIf(right.rows.size() >= kManyRows), [this, &right, rightKey, extras] {
      groups_.emplace(right.rows, right.columns.size(), rightKey, extras);
    });
    repeated_ = RepeatedLeftRows();
    match_.assign(left.rows.size(), {});
  }
  JoinRun(const JoinRun&) = delete;
  JoinRun& operator=(const JoinRun&) = delete;

  // Waits for the groups: call once, before LookUp.
  void Wait() { grouped_.get(); }

  std::size_t LeftRows() const { return match_.size(); }

  // Finds the groups of left rows `begin` to `end` - 1. Threads may look up
  // separate ranges at once.
  void LookUp(std::size_t begin, std::size_t end) {
    InBatches(
        *groups_, begin, end,
        [&](std::size_t l, std::vector<std::string_view>& values, std::uint64_t& h) {
          if (repeated_[l]) return false;
          Split(left_.rows[l], values);
          if (values.size() < leftNeed_) return false;
          h = HashKey(values, leftKey_);
          return true;
        },
        [&](std::size_t l, const std::vector<std::string_view>& values, std::uint64_t h) {
          match_[l] = groups_->Find(values, leftKey_, h);
        });
  }

  const std::vector<COLUMN>& columns() const { return columns_; }

  // At least the number of rows and of bytes of the result.
  std::pair<std::size_t, std::size_t> Size() const {
    std::size_t rows = 0, bytes = 0;
    for (std::size_t l = 0; l < match_.size(); ++l) {
      if (l + kBatch < match_.size()) groups_->PrefetchRows(match_[l + kBatch]);
      rows += match_[l].rows;
      bytes += match_[l].rows * left_.rows[l].bytes().size() + groups_->Bytes(match_[l]);
    }
    return {rows, bytes};
  }

  // Calls emit(left row's bytes, extra values' bytes) for every result row
  // made from left rows `begin` to `end` - 1, in order. A row made from a
  // full-length left row is left out when it repeats an earlier row of its
  // group; any other row is never tested.
  template <class Emit>
  void ForEachRow(std::size_t begin, std::size_t end, Emit emit) const {
    for (std::size_t l = begin; l < end; ++l) {
      if (l + kBatch < end) groups_->PrefetchRows(match_[l + kBatch]);
      if (match_[l].rows == 0) continue;
      const RowView row = left_.rows[l];
      const bool full = row.size() == left_.columns.size();
      groups_->ForEachRow(match_[l], [&](bool repeat, std::string_view extra) {
        if (!(full && repeat)) emit(row.bytes(), extra);
      });
    }
  }

 private:
  // A left row holding one value per column that repeats an earlier one would
  // only repeat that row's result rows (equal rows match alike): it is left
  // out. Rows are told apart by hash first, in two bit sets small enough to
  // stay in the cache (seen once, seen twice); only rows whose hash was seen
  // twice are compared, through a hash set. The hashes are made first, so
  // that the bits each row needs can be fetched ahead of it.
  std::vector<bool> RepeatedLeftRows() const {
    const Rows& rows = left_.rows;
    // 32 bits of each full row's hash; 0 for the other rows.
    std::vector<std::uint32_t> hashes(rows.size());
    for (std::size_t l = 0; l < rows.size(); ++l)
      if (rows[l].size() == left_.columns.size())
        hashes[l] = std::max<std::uint32_t>(static_cast<std::uint32_t>(Mix(HashValue(rows[l].bytes(), 0))), 1);

    std::size_t buckets = 64;
    while (buckets < 8 * rows.size() && buckets < (std::size_t{1} << 32)) buckets *= 2;
    std::vector<std::uint64_t> once(buckets / 64), twice(buckets / 64);
    auto word = [&](std::size_t l) { return (hashes[l] & (buckets - 1)) / 64; };
    auto bit = [&](std::size_t l) { return std::uint64_t{1} << (hashes[l] % 64); };
    std::size_t candidates = 0;  // rows whose hash was seen twice or more
    for (std::size_t l = 0; l < rows.size(); ++l) {
      if (l + kBatch < rows.size()) Prefetch(&once[word(l + kBatch)]), Prefetch(&twice[word(l + kBatch)]);
      if (hashes[l] == 0) continue;
      if (!(once[word(l)] & bit(l))) {
        once[word(l)] |= bit(l);
      } else {
        candidates += twice[word(l)] & bit(l) ? 1 : 2;
        twice[word(l)] |= bit(l);
      }
    }
    std::vector<bool> repeated(rows.size());
    RowTable seen(candidates);
    for (std::size_t l = 0; l < rows.size(); ++l) {
      if (l + kBatch < rows.size()) Prefetch(&twice[word(l + kBatch)]);
      if (hashes[l] == 0 || !(twice[word(l)] & bit(l))) continue;
      RowTable::Slot& slot =
          seen.Probe(hashes[l], [&](std::size_t earlier) { return rows[earlier].bytes() == rows[l].bytes(); });
      if (slot.row1 == 0)
        seen.Claim(slot, l, hashes[l]);
      else
        repeated[l] = true;
    }
    return repeated;
  }

  const Relacio& left_;
  std::vector<COLUMN> columns_;
  std::vector<std::size_t> leftKey_;
  std::size_t leftNeed_;
  std::vector<bool> repeated_;
  std::optional<KeyGroups> groups_;
  std::vector<KeyGroups::Match> match_;
  std::future<void> grouped_;  // last: destroyed first, waiting for the thread that writes groups_
};

// Looks up the left rows of `run` in pieces on two threads (when there are
// many), and calls use(begin, end) on this thread for each piece, in order,
// once it is looked up. The other thread only looks up pieces; this one looks
// up the next free piece itself whenever the piece it is to use next is not
// ready, so that neither waits while there is work.
template <class Use>
void InPieces(JoinRun& run, Use use) {
  run.Wait();
  constexpr std::size_t kPiece = 1 << 13;
  const std::size_t n = run.LeftRows(), pieces = (n + kPiece - 1) / kPiece;
  auto begin = [&](std::size_t p) { return p * kPiece; };
  auto end = [&](std::size_t p) { return std::min(n, (p + 1) * kPiece); };
  std::atomic<std::size_t> next{0};
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[pieces]{});
  auto lookUpNext = [&] {
    const std::size_t p = next.fetch_add(1);
    if (p >= pieces) return false;
    try {
      run.LookUp(begin(p), end(p));
    } catch (...) {
      done[p].store(true);  // never waited for; the failure is rethrown below
      throw;
    }
    done[p].store(true, std::memory_order_release);
    return true;
  };
  std::future<void> helper = std::async(OnAnotherThreadIf(n >= kManyRows), [&] {
    while (lookUpNext()) {
    }
  });
  for (std::size_t p = 0; p < pieces; ++p) {
    while (!done[p].load(std::memory_order_acquire))
      if (!lookUpNext()) std::this_thread::yield();
    use(begin(p), end(p));
  }
  helper.get();
}

void PrintJoin(OutBuffer& o, JoinRun& run);

#endif  // RELJOIN_JOIN_H
