// Hashing texts and finding rows by hash.
#ifndef RELJOIN_HASHING_H
#define RELJOIN_HASHING_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "row_store.h"

inline std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ULL;
  x ^= x >> 32;
  return x;
}

// A fast byte hash: eight bytes a step. The length goes in first, so that the
// hash of a run of values depends on where one value ends and the next begins.
inline std::uint64_t HashValue(std::string_view value, std::uint64_t h) {
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ULL;
  h = Mix(h ^ (value.size() * kOdd));
  std::size_t i = 0;
  for (; i + 8 <= value.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, value.data() + i, 8);
    h = Mix(h ^ word) * kOdd;
  }
  if (i < value.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, value.data() + i, value.size() - i);
    h = Mix(h ^ word) * kOdd;
  }
  return h;
}

inline std::uint64_t HashKey(const std::vector<std::string_view>& values, const std::vector<std::size_t>& positions) {
  std::uint64_t h = 0;
  for (std::size_t position : positions) h = HashValue(values[position], h);
  return Mix(h);
}

// The values of a row, into a vector reused from row to row. Values are a
// few bytes long: a byte loop finds their ends sooner than calls to strlen.
inline void Split(RowView row, std::vector<std::string_view>& values) {
  values.clear();
  const std::string_view bytes = row.bytes();
  for (std::size_t start = 0, i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') continue;
    values.emplace_back(bytes.data() + start, i - start);
    start = i + 1;
  }
}

inline void Prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// Slots for an open-addressing table of `expected` rows: a power of two, so
// that a hash masks to a slot, and at most three quarters full.
inline std::size_t TableCapacity(std::size_t expected) {
  std::size_t capacity = 16;
  while (capacity * 3 < expected * 4) capacity *= 2;
  return capacity;
}

// Row numbers in an open-addressing table with linear probing, made for at
// most `expected` rows. A slot keeps row + 1 (0 when empty) and the low 32
// bits of the row's hash, which place it. The caller decides which stored row
// equals the one it holds.
class RowTable {
 public:
  struct Slot {
    std::uint32_t row1;
    std::uint32_t tag;
  };

  explicit RowTable(std::size_t expected) : slots_(TableCapacity(expected), Slot{0, 0}) {}

  // The slot of a row that `same` accepts among those of hash h, or the empty
  // slot where such a row would go.
  template <class Same>
  Slot& Probe(std::uint64_t h, Same same) {
    const auto tag = static_cast<std::uint32_t>(h);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.row1 == 0 || (slot.tag == tag && same(slot.row1 - 1))) return slot;
    }
  }

  // Fills an empty slot returned by Probe.
  void Claim(Slot& slot, std::size_t row, std::uint64_t h) {
    slot = Slot{static_cast<std::uint32_t>(row + 1), static_cast<std::uint32_t>(h)};
  }

 private:
  std::vector<Slot> slots_;
};

#endif  // RELJOIN_HASHING_H
