// Which keys one side of a join may hold, so that the other side's rows whose
// key it cannot hold are passed over before they take room in the key groups:
// where few right rows match, grouping them costs most of a join.
#ifndef RELJOIN_KEY_FILTER_H
#define RELJOIN_KEY_FILTER_H

#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/hashing.h"
#include "base/memory.h"

/// A set of key hashes that may answer "yes" for a hash it was not given,
/// never "no" for one it was: two bits of one 64-bit word per hash, words
/// enough for at least a byte a key, so that about one hash in twenty not
/// given is taken for one given. Not copyable: it is large.
class KeyFilter {
 public:
  explicit KeyFilter(std::size_t keys) : words_(std::bit_ceil(keys / 8 + 1)), mask_(words_.size() - 1) {}
  KeyFilter(const KeyFilter&) = delete;
  KeyFilter& operator=(const KeyFilter&) = delete;

  void Add(std::uint64_t h) { words_[Word(h)] |= Bits(h); }
  bool MayHold(std::uint64_t h) const { return (words_[Word(h)] & Bits(h)) == Bits(h); }
  /// Fetches what Add and MayHold read for h.
  void Prefetch(std::uint64_t h) const { ::Prefetch(&words_[Word(h)]); }

 private:
  // The word from the hash's high half, the bits from its low one.
  std::size_t Word(std::uint64_t h) const { return static_cast<std::size_t>(h >> 32) & mask_; }
  static std::uint64_t Bits(std::uint64_t h) {
    return std::uint64_t{1} << (h & 63) | std::uint64_t{1} << (h >> 6 & 63);
  }

  LargeVector<std::uint64_t> words_;
  std::size_t mask_;
};

#endif  // RELJOIN_KEY_FILTER_H
