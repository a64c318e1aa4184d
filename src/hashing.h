// Hashing texts, and an index that finds stored texts by their hash.
//
// Every hashed thing in the join is one text in the row encoding (values each
// followed by a zero byte): a row, the values a row adds to the result, or a
// key, which is the key values of a row in key order. Stored keys use the same
// encoding, so a key hashes alike wherever it is held.
#ifndef RELJOIN_HASHING_H
#define RELJOIN_HASHING_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

/// The hash of every table in the join.
class Hasher {
 public:
  std::uint64_t operator()(std::string_view text) const;
};

inline void Prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

/// Slots for an open-addressing table of `expected` texts: a power of two, so
/// that a hash masks to a slot, and at most three quarters full.
std::size_t TableCapacity(std::size_t expected);

/// Ids of stored texts (below 2^32 - 1), found by hash: open addressing with
/// linear probing. The owner stores the texts; every call that compares is
/// given keyOf(id), the stored text of an id, which must stay where it is
/// while the index lives. With `kTagged`, a slot also keeps 32 bits of its
/// text's hash, so that probing past other texts seldom reads them: worth it
/// where a text is far from the slot. The index grows when it fills up, past
/// what it was made for. Not thread-safe for Insert; Find may run on several
/// threads at once.
template <bool kTagged>
class KeyIndex {
 public:
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFF;

  KeyIndex(std::size_t expected, const Hasher& hasher)
      : hasher_(&hasher), slots_(TableCapacity(expected)), mask_(slots_.size() - 1) {}

  /// The id whose text equals `text` (of hash h), or kAbsent.
  template <class KeyOf>
  std::uint32_t Find(std::uint64_t h, std::string_view text, KeyOf keyOf) const {
    return slots_[Probe(h, text, keyOf)].Id();
  }

  /// The id whose text equals `text` (of hash h); when there is none, stores
  /// `id` for it and returns kAbsent.
  template <class KeyOf>
  std::uint32_t Insert(std::uint64_t h, std::string_view text, std::uint32_t id, KeyOf keyOf) {
    // Room first: growing reads every text stored so far, and `id` is not
    // stored yet.
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow(keyOf);
    Slot& slot = slots_[Probe(h, text, keyOf)];
    if (!slot.Empty()) return slot.Id();
    slot.Set(id, h);
    ++count_;
    return kAbsent;
  }

  /// Fetches the slot where a text of hash h begins its probe.
  void PrefetchSlot(std::uint64_t h) const { Prefetch(&slots_[Home(h)]); }
  /// The id in that slot, or kAbsent: the owner may fetch its text ahead.
  std::uint32_t IdAtSlot(std::uint64_t h) const { return slots_[Home(h)].Id(); }

 private:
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

  // Only the low 32 bits of a hash place a text, so that a tag is all of it.
  std::size_t Home(std::uint64_t h) const { return static_cast<std::uint32_t>(h) & mask_; }

  // The slot holding the id of `text`, or the empty slot where it would go.
  template <class KeyOf>
  std::size_t Probe(std::uint64_t h, std::string_view text, KeyOf& keyOf) const {
    for (std::size_t i = Home(h);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.Empty() || (slot.MayHold(h) && keyOf(slot.Id()) == text)) return i;
    }
  }

  // Doubles the slots and places every id again.
  template <class KeyOf>
  void Grow(KeyOf& keyOf) {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.Empty()) continue;
      std::uint64_t h;
      if constexpr (kTagged)
        h = slot.tag;
      else
        h = (*hasher_)(keyOf(slot.Id()));
      std::size_t i = Home(h);
      while (!slots_[i].Empty()) i = (i + 1) & mask_;
      slots_[i].Set(slot.Id(), h);
    }
  }

  const Hasher* hasher_;
  std::vector<Slot> slots_;
  std::size_t mask_;
  std::size_t count_ = 0;
};

#endif  // RELJOIN_HASHING_H
