/*
 * Computes the keyed hash of a text and the slot count of a table. SipHash absorbs the text's
 * whole words, then one last word made by TailWord, and folds the four state words into the
 * result; Hasher calls it with its own key.
 */
#include "base/hashing.h"

#include <cstring>

namespace {

std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }
};

// The last `r` bytes of a text of `n` (r < 8, r <= n), which end at `end`,
// as the low bytes of a word: read a few at a time, never a byte outside the
// text.
std::uint64_t TailWord(const char* end, std::size_t n, std::size_t r) {
  // With no bytes left, the shift below would be by 64 bits, which is undefined.
  if (r == 0) return 0;
  // The load takes in bytes already absorbed; the shift drops them. For r = 3 it is 40 bits.
  if (n >= 8) return LoadWord<std::uint64_t>(end - 8) >> (8 * (8 - r));
  const char* p = end - r;
  // The two halves may overlap, where equal bits are ORed: for r = 6 the second starts at byte 2,
  // shifted by 16.
  if (r >= 4) return LoadWord<std::uint32_t>(p) | std::uint64_t{LoadWord<std::uint32_t>(end - 4)} << (8 * (r - 4));
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  // For r = 1 all three reads are the same byte; for r = 2 the last two are.
  return std::uint64_t{u[0]} | std::uint64_t{u[r / 2]} << (8 * (r / 2)) | std::uint64_t{u[r - 1]} << (8 * (r - 1));
}

}  // namespace

template <int kCompressionRounds, int kFinalRounds>
std::uint64_t SipHash(std::uint64_t k0, std::uint64_t k1, std::string_view text) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  auto absorb = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int r = 0; r < kCompressionRounds; ++r) s.Round();
    s.v0 ^= m;
  };
  const char* p = text.data();
  const std::size_t n = text.size();
  const std::size_t whole = n & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) absorb(LoadWord<std::uint64_t>(p + i));
  // The tail fills seven bytes at most, leaving the top one for the length modulo 256.
  absorb(static_cast<std::uint64_t>(n) << 56 | TailWord(p + n, n, n - whole));
  s.v2 ^= 0xff;
  for (int r = 0; r < kFinalRounds; ++r) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The template's body is only in this file, so other files can link only to the round counts
// instantiated here.
template std::uint64_t SipHash<1, 3>(std::uint64_t, std::uint64_t, std::string_view);
template std::uint64_t SipHash<2, 4>(std::uint64_t, std::uint64_t, std::string_view);

std::uint64_t Hasher::operator()(std::string_view text) const {
  if (colliding_) return 0;
  return SipHash<1, 3>(k0_, k1_, text);
}

// For 12 expected texts 16 slots suffice (48 < 48 fails); 13 need 32.
std::size_t TableCapacity(std::size_t expected) {
  std::size_t capacity = 16;
  while (capacity * 3 < expected * 4) capacity *= 2;
  return capacity;
}
