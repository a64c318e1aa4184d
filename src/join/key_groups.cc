#include "join/key_groups.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/tuning.h"
#include "join/repeats.h"

void ReadKeyOfSeveral(const KeyLayout& layout, KeyBuffer& buffer, std::string_view* key) {
  buffer.bytes.clear();
  for (std::size_t position : layout.positions) EncodeValue(buffer.bytes, buffer.values[position]);
  *key = buffer.bytes;
}

void AddKeys(const Rows& rows, const KeyLayout& layout, const Hasher& hasher, KeyFilter& filter) {
  // In batches, so that the words a batch sets are fetched together.
  KeyBuffer buffer;
  std::string_view key;
  std::uint64_t hashes[kBatch];
  for (std::size_t base = 0; base < rows.size();) {
    std::size_t count = 0;
    for (const std::size_t stop = std::min(rows.size(), base + kBatch); base < stop; ++base) {
      if (!ReadQuickKey(rows[base], layout, hasher, buffer, &key, &hashes[count])) continue;
      filter.Prefetch(hashes[count++]);
    }
    for (std::size_t k = 0; k < count; ++k) filter.Add(hashes[k]);
  }
}

namespace {

using Entry = std::uint32_t;  // offset of a group's entry in its half
constexpr std::uint32_t kNoGroup = 0xFFFFFFFF;

// Right rows hashed as one task, then read in one stretch by each half,
// after which the rows before are read no more: the memory given back at a
// time (about 1.5 MiB of rows of the length of the benchmarks).
constexpr std::size_t kPassedRows = std::size_t{1} << 16;

void CheckOffset(std::size_t offset) {
  if (offset > kMaxOffset) throw std::length_error("a join holds more than 4 GiB of rows");
}

// Keys fall in two halves by the top bit of their hash, so that two threads
// group them at once.
std::uint32_t HalfOf(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 63); }

// A row's size in the group rows: its mark byte and its extras.
std::size_t RowSize(const std::vector<std::string_view>& values, const std::vector<std::size_t>& extras) {
  std::size_t size = 1;
  for (std::size_t x : extras) size += EncodedSize(values[x]);
  return size;
}

// Walks rows `begin` to `end` - 1 in batches, looking each up in `target`:
// read(i, buffer, &key) reads row i's key and says whether it takes part,
// then hash(i, key, &hash) hashes it and says whether it still does, then
// visit(i, buffer, key, hash) looks it up. Rows whose key `filter` (when not
// null) cannot hold take no part. Two batches are in flight: the index slots
// of the next are on their way from memory while the current one is looked
// up, and its entries are fetched just before they are read, so that cache
// misses overlap instead of following one another row by row; the filter's
// words for a batch are fetched together too.
template <class Target, class Read, class Hash, class Visit>
void InBatches(const Target& target, const KeyFilter* filter, const Hasher& hasher, std::size_t begin, std::size_t end,
               Read read, Hash hash, Visit visit) {
  struct Batch {
    std::size_t base = 0, count = 0;
    KeyBuffer buffers[kBatch];
    std::string_view keys[kBatch];
    std::uint64_t hashes[kBatch];
    bool used[kBatch];
  };
  Batch batches[2];
  auto fill = [&](Batch& batch, std::size_t base) {
    batch.base = base;
    batch.count = base < end ? std::min(kBatch, end - base) : 0;
    for (std::size_t i = 0; i < batch.count; ++i) {
      batch.used[i] = read(base + i, batch.buffers[i], &batch.keys[i]);
      if (filter != nullptr && batch.used[i]) {
        batch.hashes[i] = hasher.Quick(batch.keys[i]);
        filter->Prefetch(batch.hashes[i]);
      }
    }
    for (std::size_t i = 0; i < batch.count; ++i) {
      if (!batch.used[i]) continue;
      batch.used[i] =
          (filter == nullptr || filter->MayHold(batch.hashes[i])) && hash(base + i, batch.keys[i], &batch.hashes[i]);
      if (batch.used[i]) target.PrefetchSlot(batch.hashes[i]);
    }
  };
  fill(batches[0], begin);
  for (std::size_t base = begin, k = 0; base < end; base += kBatch, k ^= 1) {
    Batch& current = batches[k];
    fill(batches[k ^ 1], base + kBatch);
    for (std::size_t i = 0; i < current.count; ++i)
      if (current.used[i]) target.PrefetchEntry(current.hashes[i], current.keys[i].size());
    for (std::size_t i = 0; i < current.count; ++i)
      if (current.used[i]) visit(base + i, current.buffers[i], current.keys[i], current.hashes[i]);
  }
}

}  // namespace

