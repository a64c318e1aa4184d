#include "row_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>

#include "platform.h"
#include "test_util.h"

TEST(RowStore, RowsKeepEmptyValuesAndEmptyRows) {
  Rows rows;
  rows.push_back({});
  rows.push_back({"", "x", ""});
  rows.AddRow();
  rows.AddValue("y");
  EXPECT_EQ(RowsOf(rows), (std::vector<Row>{{}, {"", "x", ""}, {"y"}}));
  rows.pop_back();
  rows.pop_back();
  EXPECT_EQ(RowsOf(rows), (std::vector<Row>{{}}));
}

// Values are found a word at a time: every length around a word, and bytes
// that a careless zero-byte test takes for zeros (0x01 and 0x80 beside a zero,
// 0xFF, high bits).
TEST(RowStore, SplitAndSkipFindEveryValueWhateverItsLengthAndBytes) {
  const std::string fills[] = {"a", "\x01", "\x80", "\xFF", "\x01\x80", "\x7F\x81"};
  for (const std::string& fill : fills) {
    Row row;
    for (std::size_t length = 0; length <= 20; ++length) {
      std::string value;
      while (value.size() < length) value += fill[value.size() % fill.size()];
      row.push_back(value);
    }
    Rows rows;
    rows.push_back(row);
    std::vector<std::string_view> values;
    for (std::size_t limit = 0; limit <= row.size() + 1; ++limit) {
      rows[0].SplitValues(limit, values);
      ASSERT_EQ(values.size(), std::min(limit, row.size()));
      for (std::size_t k = 0; k < values.size(); ++k) EXPECT_EQ(values[k], row[k]) << limit;
      const std::string_view bytes = rows[0].bytes();
      if (limit <= row.size()) {
        std::size_t skipped = 0;
        for (std::size_t k = 0; k < limit; ++k) skipped += row[k].size() + 1;
        EXPECT_EQ(SkipValues(bytes.data(), limit), bytes.data() + skipped);
      }
    }
  }
}

TEST(RowStore, BufferGrowingPastHugePagesKeepsItsBytes) {
  // Growth below and past the size where the buffer moves by hand, with
  // appends that come from the buffer itself, its room backed ahead or not,
  // and from a room guessed too small, about right (below a huge page and
  // past it), or too large to be had.
  const std::size_t guesses[] = {0, ByteBuffer::kGuessFirst / 2, kHugePage - 1, 5 * kHugePage, ~std::size_t{0} / 4};
  for (const std::size_t guess : guesses)
    for (const bool ahead : {false, true}) {
      ByteBuffer buffer;
      if (ahead) buffer.BackAhead();
      if (guess > 0) buffer.ReserveGuess(guess);
      std::string expected;
      for (std::size_t i = 0; buffer.size() < 3 * kLargeArray; ++i) {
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

TEST(RowStore, BufferTooLargeToAllocateFailsAndKeepsItsBytes) {
  // Sizes near the top of the range, where rounding up to whole huge pages
  // must not wrap around to a small allocation.
  for (const std::size_t n : {~std::size_t{0}, ~std::size_t{0} - kHugePage / 2, ~std::size_t{0} - kHugePage - 1}) {
    ByteBuffer buffer;
    buffer.append("abc");
    EXPECT_THROW(buffer.reserve(n), std::bad_alloc) << n;
    EXPECT_EQ(buffer.view(), "abc");
  }
}

TEST(RowStore, BufferReusedAfterEmptyingKeepsItsBytes) {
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
