#include "base/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>

TEST(ByteBuffer, GrowingKeepsItsBytes) {
  // Growth far past the first room, with appends that come from the buffer
  // itself, its room backed ahead or not, and from a room guessed too small,
  // about right (small, and larger than the buffer ever grows), or too large
  // to be had.
  const std::size_t guesses[] = {0, ByteBuffer::kGuessFirst / 2, kHugePage - 1, 5 * kHugePage, ~std::size_t{0} / 4};
  for (const std::size_t guess : guesses)
    for (const bool ahead : {false, true}) {
      ByteBuffer buffer;
      if (ahead) buffer.BackAhead();
      if (guess > 0) buffer.ReserveGuess(guess);
      std::string expected;
      for (std::size_t i = 0; buffer.size() < 3 * kHugePage; ++i) {
        const std::string piece(1 + i * 7919 % 300000, static_cast<char>('a' + i % 26));
        buffer.append(piece);
        expected += piece;
        if (i % 5 == 4) {
          const std::size_t from = i * 104729 % buffer.size();
          const std::string_view own(buffer.data() + from, std::min<std::size_t>(buffer.size() - from, 200000));
          expected += std::string(own);
          buffer.append(own);
        }
      }
      EXPECT_TRUE(buffer.view() == expected) << "backed ahead: " << ahead << ", guess " << guess;
      buffer.shrink_to_fit();
      EXPECT_TRUE(buffer.view() == expected) << "backed ahead: " << ahead << ", guess " << guess;
    }
}

TEST(ByteBuffer, TooLargeToAllocateFailsAndKeepsItsBytes) {
  // Sizes near the top of the range, which no allocation can give.
  for (const std::size_t n : {~std::size_t{0}, ~std::size_t{0} - kHugePage / 2, ~std::size_t{0} - kHugePage - 1}) {
    ByteBuffer buffer;
    buffer.append("abc");
    EXPECT_THROW(buffer.reserve(n), std::bad_alloc) << n;
    EXPECT_EQ(buffer.view(), "abc");
  }
}

TEST(ByteBuffer, ReusedAfterEmptyingKeepsItsBytes) {
  // As the report's buffer is used: filled a byte and a piece at a time past
  // the steps its room is backed in, emptied, filled again.
  ByteBuffer buffer;
  buffer.BackAhead();
  buffer.reserve(300000);
  for (int round = 0; round < 3; ++round) {
    std::string expected;
    for (std::size_t i = 0; expected.size() < 700000; ++i) {
      const char c = static_cast<char>('a' + (i + round) % 26);
      buffer.push_back(c);
      expected += c;
      const std::string piece(i % 1000, c);
      buffer.append(piece);
      expected += piece;
    }
    EXPECT_TRUE(buffer.view() == expected);
    buffer.resize(0);
  }
}
