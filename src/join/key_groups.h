// The right side of a join grouped by key, and the keys of rows.
#ifndef RELJOIN_KEY_GROUPS_H
#define RELJOIN_KEY_GROUPS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/hashing.h"
#include "base/parallel.h"
#include "base/tuning.h"
#include "join/key_filter.h"
#include "row_store.h"

/// Which values of a row make its key, and how many values the row must hold
/// to take part in the join: a row too short to give every value the join
/// reads from it never matches. Intentionally copyable.
struct KeyLayout {
  std::vector<std::size_t> positions;
  std::size_t minValues = 0;
};

/// Room for reading one row's key. Reused from row to row.
struct KeyBuffer {
  std::vector<std::string_view> values;  // the row's first `minValues` values
  std::string bytes;                     // a key of several values
};

/// The key of several values, from buffer.values, into buffer.bytes.
void ReadKeyOfSeveral(const KeyLayout& layout, KeyBuffer& buffer, std::string_view* key);

/// The key of `row` in the row encoding (its values at layout.positions, each
/// followed by a zero byte), valid until `buffer` is used again; false when
/// the row holds fewer than layout.minValues values. buffer.values holds the row's
/// first layout.minValues values afterwards. Inline: every pass of the join
/// reads a key a row.
inline bool ReadKey(RowView row, const KeyLayout& layout, KeyBuffer& buffer, std::string_view* key) {
  row.SplitValues(layout.minValues, buffer.values);
  if (buffer.values.size() < layout.minValues) return false;
  if (layout.positions.size() == 1)
    *key = EncodedInPlace(buffer.values[layout.positions[0]]);
  else
    ReadKeyOfSeveral(layout, buffer, key);
  return true;
}

/// ReadKey for a caller that reads the key alone: buffer.values is left
/// unspecified. A key of one value is read without splitting the row.
inline bool ReadKeyAlone(RowView row, const KeyLayout& layout, KeyBuffer& buffer, std::string_view* key) {
  if (layout.positions.size() != 1) return ReadKey(row, layout, buffer, key);
  std::string_view value;
  if (!row.ValueAt(layout.positions[0], layout.minValues, &value)) return false;
  *key = EncodedInPlace(value);
  return true;
}

/// ReadKey, and the key's quick hash, which a KeyFilter takes: the first step
/// of every pass that fills or asks a filter.
inline bool ReadQuickKey(RowView row, const KeyLayout& layout, const Hasher& hasher, KeyBuffer& buffer,
                         std::string_view* key, std::uint64_t* quick) {
  if (!ReadKeyAlone(row, layout, buffer, key)) return false;
  *quick = hasher.Quick(*key);
  return true;
}

/// Adds the key of every row of `rows` that has one to `filter`.
void AddKeys(const Rows& rows, const KeyLayout& layout, const Hasher& hasher, KeyFilter& filter);

/// How far a grouping has read its right rows, for their owner to give the
/// rows behind back as it goes: the grouping reads each right row once to
/// hash its key, then once more, in order, in the half its key falls in, and
/// nothing reads them afterwards (that second reading copies what the
/// groups need). Nothing is given back
/// until Allow; from then on, giveBack(n) is called whenever both halves are
/// past rows [0, n), on the thread that moved them, one call at a time. Not
/// copyable: the grouping's threads share it.
class PassedRows {
 public:
  /// From now on, the rows passed go to `giveBack`: those passed already at
  /// once, on this thread.
  void Allow(std::function<void(std::size_t)> giveBack);
  /// Half `half` has read rows [0, rows) for good.
  void Passed(int half, std::size_t rows);

 private:
  void GiveBackLocked();

  std::mutex mutex_;
  std::function<void(std::size_t)> giveBack_;
  std::size_t passed_[2] = {0, 0};
  std::size_t given_ = 0;
};

/// The rows of the right side of a join, grouped by key. Each group keeps its
/// key and, in right order, the values its rows add to the result (their
/// extras), so that a left row finds both in two places instead of chasing
/// right rows through memory. Within a group, a row whose extras repeat an
/// earlier row's is marked (see repeats.h). Not copyable: it is large.
class KeyGroups {
 public:
  /// A left row's group: where its rows start and how many there are (none
  /// when the left row has no group).
  struct Match {
    std::uint32_t start = 0;
    std::uint32_t rows = 0;
  };

  /// Groups the rows of `right` that hold at least key.minValues values and
  /// whose key `filter`, when not null, may hold: a row passed over is one
  /// that no look-up would find. The filter is dropped as soon as every row
  /// has been through it, so that its memory serves the groups' rows. A row's
  /// extras are its values at `extras`. May run its two halves on a helper
  /// thread (base/parallel.h). Throws std::length_error past 4 GiB of keys or
  /// rows. `work`, when not null, counts the comparisons and probe steps of
  /// the grouping and of every later FindEach (REQUIRES: then one thread
  /// only). `passed`, when not null, hears how far the rows are read: the
  /// halves then copy each grouped row's extras, so that `right` may
  /// be given back behind it (at the cost of that copy while it lasts).
  KeyGroups(const Rows& right, const KeyLayout& key, const std::vector<std::size_t>& extras, const Hasher& hasher,
            const Parallelism& parallel, std::unique_ptr<KeyFilter> filter = nullptr, std::size_t* work = nullptr,
            PassedRows* passed = nullptr);
  KeyGroups(const KeyGroups&) = delete;
  KeyGroups& operator=(const KeyGroups&) = delete;
  ~KeyGroups();

