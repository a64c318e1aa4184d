// The right side of a join grouped by key.
#ifndef RELJOIN_KEY_GROUPS_H
#define RELJOIN_KEY_GROUPS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hashing.h"
#include "parallel.h"
#include "row_store.h"

inline constexpr std::uint32_t kNone = kMaxOffset;

inline void CheckRowCount(std::size_t rows) {
  if (rows >= kNone - 1) throw std::length_error("a relation holds more than 2^32 - 2 rows");
}

// Walks `count` zero-terminated values from `p`; returns the end.
inline const char* SkipValues(const char* p, std::size_t count) {
  for (; count > 0; ++p)
    if (*p == '\0') --count;
  return p;
}

inline constexpr std::size_t kBatch = 32;

// Walks rows `begin` to `end` - 1 in batches, looking each up in `groups`:
// prepare(i, values, hash) splits row i and says whether it takes part, then
// visit(i, values, hash) looks it up. Two batches are in flight: the table
// slots of the next are on their way from memory while the current one is
// looked up, and its group entries are fetched just before they are read, so
// that cache misses overlap instead of following one another row by row.
template <class Groups, class Prepare, class Visit>
void InBatches(const Groups& groups, std::size_t begin, std::size_t end, Prepare prepare, Visit visit) {
  struct Batch {
    std::size_t base = 0, count = 0;
    std::vector<std::string_view> values[kBatch];
    std::uint64_t hashes[kBatch];
    bool used[kBatch];
  };
  Batch batches[2];
  auto fill = [&](Batch& batch, std::size_t base) {
    batch.base = base;
    batch.count = base < end ? std::min(kBatch, end - base) : 0;
    for (std::size_t i = 0; i < batch.count; ++i) {
      batch.used[i] = prepare(base + i, batch.values[i], batch.hashes[i]);
      if (batch.used[i]) groups.PrefetchSlot(batch.hashes[i]);
    }
  };
  fill(batches[0], begin);
  for (std::size_t base = begin, k = 0; base < end; base += kBatch, k ^= 1) {
    Batch& current = batches[k];
    fill(batches[k ^ 1], base + kBatch);
    for (std::size_t i = 0; i < current.count; ++i)
      if (current.used[i]) groups.PrefetchEntry(current.hashes[i]);
    for (std::size_t i = 0; i < current.count; ++i)
      if (current.used[i]) visit(base + i, current.values[i], current.hashes[i]);
  }
}

// The right side of a join grouped by key. Each group has an entry in one
// buffer: its row count, where its rows start, their size, and its key values;
// a hash table leads from a key to its entry. A second buffer holds, group
// after group, each group's rows in right order: a mark byte (1 when the row
// repeats an earlier row of its group) and the row's extra values, all
// zero-terminated. A left row so finds its key check and the values it takes
// in two places, instead of chasing right rows through memory.
//
// Keys fall in two halves by one bit of their hash, each with its own table
// and entries, so that two threads group the rows at once.
class KeyGroups {
 public:
  // A left row's group: where its rows start, and how many there are (none
  // when the left row has no group).
  struct Match {
    std::uint32_t start = 0;
    std::uint32_t rows = 0;
  };

  KeyGroups(const Rows& right, std::size_t need, const std::vector<std::size_t>& key,
            const std::vector<std::size_t>& extras)
      : extraCount_(extras.size()), halves_{Half(right, key.size()), Half(right, key.size())} {
    // Each row's group: its entry times two, plus its half.
    std::vector<std::uint32_t> groupOf(right.size(), kNone);
    auto count = [&](std::uint32_t which) {
      Half& half = halves_[which];
      InBatches(
          half, 0, right.size(),
          [&](std::size_t r, std::vector<std::string_view>& values, std::uint64_t& h) {
            Split(right[r], values);
            if (values.size() < need) return false;
            h = HashKey(values, key);
            return HalfOf(h) == which;
          },
          [&](std::size_t r, const std::vector<std::string_view>& values, std::uint64_t h) {
            const Entry e = half.Add(values, key, h);
            groupOf[r] = e * 2 + which;
            half.Set(e, kRows, half.Get(e, kRows) + 1);
            const std::size_t bytes = half.Get(e, kBytes) + RowSize(values, extras);
            if (bytes > kMaxOffset) throw std::length_error("a join holds more than 4 GiB of rows");
            half.Set(e, kBytes, static_cast<std::uint32_t>(bytes));
          });
    };
    InBoth(count, right.size());
    // Place each group's rows after those of the groups before it, and fill
    // them back to front, so that they keep right order and the group's start
    // ends up in place.
    std::size_t end = 0;
    for (Half& half : halves_) {
      for (Entry e : half.order) {
        end += half.Get(e, kBytes);
        if (end > kMaxOffset) throw std::length_error("a join holds more than 4 GiB of rows");
        half.Set(e, kStart, static_cast<std::uint32_t>(end));
      }
    }
    rows_.resize(end);  // left unset: the fill writes every byte
    auto fill = [&](std::uint32_t which) {
      Half& half = halves_[which];
      auto mine = [&](std::size_t r) { return groupOf[r] != kNone && groupOf[r] % 2 == which; };
      std::vector<std::string_view> values;
      for (std::size_t r = right.size(); r-- > 0;) {
        if (r >= kBatch && mine(r - kBatch)) Prefetch(half.entries.data() + groupOf[r - kBatch] / 2);
        if (!mine(r)) continue;
        const Entry e = groupOf[r] / 2;
        Split(right[r], values);
        const std::uint32_t start = half.Get(e, kStart) - static_cast<std::uint32_t>(RowSize(values, extras));
        half.Set(e, kStart, start);
        char* out = rows_.data() + start;
        *out++ = 0;
        for (std::size_t x : extras) {
          std::memcpy(out, values[x].data(), values[x].size());
          out[values[x].size()] = '\0';
          out += values[x].size() + 1;
        }
      }
      MarkRepeats(half);
    };
    InBoth(fill, right.size());
  }

