#include "join/key_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hashing.h"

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