// The groups of one half: an entry per group in one buffer (two numbers, the
// key's length, then the key), in the order their groups were met, and an
// index from a key to its entry. Once the index and the entries outgrow the
// caches, a probe past another key's slot reads that key's entry from
// memory: a large index keeps 32 bits of each key's hash beside its entry
// (tags), which spares nearly all of those reads for twice the index's size.
class KeyGroups::Half {
 public:
  // kRows: how many rows the group has. kRowsAt: where the group's rows lie,
  // in steps: while they are counted, how many bytes they take; once every
  // group is placed, where they start; while they are filled in, where the
  // next one goes, so where they end once all are; at last (EndGroups) where
  // they start again.
  enum Field { kRows, kRowsAt };
  static constexpr std::size_t kFields = 2 * sizeof(std::uint32_t);
  // A key's length takes a byte, or kLongKey and four more: most keys are short.
  static constexpr unsigned char kLongKey = 0xFF;
  static constexpr std::size_t kLongestHeader = kFields + 1 + sizeof(std::uint32_t);

  // Keys a half may hold (a half of the right rows) from which its index is tagged.
  static constexpr std::size_t kTagFrom = std::size_t{1} << 16;

  // The index starts with room for half the keys a half may hold (half of
  // `rows`, the right rows expected to be grouped), and grows when they are
  // more: keys repeat in most right sides, and where they do not, one growth
  // costs less than the memory and cache misses of an index twice too large.
  Half(const Rows& right, std::size_t rows, const Hasher& hasher, std::size_t* work)
      : tagged_(rows / 2 + 1 >= kTagFrom),
        index_(tagged_ ? 0 : rows / 4 + 1, hasher, work),
        taggedIndex_(tagged_ ? rows / 4 + 1 : 0, hasher, work) {
    // Room for one entry per row: reserved, so that keys never move, and
    // only the part written is ever touched.
    entries_.BackAhead();
    entries_.reserve(right.ByteSize() + kLongestHeader * right.size());
  }

  // Gives back the room no group took, once every group is met. Giving it
  // back may move the entries: not for an index that has turned to ordering,
  // which holds views of the keys where they lie.
  void Trim() {
    if (!WithIndex([](const auto& index) { return index.ordered(); })) entries_.shrink_to_fit();
  }

  // Calls visit(e) for every entry, in the order their groups were met.
  template <class Visit>
  void ForEachEntry(Visit visit) const {
    for (std::size_t e = 0; e < entries_.size();) {
      visit(static_cast<Entry>(e));
      const std::string_view key = KeyOf{this}(static_cast<Entry>(e));
      e = static_cast<std::size_t>(key.data() + key.size() - entries_.data());
    }
  }

  // The key of an entry.
  std::string_view Key(Entry e) const { return KeyOf{this}(e); }
  // How many groups the half holds.
  std::size_t keys() const { return keys_; }

  std::uint32_t Get(Entry e, Field field) const {
    std::uint32_t value;
    std::memcpy(&value, entries_.data() + e + field * sizeof value, sizeof value);
    return value;
  }
  void Set(Entry e, Field field, std::uint32_t value) {
    std::memcpy(entries_.data() + e + field * sizeof value, &value, sizeof value);
  }

  void PrefetchSlot(std::uint64_t h) const {
    WithIndex([&](const auto& index) { index.PrefetchSlot(h); });
  }
  // Fetches the entry a key of hash h and `length` bytes most likely has:
  // where the key would pass the entry's first cache line, its last line
  // too, which the comparison reads.
  void PrefetchEntry(std::uint64_t h, std::size_t length) const {
    const std::uint32_t e = WithIndex([&](const auto& index) { return index.IdAtSlot(h); });
    if (e == kNoGroup) return;
    const char* first = entries_.data() + e;
    const char* last = first + kFields + length;
    Prefetch(first);
    if ((reinterpret_cast<std::uintptr_t>(first) ^ reinterpret_cast<std::uintptr_t>(last)) >= kCacheLine)
      Prefetch(last);
  }
  void PrefetchEntryAt(Entry e) const { Prefetch(entries_.data() + e); }