  void PrefetchSlot(std::uint64_t h) const { halves_[HalfOf(h)].PrefetchSlot(h); }
  void PrefetchEntry(std::uint64_t h) const { halves_[HalfOf(h)].PrefetchEntry(h); }
  void PrefetchRows(Match match) const { Prefetch(rows_.data() + match.start); }

  // The group whose key equals `values` at `positions`.
  Match Find(const std::vector<std::string_view>& values, const std::vector<std::size_t>& positions,
             std::uint64_t h) const {
    const Half& half = halves_[HalfOf(h)];
    const std::uint32_t e1 = half.Find(values, positions, h);
    if (e1 == 0) return {};
    return {half.Get(e1 - 1, kStart), half.Get(e1 - 1, kRows)};
  }

  // The size of the group's rows, mark bytes included.
  std::size_t Bytes(Match match) const {
    const char* start = rows_.data() + match.start;
    const char* p = start;
    for (std::uint32_t k = match.rows; k-- > 0;) p = SkipValues(p + 1, extraCount_);
    return static_cast<std::size_t>(p - start);
  }
  // Calls visit(repeat, extra values) for each row of the group, in right order.
  template <class Visit>
  void ForEachRow(Match match, Visit visit) const {
    const char* p = rows_.data() + match.start;
    for (std::uint32_t k = match.rows; k-- > 0;) {
      const char* values = p + 1;
      p = SkipValues(values, extraCount_);
      visit(values[-1] != 0, std::string_view(values, static_cast<std::size_t>(p - values)));
    }
  }

 private:
  using Entry = std::uint32_t;  // offset of a group's entry in its half

  // An entry: three numbers, then the key values.
  enum Field { kRows, kStart, kBytes };
  static constexpr std::size_t kHeader = 3 * sizeof(std::uint32_t);

