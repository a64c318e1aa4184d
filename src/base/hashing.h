// Hashing texts, and an index that finds stored texts by their hash at a
// bounded cost whatever the texts.
//
// Every hashed thing in the join is one text in the row encoding (values each
// followed by a zero byte): a row, the values a row adds to the result, or a
// key, which is the key values of a row in key order. Stored keys use the same
// encoding, so a key hashes alike wherever it is held.
//
// The input comes from other people, who may choose keys that collide. Two
// defences: the hash is keyed with a secret drawn for each run (SipHash, for
// which no collisions independent of the key are known), and an index never
// probes far: when a text would lie too far from its home slot, the index
// orders its texts instead, so that even a hash that gives every text the
// same value costs O(log n) comparisons per lookup.
#ifndef RELJOIN_HASHING_H
#define RELJOIN_HASHING_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/memory.h"

/// The `Word` whose bytes lie at `p`, the first byte the lowest on every
/// machine: SipHash is defined so, and a text's last partial word is read by
/// shifting a whole one.
template <class Word>
Word LoadWord(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) {
    Word little = 0;
    for (std::size_t i = 0; i < sizeof w; ++i) little = static_cast<Word>(little << 8 | (w >> (8 * i) & 0xFF));
    w = little;
  }
  return w;
}

/// Whether `a` and `b` are the same text. Keys and the values a group's rows
/// add are mostly short, and a call of memcmp costs more than comparing them
/// a word or two at a time. Reads no byte outside either text.
inline bool SameText(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char *p = a.data(), *q = b.data();
  // Equal or not whatever the byte order, so the words are read as they lie.
  auto differ = [](const char* x, const char* y, auto word) {
    std::memcpy(&word, x, sizeof word);
    decltype(word) other;
    std::memcpy(&other, y, sizeof other);
    return word ^ other;
  };
  if (n < 4) return n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1]);
  if (n < 8) return (differ(p, q, std::uint32_t{}) | differ(p + n - 4, q + n - 4, std::uint32_t{})) == 0;
  if (n > 32) return std::memcmp(p, q, n) == 0;
  std::uint64_t diff = differ(p + n - 8, q + n - 8, std::uint64_t{});  // the last eight, which may overlap
  for (std::size_t i = 0; i + 8 < n; i += 8) diff |= differ(p + i, q + i, std::uint64_t{});
  return diff == 0;
}

/// SipHash-c-d of `text` under the key (k0, k1), for c-d of 1-3 (the join's)
/// and 2-4 (the reference's).
template <int kCompressionRounds, int kFinalRounds>
std::uint64_t SipHash(std::uint64_t k0, std::uint64_t k1, std::string_view text);

/// The hash of every table in the join: SipHash-1-3 under a 128-bit key.
/// Intentionally copyable.
class Hasher {
 public:
  Hasher(std::uint64_t k0, std::uint64_t k1) : k0_(k0), k1_(k1) {}
  /// For tests: every text hashes to 0.
  static Hasher Colliding() {
    Hasher hasher(0, 0);
    hasher.colliding_ = true;
    return hasher;
  }

  std::uint64_t operator()(std::string_view text) const;

  /// Another hash under the same secret, one for each `depth`: a part of
  /// texts that one hash put together is spread again by the next.
  Hasher Derived(unsigned depth) const {
    Hasher derived(k0_ ^ (0x9E3779B97F4A7C15ULL * (depth + 1)), k1_ + depth + 1);
    derived.colliding_ = colliding_;
    return derived;
  }

  /// A hash several times faster, for filters: keyed by the same secret, but
  /// not made to withstand chosen collisions, which can only make a filter
  /// let more through.
  std::uint64_t Quick(std::string_view text) const {
    if (colliding_) return 0;
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15;
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t h = k0_ ^ n * kMul;
    auto mix = [&](std::uint64_t w) {
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    };
    if (n >= 8) {
      for (std::size_t i = 0; i + 8 < n; i += 8) mix(LoadWord<std::uint64_t>(p + i));
      mix(LoadWord<std::uint64_t>(p + n - 8));  // the last eight, which may overlap the word before
    } else if (n >= 4) {
      mix(std::uint64_t{LoadWord<std::uint32_t>(p)} << 32 | LoadWord<std::uint32_t>(p + n - 4));
    } else if (n > 0) {
      mix(std::uint64_t{static_cast<unsigned char>(p[0])} << 16 |
          std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 | static_cast<unsigned char>(p[n - 1]));
    }
    h ^= k1_;
    h = (h ^ h >> 33) * 0xFF51AFD7ED558CCD;
    h = (h ^ h >> 33) * 0xC4CEB9FE1A85EC53;
    return h ^ h >> 33;
  }

