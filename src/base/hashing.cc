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

}  // namespace

std::uint64_t SipHash(int compressionRounds, int finalRounds, std::uint64_t k0, std::uint64_t k1,
                      std::string_view text) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  auto absorb = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int r = 0; r < compressionRounds; ++r) s.Round();
    s.v0 ^= m;
  };
  const std::size_t whole = text.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m;
    std::memcpy(&m, text.data() + i, 8);  // little-endian machines; the key is secret either way
    absorb(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(text.size()) << 56;
  for (std::size_t i = whole; i < text.size(); ++i)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * (i - whole));
  absorb(last);
  s.v2 ^= 0xff;
  for (int r = 0; r < finalRounds; ++r) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t Hasher::operator()(std::string_view text) const {
  if (colliding_) return 0;
  return SipHash(1, 3, k0_, k1_, text);
}

std::size_t TableCapacity(std::size_t expected) {
  std::size_t capacity = 16;
  while (capacity * 3 < expected * 4) capacity *= 2;
  return capacity;
}