  static std::uint32_t HalfOf(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 63); }

  // Runs work(0) here and work(1) on another thread, for `rows` rows.
  template <class Work>
  static void InBoth(Work& work, std::size_t rows) {
    std::future<void> other = std::async(OnAnotherThreadIf(rows >= kManyRows), [&] { work(1); });
    work(0);
    other.get();
  }

  // The groups of one half: an open-addressing table of entry + 1 (0 when
  // empty), the entries, and the entries in the order their groups were met.
  // Sized for half the rows, it grows if the keys fall unevenly.
  struct Half {
    Half(const Rows& right, std::size_t keyCount)
        : keyCount(keyCount), slots(TableCapacity(right.size() / 2 + 1), 0) {
      // Room for one entry per row: reserved, never copied by growth, and
      // only the part written is ever touched.
      entries.reserve(right.ByteSize() + kHeader * right.size());
    }

    void PrefetchSlot(std::uint64_t h) const { Prefetch(&slots[h & (slots.size() - 1)]); }
    void PrefetchEntry(std::uint64_t h) const {
      if (const std::uint32_t e1 = slots[h & (slots.size() - 1)]) Prefetch(entries.data() + e1 - 1);
    }

    // The slot of the group whose key equals `values` at `positions`, or the
    // empty slot where it would go.
    std::size_t Probe(const std::vector<std::string_view>& values, const std::vector<std::size_t>& positions,
                      std::uint64_t h) const {
      const std::size_t mask = slots.size() - 1;
      for (std::size_t i = h & mask;; i = (i + 1) & mask)
        if (slots[i] == 0 || SameKey(slots[i] - 1, values, positions)) return i;
    }

    // The entry + 1 of the group whose key equals `values` at `positions`,
    // or 0.
    std::uint32_t Find(const std::vector<std::string_view>& values, const std::vector<std::size_t>& positions,
                       std::uint64_t h) const {
      return slots[Probe(values, positions, h)];
    }

    // The entry of the group whose key equals `values` at `key`, made if new.
    Entry Add(const std::vector<std::string_view>& values, const std::vector<std::size_t>& key, std::uint64_t h) {
      const std::size_t i = Probe(values, key, h);
      if (slots[i] != 0) return slots[i] - 1;
      const std::size_t e = entries.size();
      // A row keeps its group as twice the entry plus the half.
      if (e >= kNone / 2) throw std::length_error("a join holds more than 2 GiB of keys");
      entries.append(kHeader, '\0');
      for (std::size_t k : key) {
        entries.append(values[k]);
        entries.push_back('\0');
      }
      order.push_back(static_cast<Entry>(e));
      slots[i] = static_cast<std::uint32_t>(e + 1);
      if (order.size() * 4 > slots.size() * 3) Grow();
      return static_cast<Entry>(e);
    }

    std::uint32_t Get(Entry e, Field field) const {
      std::uint32_t value;
      std::memcpy(&value, entries.data() + e + field * sizeof value, sizeof value);
      return value;
    }
    void Set(Entry e, Field field, std::uint32_t value) {
      std::memcpy(entries.data() + e + field * sizeof value, &value, sizeof value);
    }

    bool SameKey(Entry e, const std::vector<std::string_view>& values, const std::vector<std::size_t>& positions) const {
      const char* p = entries.data() + e + kHeader;
      for (std::size_t position : positions) {
        // The stored value ends at a zero byte, which `value` cannot hold, so
        // the comparison stops there at the latest.
        const std::string_view value = values[position];
        std::size_t i = 0;
        while (i < value.size() && p[i] == value[i]) ++i;
        if (i < value.size() || p[i] != '\0') return false;
        p += i + 1;
      }
      return true;
    }

    // Doubles the table, hashing each stored key as HashKey hashed it.
    void Grow() {
      slots.assign(slots.size() * 2, 0);
      const std::size_t mask = slots.size() - 1;
      for (Entry e : order) {
        std::uint64_t h = 0;
        const char* p = entries.data() + e + kHeader;
        for (std::size_t k = 0; k < keyCount; ++k) {
          const std::string_view value(p);
          h = HashValue(value, h);
          p += value.size() + 1;
        }
        std::size_t i = Mix(h) & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = e + 1;
      }
    }

    std::size_t keyCount;
    std::vector<std::uint32_t> slots;
    std::string entries;
    std::vector<Entry> order;
  };

  // A row's size in the rows buffer: its mark byte and extra values.
  static std::size_t RowSize(const std::vector<std::string_view>& values, const std::vector<std::size_t>& extras) {
    std::size_t size = 1;
    for (std::size_t x : extras) size += values[x].size() + 1;
    return size;
  }

  // Rows of one group agree on the key, so two with equal extra values are
  // equal rows: such a row repeats every result row of the earlier one.
  // Small groups are compared pairwise, larger ones through a hash set.
  void MarkRepeats(const Half& half) {
    constexpr std::uint32_t kSmall = 16;
    std::vector<std::pair<char*, std::string_view>> group;
    for (Entry e : half.order) {
      if (half.Get(e, kRows) < 2) continue;
      group.clear();
      char* p = rows_.data() + half.Get(e, kStart);
      for (std::uint32_t k = half.Get(e, kRows); k-- > 0;) {
        char* values = p + 1;
        p = const_cast<char*>(SkipValues(values, extraCount_));
        group.emplace_back(values - 1, std::string_view(values, static_cast<std::size_t>(p - values)));
      }
      if (group.size() <= kSmall) {
        for (std::size_t i = 1; i < group.size(); ++i)
          for (std::size_t j = 0; j < i && *group[i].first == 0; ++j)
            if (group[j].second == group[i].second) *group[i].first = 1;
        continue;
      }
      RowTable seen(group.size());
      for (std::size_t i = 0; i < group.size(); ++i) {
        const std::uint64_t h = Mix(HashValue(group[i].second, 0));
        RowTable::Slot& slot = seen.Probe(h, [&](std::size_t j) { return group[j].second == group[i].second; });
        if (slot.row1 == 0)
          seen.Claim(slot, i, h);
        else
          *group[i].first = 1;
      }
    }
  }

  std::size_t extraCount_;
  Half halves_[2];
  ByteBuffer rows_;
};

#endif  // RELJOIN_KEY_GROUPS_H