 private:
  std::uint64_t k0_, k1_;
  bool colliding_ = false;
};

/// Fetches the cache line at `address` ahead of a write to it.
inline void PrefetchToWrite(void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address, 1);
  asm volatile("" : : "r"(address));  // kept, as in Prefetch below
#else
  (void)address;
#endif
}

/// Fetches the cache line at `address` ahead of its use.
inline void Prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
  // GCC counts a prefetch as no effect at all: a function that only
  // prefetches is found to do nothing, and calls to it are dropped whole
  // (the look-ups of the join ran without one). The empty statement that
  // takes the address is an effect it keeps, at no cost.
  asm volatile("" : : "r"(address));
#else
  (void)address;
#endif
}

/// Slots for an open-addressing table of `expected` texts: a power of two, so
/// that a hash masks to a slot, and at most three quarters full.
std::size_t TableCapacity(std::size_t expected);

/// Ids of stored texts (below 2^32 - 1), found by hash: open addressing with
/// linear probing. The owner stores the texts; every call that compares is
/// given keyOf(id), the stored text of an id. A stored text must stay where
/// it is while the index lives. With `kTagged`, a slot also keeps 32 bits of
/// its text's hash, so that probing past other texts seldom reads them: worth
/// it where texts are far from the slots.
///
/// No text lies more than kMaxProbe slots past its home: one that would is
/// not placed; the index moves every text into an ordered set instead (by
/// hash, then bytes) and stays so. With a good hash that never happens; with
/// a bad one, a lookup still costs O(log n) comparisons.
///
/// Insert is for one thread; Find may run on several at once, unless the
/// index counts its work.
template <bool kTagged>
class KeyIndex {
 public:
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFF;
  static constexpr std::size_t kMaxProbe = 1024;

  /// `work`, when not null, counts every slot probed and every comparison.
  KeyIndex(std::size_t expected, const Hasher& hasher, std::size_t* work = nullptr)
      : hasher_(&hasher), work_(work), slots_(TableCapacity(expected)), mask_(slots_.size() - 1) {}

  /// The id whose text equals `text` (of hash h), or kAbsent.
  template <class KeyOf>
  std::uint32_t Find(std::uint64_t h, std::string_view text, KeyOf keyOf) const {
    if (ordered_) {
      const auto found = ordered_->find(Item{static_cast<std::uint32_t>(h), 0, text});
      return found == ordered_->end() ? kAbsent : found->id;
    }
    const std::size_t i = Probe(h, text, keyOf);
    return i == kFar ? kAbsent : slots_[i].Id();
  }

  /// The id whose text equals `text` (of hash h); when there is none, stores
  /// `id` for it and returns kAbsent. REQUIRES: `text` is keyOf(id), where
  /// it stays.
  template <class KeyOf>
  std::uint32_t Insert(std::uint64_t h, std::string_view text, std::uint32_t id, KeyOf keyOf) {
    if (!ordered_) {
      if ((count_ + 1) * 4 > slots_.size() * 3) Grow(keyOf);
      const std::size_t i = ordered_ ? kFar : Probe(h, text, keyOf);
      if (i != kFar) {
        Slot& slot = slots_[i];
        if (!slot.Empty()) return slot.Id();
        slot.Set(id, h);
        ++count_;
        return kAbsent;
      }
      if (!ordered_) Order(keyOf);
    }
    const auto [item, placed] = ordered_->insert(Item{static_cast<std::uint32_t>(h), id, text});
    return placed ? kAbsent : item->id;
  }

  /// Fetches the slot where a text of hash h begins its probe.
  void PrefetchSlot(std::uint64_t h) const {
    if (!ordered_) Prefetch(&slots_[Home(h)]);
  }
  /// The id that a text of hash h most likely has, or kAbsent: the owner may
  /// fetch its text ahead. With tags, the first slot of the probe whose tag
  /// is h's, among the few that the slot fetched brought with it: in an
  /// index two thirds full, one text in four or five lies past its home.
  std::uint32_t IdAtSlot(std::uint64_t h) const {
    if (ordered_) return kAbsent;
    std::size_t i = Home(h);
    if constexpr (kTagged) {
      for (std::size_t step = 0; step < kGuessedSlots; ++step, i = (i + 1) & mask_) {
        const Slot& slot = slots_[i];
        if (slot.Empty()) return kAbsent;
        if (slot.MayHold(h)) return slot.Id();
      }
      return kAbsent;
    }
    return slots_[i].Empty() ? kAbsent : slots_[i].Id();
  }
  /// Whether the index has given up hashing for ordering.
  bool ordered() const { return ordered_ != nullptr; }