  // The entry of the group of `key`, or kNoGroup.
  std::uint32_t Find(std::string_view key, std::uint64_t h) const {
    return WithIndex([&](const auto& index) { return index.Find(h, key, KeyOf{this}); });
  }

  // The entry of the group of `key`, made if new.
  Entry Add(std::string_view key, std::uint64_t h) {
    const std::uint32_t found = Find(key, h);
    if (found != kNoGroup) return found;
    const std::size_t e = entries_.size();
    // An entry is named by its 32-bit offset; the entries stay below 2 GiB.
    if (e >= kNoGroup / 2) throw std::length_error("a join holds more than 2 GiB of keys");
    const auto length = static_cast<std::uint32_t>(key.size());  // a key lies within a join's 4 GiB of rows
    const bool longKey = length >= kLongKey;
    const std::size_t headerSize = kFields + 1 + (longKey ? sizeof length : 0);
    char* header = entries_.Extend(headerSize + key.size());  // never moves: the room is reserved
    std::memset(header, 0, kFields);
    header[kFields] = static_cast<char>(longKey ? kLongKey : length);
    if (longKey) std::memcpy(header + kFields + 1, &length, sizeof length);
    CopyBytes(header + headerSize, key.data(), key.size());
    const std::string_view stored = KeyOf{this}(static_cast<Entry>(e));
    ++keys_;
    if (tagged_)
      taggedIndex_.Insert(h, stored, static_cast<Entry>(e), KeyOf{this});
    else
      index_.Insert(h, stored, static_cast<Entry>(e), KeyOf{this});
    return static_cast<Entry>(e);
  }

  // Where the half's groups' rows start in the groups' rows, and the bytes
  // they take.
  std::uint32_t rowsFrom = 0;
  std::size_t rowBytes = 0;
  // Where the right rows are given back as they are passed: the mark byte
  // and extras of each of the half's rows, in right order, for the fill.
  ByteBuffer extras;

 private:
  // The key of an entry. Called only for entries already written.
  struct KeyOf {
    const Half* half;
    std::string_view operator()(Entry e) const {
      const char* length = half->entries_.data() + e + kFields;
      if (static_cast<unsigned char>(*length) != kLongKey)
        return std::string_view(length + 1, static_cast<unsigned char>(*length));
      std::uint32_t n;
      std::memcpy(&n, length + 1, sizeof n);
      return std::string_view(length + 1 + sizeof n, n);
    }
  };

  template <class Use>
  auto WithIndex(Use use) const -> decltype(use(std::declval<const KeyIndex<false>&>())) {
    return tagged_ ? use(taggedIndex_) : use(index_);
  }

  ByteBuffer entries_;
  std::size_t keys_ = 0;
  bool tagged_;
  KeyIndex<false> index_;       // unless tagged_
  KeyIndex<true> taggedIndex_;  // if tagged_
};

namespace {

// How many of `right`'s rows `filter` may let through, from a sample (all of
// them when they are few).
std::size_t ExpectedRows(const Rows& right, const KeyLayout& key, const Hasher& hasher, const KeyFilter* filter) {
  const std::size_t sample = std::min<std::size_t>(right.size(), 1 << 10);
  if (filter == nullptr || sample == 0) return right.size();
  KeyBuffer buffer;
  std::string_view rowKey;
  std::uint64_t quick;
  std::size_t passed = 0;
  for (std::size_t k = 0; k < sample; ++k)
    if (ReadQuickKey(right[k * right.size() / sample], key, hasher, buffer, &rowKey, &quick) && filter->MayHold(quick))
      ++passed;
  return right.size() * passed / sample;
}

}  // namespace

void PassedRows::Allow(std::function<void(std::size_t)> giveBack) {
  std::lock_guard<std::mutex> lock(mutex_);
  giveBack_ = std::move(giveBack);
  GiveBackLocked();
}

void PassedRows::Passed(int half, std::size_t rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  passed_[half] = rows;
  GiveBackLocked();
}

void PassedRows::GiveBackLocked() {
  const std::size_t both = std::min(passed_[0], passed_[1]);
  if (!giveBack_ || both <= given_) return;
  giveBack_(both);
  given_ = both;
}

