/*
 * Hashes texts eight bytes at a step and sizes the tables they are looked up in.
 */
#include "hashing.h"

#include <cstring>

namespace {

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ULL;
  x ^= x >> 32;
  return x;
}

}  // namespace

// A fast byte hash: eight bytes a step.
std::uint64_t Hasher::operator()(std::string_view text) const {
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ULL;
  // The length seeds the hash because the tail is padded with zero bytes, which a longer text
  // could really hold.
  std::uint64_t h = Mix(text.size() * kOdd);
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = Mix(h ^ word) * kOdd;
  }
  if (i < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, text.size() - i);
    h = Mix(h ^ word) * kOdd;
  }
  return Mix(h);
}

std::size_t TableCapacity(std::size_t expected) {
  // 12 texts fit 16 slots (48 < 48 fails); 13 take 32.
  std::size_t capacity = 16;
  while (capacity * 3 < expected * 4) capacity *= 2;
  return capacity;
}
