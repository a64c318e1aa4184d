#include "row_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <random>
#include <string>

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

// Values are found sixteen and eight bytes at a time: every length around a
// word and two vectors, and bytes that a careless zero-byte test takes for
// zeros (0x01 and 0x80 beside a zero, 0xFF, high bits).
TEST(RowStore, SplitAndSkipFindEveryValueWhateverItsLengthAndBytes) {
  const std::string fills[] = {"a", "\x01", "\x80", "\xFF", "\x01\x80", "\x7F\x81"};
  for (const std::string& fill : fills) {
    Row row;
    for (std::size_t length = 0; length <= 40; ++length) {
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
      for (std::size_t p = 0; p < limit; ++p) {
        std::string_view value;
        ASSERT_EQ(rows[0].ValueAt(p, limit, &value), limit <= row.size()) << p << " of " << limit;
        if (limit <= row.size()) {
          EXPECT_EQ(value, row[p]) << p << " of " << limit;
        }
      }
      const std::string_view bytes = rows[0].bytes();
      if (limit <= row.size()) {
        std::size_t skipped = 0;
        for (std::size_t k = 0; k < limit; ++k) skipped += row[k].size() + 1;
        EXPECT_EQ(SkipValues(bytes.data(), limit), bytes.data() + skipped);
      }
    }
  }
}

// A row of 8 to 32 bytes is split, its values counted and one of them read
// by one mask of its zero bytes, a longer one by masks of 64 bytes and then
// value by value, their loads lying within it: every length of row up to
// past three masks, values of every length (empty ones too, and ones that
// cross a mask's edge) and bytes a careless test takes for zeros, the row
// alone in a heap block of its own size, so that the address sanitizer sees
// any read past it.
TEST(RowStore, RowsSplitWithinTheirBytes) {
  const char fills[] = {'a', '\x01', '\x80', '\xFF'};
  for (std::size_t length = 1; length <= 200; ++length)
    for (unsigned seed = 0; seed < 30; ++seed) {
      std::mt19937 random(seed * 41 + static_cast<unsigned>(length));
      Row values;
      std::string bytes;
      const std::size_t longest = length <= 40 ? 12 : 90;
      while (bytes.size() < length) {
        std::string value(std::min<std::size_t>(random() % longest, length - bytes.size() - 1), fills[random() % 4]);
        bytes += value;
        bytes += '\0';
        values.push_back(value);
      }
      const std::unique_ptr<char[]> block(new char[length]);
      std::copy(bytes.begin(), bytes.end(), block.get());
      const RowView row(block.get(), length);
      EXPECT_EQ(row.CountValues(), values.size()) << length << " bytes, seed " << seed;
      std::vector<std::string_view> split;
      for (std::size_t limit = 0; limit <= values.size() + 1; ++limit) {
        row.SplitValues(limit, split);
        ASSERT_EQ(split.size(), std::min(limit, values.size())) << length << " bytes, seed " << seed;
        for (std::size_t k = 0; k < split.size(); ++k) EXPECT_EQ(split[k], values[k]) << length << ", " << seed;
        // One value read alone, from the same mask.
        for (std::size_t p = 0; p < limit; ++p) {
          std::string_view value;
          ASSERT_EQ(row.ValueAt(p, limit, &value), limit <= values.size()) << length << ", " << seed << ", " << p;
          if (limit <= values.size()) {
            EXPECT_EQ(value, values[p]) << length << ", " << seed << ", " << p;
          }
        }
      }
    }
}

// Short copies and the zero bytes of a row made separators, a word or a
// vector at a time, in two steps and in one: every length, each run alone in
// a heap block of its size, so that the address sanitizer sees any byte
// touched past it.
TEST(RowStore, CopiesAndSeparatorsStayWithinTheirBytes) {
  for (std::size_t n = 0; n <= 48; ++n) {
    std::string bytes;
    // Bytes with the top bit set beside the zero bytes, which a word-wide
    // test for zero bytes could take for them.
    for (std::size_t i = 0; i < n; ++i)
      bytes += i % 5 == 4 ? '\0' : i % 5 == 3 ? '\x80' : i % 7 == 0 ? '\xff' : static_cast<char>('a' + i % 26);
    const std::unique_ptr<char[]> from(new char[n]), to(new char[n]);
    std::copy(bytes.begin(), bytes.end(), from.get());
    std::fill(to.get(), to.get() + n, '#');
    CopyBytes(to.get(), from.get(), n);
    EXPECT_EQ(std::string(to.get(), n), bytes) << n;
    EndsToSeparators(to.get(), to.get() + n, ',');
    std::string expected = bytes;
    std::replace(expected.begin(), expected.end(), '\0', ',');
    EXPECT_EQ(std::string(to.get(), n), expected) << n;
    std::fill(to.get(), to.get() + n, '#');
    CopyAsText(to.get(), from.get(), n, ',');
    EXPECT_EQ(std::string(to.get(), n), expected) << "as text, " << n;
  }
}