  /// Whether the groups of a right side of `bytes` (in the row encoding) and
  /// `rows` stay within the 32-bit offsets that place them, when given
  /// kStoreHoldsAtMost: their keys' entries and their rows take at most
  /// `holdAtMost` bytes even where every row has a key of its own, the whole
  /// row, and the keys fall about evenly in the two halves (as a hash keyed
  /// at random spreads them). Where they may not, the rows are grouped a
  /// part at a time instead.
  static bool Fit(std::uint64_t bytes, std::uint64_t rows, std::uint64_t holdAtMost);

  /// Sets matches[i - begin] to the group of row i of `rows`, keyed by `key`,
  /// for i in [begin, end) unless skip[i]: no group when the row is too short
  /// or has none. Several threads may look up separate ranges at once.
  void FindEach(const Rows& rows, const KeyLayout& key, const LargeVector<bool>& skip, std::size_t begin,
                std::size_t end, Match* matches) const;

  /// The mean length of the extras of a grouped row, in the row encoding.
  std::size_t MeanExtras() const { return rowCount_ > 0 ? (rows_.size() - rowCount_) / rowCount_ : 0; }
  /// Where a walk of the rows of groups stopped: at left row `row`, whose
  /// group's rows `rest` were not visited (all of them, or none).
  struct Stop {
    std::size_t row;
    Match rest;
  };
  /// As ForEachRow, until visit returns false: returns where it stopped, at
  /// `end` when every row was visited. `from`, when it holds rows, takes the
  /// place of the group of row `begin`: the rest of a walk that stopped.
  template <class Visit>
  Stop ForEachRowWhile(const Match* matches, std::size_t begin, std::size_t end, Match from, Visit visit) const {
    const std::size_t n = end - begin;
    for (std::size_t k = 0; k < n; ++k) {
      if (k + kFetchAhead < n) Prefetch(rows_.data() + matches[k + kFetchAhead].start);
      const Match group = k == 0 && from.rows > 0 ? from : matches[k];
      const char* p = rows_.data() + group.start;
      for (std::uint32_t left = group.rows; left-- > 0;) {
        const char* mark = p;
        p = RowEnd(mark);
        if (!visit(begin + k, (*mark & 1) != 0, std::string_view(mark + 1, static_cast<std::size_t>(p - mark - 1))))
          return left > 0 ? Stop{begin + k, Match{static_cast<std::uint32_t>(p - rows_.data()), left}}
                          : Stop{begin + k + 1, Match{}};
      }
    }
    return Stop{end, Match{}};
  }
  /// Calls visit(i, repeat, extras) for i in [begin, end) and each row of
  /// matches[i - begin], in right order: `extras` is the row's extras in the
  /// row encoding, `repeat` whether an earlier row of the group has the same.
  template <class Visit>
  void ForEachRow(const Match* matches, std::size_t begin, std::size_t end, Visit visit) const {
    ForEachRowWhile(matches, begin, end, Match{}, [&](std::size_t i, bool repeat, std::string_view extras) {
      visit(i, repeat, extras);
      return true;
    });
  }

 private:
  class Half;

  // A group row's mark byte: its low bit says whether the row repeats an
  // earlier row of its group; the bits above, the length of its extras,
  // unless that is kLongExtras or more, when the extras are walked instead.
  static constexpr std::size_t kLongExtras = 127;
  static char MarkOf(std::size_t extrasLength) {
    return static_cast<char>((extrasLength < kLongExtras ? extrasLength : kLongExtras) << 1);
  }

  // Writes a row as the group rows hold it at `out` (its size in the groups'
  // rows): its mark byte, not a repeat yet, and its extras. Returns the byte
  // after.
  static char* WriteRow(char* out, const std::vector<std::string_view>& values, const std::vector<std::size_t>& extras);

  // The end of the group row whose mark byte is at `mark`.
  const char* RowEnd(const char* mark) const {
    const std::size_t length = static_cast<unsigned char>(*mark) >> 1;
    return length < kLongExtras ? mark + 1 + length : SkipValues(mark + 1, extraCount_);
  }

  // Calls visit(mark byte, extras) for each row of a group, in right order.
  template <class Visit>
  void WalkGroup(Match group, Visit visit) const {
    const char* p = rows_.data() + group.start;
    for (std::uint32_t k = group.rows; k-- > 0;) {
      const char* mark = p;
      p = RowEnd(mark);
      visit(mark, std::string_view(mark + 1, static_cast<std::size_t>(p - mark - 1)));
    }
  }

  // Whether most of a sample of rows [begin, end) of `rows` have no group.
  bool MostlyMissed(const Rows& rows, const KeyLayout& key, const LargeVector<bool>& skip, std::size_t begin,
                    std::size_t end) const;

  // Sets each group of `half` to start where its rows do, the groups'
  // rows filled in; then marks the rows that repeat the extras of an earlier
  // row of their group.
  void EndGroups(Half& half);

  const Hasher* hasher_;
  std::size_t* work_;
  std::size_t extraCount_;
  std::vector<Half> halves_;
  // Group after group, each group's rows in right order: a mark byte
  // (MarkOf, and 1 when the row repeats an earlier row of its group) and the
  // row's extras.
  ByteBuffer rows_;
  std::size_t rowCount_ = 0;  // the rows in rows_
  // The keys' quick hashes, where they are few and most look-ups miss: made
  // by the first FindEach, before any look-up reads it.
  mutable std::unique_ptr<KeyFilter> held_;
  mutable std::once_flag filterChosen_;
};

#endif  // RELJOIN_KEY_GROUPS_H