 private:
  static constexpr std::size_t kFar = ~std::size_t{0};
  static constexpr std::size_t kGuessedSlots = 4;

  // id + 1, 0 when empty; with kTagged, 32 bits of the hash beside it.
  struct Untagged {
    std::uint32_t id1 = 0;
    bool Empty() const { return id1 == 0; }
    std::uint32_t Id() const { return id1 - 1; }
    bool MayHold(std::uint64_t) const { return true; }
    void Set(std::uint32_t id, std::uint64_t) { id1 = id + 1; }
  };
  struct Tagged {
    std::uint32_t id1 = 0, tag = 0;
    bool Empty() const { return id1 == 0; }
    std::uint32_t Id() const { return id1 - 1; }
    bool MayHold(std::uint64_t h) const { return tag == static_cast<std::uint32_t>(h); }
    void Set(std::uint32_t id, std::uint64_t h) { id1 = id + 1, tag = static_cast<std::uint32_t>(h); }
  };
  using Slot = std::conditional_t<kTagged, Tagged, Untagged>;

  // A text in the ordered set, placed by the low 32 bits of its hash (all
  // that a tag keeps), then by its bytes.
  struct Item {
    std::uint32_t hash;
    std::uint32_t id;
    std::string_view text;
  };
  struct ItemLess {
    std::size_t* work;
    bool operator()(const Item& a, const Item& b) const {
      if (work) ++*work;
      return a.hash != b.hash ? a.hash < b.hash : a.text < b.text;
    }
  };

  // Only the low 32 bits of a hash place a text, so that a tag is all of it.
  std::size_t Home(std::uint64_t h) const { return static_cast<std::uint32_t>(h) & mask_; }

  // The slot holding the id of `text`, or the empty slot where it would go;
  // kFar when neither lies within kMaxProbe slots of its home.
  template <class KeyOf>
  std::size_t Probe(std::uint64_t h, std::string_view text, KeyOf& keyOf) const {
    std::size_t i = Home(h);
    for (std::size_t step = 0; step <= kMaxProbe; ++step, i = (i + 1) & mask_) {
      if (work_) ++*work_;
      const Slot& slot = slots_[i];
      if (slot.Empty() || (slot.MayHold(h) && SameText(keyOf(slot.Id()), text))) return i;
    }
    return kFar;
  }

  // The hash that placed the id in `slot`.
  template <class KeyOf>
  std::uint64_t HashOf(const Slot& slot, KeyOf& keyOf) const {
    if constexpr (kTagged)
      return slot.tag;
    else
      return (*hasher_)(keyOf(slot.Id()));
  }

  // Doubles the slots and places every id again; orders them instead if one
  // would lie too far from its home.
  template <class KeyOf>
  void Grow(KeyOf& keyOf) {
    LargeVector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.Empty()) continue;
      const std::uint64_t h = HashOf(slot, keyOf);
      std::size_t i = Home(h), step = 0;
      for (; !slots_[i].Empty() && step <= kMaxProbe; ++step) i = (i + 1) & mask_;
      if (work_) *work_ += step + 1;
      if (step > kMaxProbe) {
        slots_.swap(old);
        mask_ = slots_.size() - 1;
        return Order(keyOf);
      }
      slots_[i].Set(slot.Id(), h);
    }
  }

  // Moves every id into the ordered set, for good.
  template <class KeyOf>
  void Order(KeyOf& keyOf) {
    ordered_ = std::make_unique<std::set<Item, ItemLess>>(ItemLess{work_});
    for (const Slot& slot : slots_)
      if (!slot.Empty())
        ordered_->insert(Item{static_cast<std::uint32_t>(HashOf(slot, keyOf)), slot.Id(), keyOf(slot.Id())});
    LargeVector<Slot>().swap(slots_);
  }

  const Hasher* hasher_;
  std::size_t* work_;
  LargeVector<Slot> slots_;
  std::size_t mask_;
  std::size_t count_ = 0;
  std::unique_ptr<std::set<Item, ItemLess>> ordered_;
};

#endif  // RELJOIN_HASHING_H
