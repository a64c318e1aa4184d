#include "key_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "hashing.h"

// The filter may let a key through that it was not given, never keep out one
// it was; it is of use only if it keeps out most others.
TEST(KeyFilter, KeepsEveryKeyGivenAndMostOthersOut) {
  const Hasher hasher(5, 6);
  for (std::size_t keys : {0, 1, 7, 1000, 100000}) {
    KeyFilter filter(keys);
    for (std::size_t i = 0; i < keys; ++i) filter.Add(hasher.Quick("in" + std::to_string(i)));
    for (std::size_t i = 0; i < keys; ++i) ASSERT_TRUE(filter.MayHold(hasher.Quick("in" + std::to_string(i)))) << i;
    std::size_t through = 0;
    for (std::size_t i = 0; i < 10000; ++i) through += filter.MayHold(hasher.Quick("out" + std::to_string(i)));
    EXPECT_LT(through, 1000u) << keys << " keys";
  }
}

// The quick hash reads every byte of a text, whatever its length: texts that
// differ in one byte hash apart (a tail read wrongly would make them alike).
TEST(KeyFilter, QuickHashReadsEveryByte) {
  const Hasher hasher(7, 8);
  std::mt19937 random(1);
  for (std::size_t length = 1; length <= 40; ++length) {
    std::string text(length, 'a');
    for (char& c : text) c = static_cast<char>('a' + random() % 26);
    const std::uint64_t h = hasher.Quick(text);
    for (std::size_t at = 0; at < length; ++at) {
      std::string other = text;
      other[at] ^= 1;
      EXPECT_NE(hasher.Quick(other), h) << "length " << length << ", byte " << at;
    }
    EXPECT_NE(hasher.Quick(text + '\0'), h) << "length " << length;
  }
  EXPECT_NE(Hasher(1, 2).Quick("key"), Hasher(3, 4).Quick("key"));
}