KeyGroups::KeyGroups(const Rows& right, const KeyLayout& key, const std::vector<std::size_t>& extras,
                     const Hasher& hasher, const Parallelism& parallel, std::unique_ptr<KeyFilter> filter,
                     std::size_t* work, PassedRows* passed)
    : hasher_(&hasher), work_(work), extraCount_(extras.size()) {
  const std::size_t expected = ExpectedRows(right, key, hasher, filter.get());
  // A filter that would keep out fewer than one row in sixteen costs more
  // look-ups than it spares.
  if (expected * 16 > right.size() * 15) filter.reset();
  halves_.reserve(2);
  halves_.emplace_back(right, expected, hasher, work);
  halves_.emplace_back(right, expected, hasher, work);
  const bool twoThreads = parallel.ForRows(right.size());

  // First each right row is read once, a stretch at a time, on the calling
  // thread and the helpers free, each taking the next stretch: its key is
  // hashed where the filter may hold it, and the row marked for the half its
  // hash falls in. Both halves would otherwise read, split and hash every
  // row.
  static_assert(kPassedRows % 64 == 0, "a stretch's marks are whole words: one thread writes them");
  const std::size_t stretches = (right.size() + kPassedRows - 1) / kPassedRows;
  auto stretchFrom = [&](std::size_t s) { return s * kPassedRows; };
  auto stretchTo = [&](std::size_t s) { return std::min(right.size(), (s + 1) * kPassedRows); };
  // Of each marked row: the low 32 bits of its hash, all that a half's index
  // reads; once the row is added, its group's entry.
  LargeVector<std::uint32_t> noted(right.size());
  // Bit r % 64 of word r / 64: row r falls in the half.
  LargeVector<std::uint64_t> marks[2] = {LargeVector<std::uint64_t>((right.size() + 63) / 64),
                                         LargeVector<std::uint64_t>((right.size() + 63) / 64)};
  struct NoTarget {
    void PrefetchSlot(std::uint64_t) const {}
    void PrefetchEntry(std::uint64_t, std::size_t) const {}
  };
  RunTasks(stretches, twoThreads ? stretches : 1, [&](std::size_t s) {
    InBatches(
        NoTarget{}, filter.get(), hasher, stretchFrom(s), stretchTo(s),
        [&](std::size_t r, KeyBuffer& buffer, std::string_view* rowKey) {
          return ReadKeyAlone(right[r], key, buffer, rowKey);
        },
        [&](std::size_t, std::string_view rowKey, std::uint64_t* h) {
          *h = hasher(rowKey);
          return true;
        },
        [&](std::size_t r, const KeyBuffer&, std::string_view, std::uint64_t h) {
          marks[HalfOf(h)][r / 64] |= std::uint64_t{1} << (r % 64);
          noted[r] = static_cast<std::uint32_t>(h);
        });
  });
  // Every row has been through the filter: its memory serves the groups.
  filter.reset();
  // The rows of stretch s that half `which` holds, in order, into `rows`.
  auto rowsOf = [&](int which, std::size_t s, std::vector<std::size_t>& rows) {
    rows.clear();
    for (std::size_t w = stretchFrom(s) / 64; w * 64 < stretchTo(s); ++w)
      for (std::uint64_t bits = marks[which][w]; bits != 0; bits &= bits - 1)
        rows.push_back(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
  };

  // Then each half adds its rows to its groups in right order, counting each
  // group's rows and their size, a stretch at a time, after which the rows
  // before are read no more where their extras are copied.
  if (passed != nullptr) {
    for (Half& half : halves_) {
      half.extras.BackAhead();
      half.extras.ReserveGuess(right.ByteSize() + right.size());
    }
  }
  std::vector<std::size_t> rowLists[2];  // each half's rows of a stretch
  auto add = [&](int which, std::size_t s) {
    Half& half = halves_[which];
    std::vector<std::size_t>& rows = rowLists[which];
    rowsOf(which, s, rows);
    InBatches(
        half, nullptr, hasher, 0, rows.size(),
        [&](std::size_t k, KeyBuffer& buffer, std::string_view* rowKey) {
          // The rows a half reads lie between the other half's, which the
          // other thread reads meanwhile: their ends and bytes are fetched
          // ahead, the ends first, as the bytes' place is read from them.
          if (k + 4 * kBatch < rows.size()) Prefetch(right.EndOf(rows[k + 4 * kBatch]));
          if (k + 2 * kBatch < rows.size()) Prefetch(right.BytesOf(rows[k + 2 * kBatch]));
          return ReadKey(right[rows[k]], key, buffer, rowKey);
        },
        [&](std::size_t k, std::string_view, std::uint64_t* h) {
          *h = noted[rows[k]];
          return true;
        },
        [&](std::size_t k, const KeyBuffer& buffer, std::string_view rowKey, std::uint64_t h) {
          const Entry e = half.Add(rowKey, h);
          noted[rows[k]] = e;
          half.Set(e, Half::kRows, half.Get(e, Half::kRows) + 1);
          const std::size_t size = RowSize(buffer.values, extras);
          const std::size_t bytes = half.Get(e, Half::kRowsAt) + size;
          CheckOffset(bytes);
          half.Set(e, Half::kRowsAt, static_cast<std::uint32_t>(bytes));
          half.rowBytes += size;
          if (passed == nullptr) return;
          const std::size_t end = half.extras.size();
          half.extras.resize(end + size);
          WriteRow(half.extras.data() + end, buffer.values, extras);
        });
    if (passed != nullptr) passed->Passed(which, stretchTo(s));
  };
  // The second half on a helper, where one is free; else one thread takes
  // both halves a stretch at a time, so that the rows read by the one are
  // still in the caches for the other, and the rows passed go back as soon.
  Background second(twoThreads, [&] {
    for (std::size_t s = 0; s < stretches; ++s) add(1, s);
  });
  if (second.OnHelper()) {
    for (std::size_t s = 0; s < stretches; ++s) add(0, s);
    second.Wait();
  } else {
    for (std::size_t s = 0; s < stretches; ++s) {
      add(0, s);
      add(1, s);
    }
  }

  // Each half places its groups' rows after those of the groups before it,
  // the second half's after the first's, then fills them in right order.
  const std::size_t end = halves_[0].rowBytes + halves_[1].rowBytes;
  CheckOffset(end);
  halves_[0].rowsFrom = 0;
  halves_[1].rowsFrom = static_cast<std::uint32_t>(halves_[0].rowBytes);
  rows_.BackAhead();
  rows_.resize(end);  // left unset: the fill writes every byte
  std::size_t filled[2] = {0, 0};
  RunBoth(twoThreads, [&](int which) {
    Half& half = halves_[which];
    half.Trim();
    std::uint32_t at = half.rowsFrom;
    half.ForEachEntry([&](Entry e) {
      const std::uint32_t start = at;
      at += half.Get(e, Half::kRowsAt);
      half.Set(e, Half::kRowsAt, start);
    });
    std::vector<std::string_view> values;
    std::vector<std::size_t>& rows = rowLists[which];
    const char* copied = half.extras.data();  // the next row's mark byte and extras, where the pass copied them
    for (std::size_t s = 0; s < stretches; ++s) {
      rowsOf(which, s, rows);
      filled[which] += rows.size();
      for (std::size_t k = 0; k < rows.size(); ++k) {
        // The entry, then where its next row goes: a write to memory not
        // read lately, which would wait for its line.
        if (k + 2 * kFetchAhead < rows.size()) half.PrefetchEntryAt(noted[rows[k + 2 * kFetchAhead]]);
        if (k + kFetchAhead < rows.size())
          PrefetchToWrite(rows_.data() + half.Get(noted[rows[k + kFetchAhead]], Half::kRowsAt));
        const Entry e = noted[rows[k]];
        const std::uint32_t start = half.Get(e, Half::kRowsAt);
        char* out = rows_.data() + start;
        if (passed != nullptr) {
          const char* next = RowEnd(copied);
          std::memcpy(out, copied, static_cast<std::size_t>(next - copied));
          out += next - copied;
          copied = next;
        } else {
          right[rows[k]].SplitValues(key.minValues, values);
          out = WriteRow(out, values, extras);
        }
        half.Set(e, Half::kRowsAt, static_cast<std::uint32_t>(out - rows_.data()));
      }
    }
    half.extras = ByteBuffer();
    EndGroups(half);
  });
  rowCount_ = filled[0] + filled[1];
}

bool KeyGroups::MostlyMissed(const Rows& rows, const KeyLayout& key, const LargeVector<bool>& skip, std::size_t begin,
                             std::size_t end) const {
  const std::size_t n = end - begin, sample = std::min<std::size_t>(n, kMissSample);
  KeyBuffer buffer;
  std::string_view rowKey;
  std::size_t asked = 0, missed = 0;
  for (std::size_t k = 0; k < sample; ++k) {
    const std::size_t l = begin + k * n / sample;
    if (skip[l] || !ReadKeyAlone(rows[l], key, buffer, &rowKey)) continue;
    const std::uint64_t h = (*hasher_)(rowKey);
    ++asked;
    if (halves_[HalfOf(h)].Find(rowKey, h) == kNoGroup) ++missed;
  }
  return missed * 2 > asked;
}

KeyGroups::~KeyGroups() = default;

char* KeyGroups::WriteRow(char* out, const std::vector<std::string_view>& values,
                          const std::vector<std::size_t>& extras) {
  char* mark = out++;
  for (std::size_t x : extras) out = EncodeValue(out, values[x]);
  *mark = MarkOf(static_cast<std::size_t>(out - mark - 1));
  return out;
}

bool KeyGroups::Fit(std::uint64_t bytes, std::uint64_t rows, std::uint64_t holdAtMost) {
  // A group's entry is a header and its key, which is no longer than a row;
  // its rows are a mark byte and a row's extras each.
  return rows <= holdAtMost / Half::kLongestHeader && bytes <= holdAtMost - rows * Half::kLongestHeader;
}

void KeyGroups::EndGroups(Half& half) {
  // Where each mark byte of a group lies, and nothing more: a group may hold
  // every right row, and a row's extras are found again from its mark byte.
  std::vector<std::uint32_t> marks;
  std::uint32_t start = half.rowsFrom;
  half.ForEachEntry([&](Entry e) {
    const std::uint32_t end = half.Get(e, Half::kRowsAt);
    half.Set(e, Half::kRowsAt, start);
    const Match group{start, half.Get(e, Half::kRows)};
    start = end;
    if (group.rows < 2) return;
    marks.clear();
    marks.reserve(group.rows);
    WalkGroup(group, [&](const char* mark, std::string_view) {
      marks.push_back(static_cast<std::uint32_t>(mark - rows_.data()));
    });
    auto text = [&](std::size_t k) {
      const char* mark = rows_.data() + marks[k];
      return std::string_view(mark + 1, static_cast<std::size_t>(RowEnd(mark) - mark - 1));
    };
    MarkRepeats(
        marks.size(), [](std::size_t) { return true; }, text, *hasher_,
        [&](std::size_t k) { rows_.data()[marks[k]] |= 1; }, work_);
  });
}

void KeyGroups::FindEach(const Rows& rows, const KeyLayout& key, const LargeVector<bool>& skip, std::size_t begin,
                         std::size_t end, Match* matches) const {
  // Looks a key up in the half its hash falls in.
  struct Halves {
    const std::vector<Half>& halves;
    void PrefetchSlot(std::uint64_t h) const { halves[HalfOf(h)].PrefetchSlot(h); }
    void PrefetchEntry(std::uint64_t h, std::size_t length) const { halves[HalfOf(h)].PrefetchEntry(h, length); }
  };
  std::fill(matches, matches + (end - begin), Match{});  // for the rows that take no part
  // A key's quick hash and a word of a filter of the groups' keys cost less
  // than its hash and a probe of the index, which walks past other keys to
  // an empty slot when the key is not held: worth it where most keys are
  // not, as the first rows looked up tell, and the filter stays in the
  // caches. Made then, once.
  std::call_once(filterChosen_, [&] {
    const std::size_t keys = halves_[0].keys() + halves_[1].keys();
    if (keys == 0 || keys > kFilteredKeys || !MostlyMissed(rows, key, skip, begin, end)) return;
    try {
      held_ = std::make_unique<KeyFilter>(keys);
    } catch (const std::bad_alloc&) {
      return;  // the look-ups only go slower without it
    }
    for (const Half& half : halves_) half.ForEachEntry([&](Entry e) { held_->Add(hasher_->Quick(half.Key(e))); });
  });
  InBatches(
      Halves{halves_}, held_.get(), *hasher_, begin, end,
      [&](std::size_t l, KeyBuffer& buffer, std::string_view* rowKey) {
        return !skip[l] && ReadKeyAlone(rows[l], key, buffer, rowKey);
      },
      [&](std::size_t, std::string_view rowKey, std::uint64_t* h) {
        *h = (*hasher_)(rowKey);
        return true;
      },
      [&](std::size_t l, const KeyBuffer&, std::string_view rowKey, std::uint64_t h) {
        const Half& half = halves_[HalfOf(h)];
        const std::uint32_t e = half.Find(rowKey, h);
        matches[l - begin] = e == kNoGroup ? Match{} : Match{half.Get(e, Half::kRowsAt), half.Get(e, Half::kRows)};
      });
}
