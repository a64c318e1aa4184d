/*
 * Feeds text to LineReader and compares the lines, failure and line number that come out with
 * expected ones. ReadLines drains a reader to its end or failure, and the first two tests run it
 * with and without NextPlain, so both ways must agree. The last two drive a reader by hand, since
 * they look at its state between reads.
 */
#include "read/line_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

using namespace std::string_literals;

namespace {

struct ReadResult {
  std::vector<std::string> lines;
  LineReader::Failure error;
  // After a clean read this equals the number of lines; after too long a line it is that line's
  // own number, one past the lines given.
  std::size_t lineNumber;
};

// With `plain`, the lines NextPlain takes come from it, `most` bytes at a
// time, and only the others from Next: both must give the same lines.
ReadResult ReadLines(const std::string& input, bool plain = false, std::size_t most = 1000) {
  std::istringstream in(input);
  LineReader reader(in);
  ReadResult result;
  std::string_view line;
  for (;;) {
    std::size_t count;
    if (plain && reader.NextPlain(most, line, count)) {
      const std::size_t before = result.lines.size();
      for (std::size_t from = 0; from < line.size();) {
        const std::size_t newline = line.find('\n', from);
        if (newline == std::string_view::npos) {
          ADD_FAILURE() << "a plain line without its newline";
          // ADD_FAILURE does not leave the loop: without the break, npos + 1 would wrap to 0 and
          // the same block be split forever.
          break;
        }
        // In "ab\ncd\n" the newlines are at 2 and 5, so this takes two bytes from 0, then two from
        // 3, and `from` ends at 6, the size.
        result.lines.emplace_back(line.substr(from, newline - from));
        from = newline + 1;
      }
      EXPECT_EQ(result.lines.size() - before, count);
      EXPECT_EQ(reader.LineNumber(), result.lines.size());
      continue;
    }
    // False comes at the end of the input and at a failure alike; failure() tells them apart.
    if (!reader.Next(line)) break;
    result.lines.emplace_back(line);
  }
  result.error = reader.failure();
  result.lineNumber = reader.LineNumber();
  return result;
}

}  // namespace

TEST(LineReader, LinesAndTheirLimit) {
  using E = LineReader::Failure;
  // The limit leaves out the line's ending: 254 bytes and CRLF pass, but a CR with no newline
  // after it counts, so 254 bytes and a lone CR make 255 and fail.
  const std::string l254(254, 'x'), l255(255, 'x');
  const struct {
    const char* what;
    // Inputs with zero bytes carry the s suffix, as a plain literal would end at the first one.
    std::string input;
    std::vector<std::string> lines;
    E error;
  } cases[] = {
      {"empty input", "", {}, E::kNone},
      {"last line without newline", "a\nb", {"a", "b"}, E::kNone},
      {"empty lines", "\n\na\n", {"", "", "a"}, E::kNone},
      {"CRLF", "a\r\n\r\nb\r\n", {"a", "", "b"}, E::kNone},
      {"other carriage returns stay", "a\rb\r\r\nc\r", {"a\rb\r", "c\r"}, E::kNone},
      {"zero byte cuts the line", "ab\0cd\nef\n"s, {"ab", "ef"}, E::kNone},
      {"zero bytes in several lines", "a\0b\nc\n\0\nd\0\0e\nf\0"s, {"a", "c", "", "d", "f"}, E::kNone},
      {"254 bytes", Cat({l254, "\n", l254}), {l254, l254}, E::kNone},
      {"254 bytes and CRLF", Cat({l254, "\r\n"}), {l254}, E::kNone},
      {"255 bytes", Cat({"a\n", l255, "\nb\n"}), {"a"}, E::kLineTooLong},
      {"255 bytes at the end", Cat({"a\n", l255}), {"a"}, E::kLineTooLong},
      {"255 bytes with a lone CR at the end", Cat({l254, "\r"}), {}, E::kLineTooLong},
      {"a very long line", Cat({std::string(5000, 'y'), "\n"}), {}, E::kLineTooLong},
      {"lines that start blank, or with a CR", "a\n b\n\tc\n\rd\ne\n \n", {"a", " b", "\tc", "\rd", "e", " "},
       E::kNone},
      {"CRLF after LF, other CRs kept", "a\nb\r\nc\r\r\nd\re\r\n", {"a", "b", "c\r", "d\re"}, E::kNone},
      {"255 bytes and CRLF", Cat({"a\r\n", l255, "\r\n"}), {"a"}, E::kLineTooLong},
      {"a zero byte after plain lines", "ab\ncd\ne\0f\ngh\n"s, {"ab", "cd", "e", "gh"}, E::kNone},
  };
  for (const auto& c : cases) {
    for (const bool plain : {false, true}) {
      const ReadResult got = ReadLines(c.input, plain);
      const std::string what = Cat({c.what, plain ? ", plain lines at once" : ""});
      EXPECT_EQ(got.lines, c.lines) << what;
      EXPECT_EQ(got.error, c.error) << what;
      if (c.error == E::kLineTooLong) {
        EXPECT_EQ(got.lineNumber, c.lines.size() + 1) << what;
      }
    }
  }
}

TEST(LineReader, LinesAcrossBufferRefills) {
  // Several megabytes of lines of every length up to the limit, so that lines
  // straddle the points where the reader refills its buffer. Now and then a
  // zero byte cuts a line.
  std::string input;
  std::vector<std::string> expected;
  for (std::size_t i = 0; input.size() < (5u << 20); ++i) {
    std::string line(i % 255, static_cast<char>('a' + i % 26));
    input += line;
    if (i % 97 == 0 && !line.empty()) {
      // In a line of 97 bytes the zero goes to index 97 - 48 - 1 = 48, and 48 bytes stay expected.
      // An empty line, as at i = 0, must be skipped: the index would fall before it and the resize
      // would wrap around.
      input[input.size() - line.size() / 2 - 1] = '\0';
      line.resize(line.size() - line.size() / 2 - 1);
    }
    expected.push_back(line);
    input += i % 3 == 0 ? "\r\n" : "\n";
  }
  // Plain lines a few at a time, and as many as the buffer holds.
  for (const std::size_t most : {std::size_t{0}, std::size_t{1000}, std::size_t{1} << 30}) {
    const ReadResult got = ReadLines(input, most > 0, most);
    EXPECT_EQ(got.error, LineReader::Failure::kNone) << most;
    EXPECT_TRUE(got.lines == expected) << most;
    EXPECT_EQ(got.lineNumber, expected.size()) << most;
  }

  // The input so far ends in a newline, so this is a line of its own, and its number shows that
  // the count held through all the lines before it.
  input += std::string(300, 'z');
  input += "\n";
  for (const bool plain : {false, true}) {
    const ReadResult tooLong = ReadLines(input, plain);
    EXPECT_EQ(tooLong.error, LineReader::Failure::kLineTooLong) << plain;
    EXPECT_EQ(tooLong.lineNumber, expected.size() + 1) << plain;
  }
}

TEST(LineReader, EndFlagFollowsTheLastRead) {
  std::istringstream withNewline("a\n");
  LineReader reader(withNewline);
  std::string_view line;
  ASSERT_TRUE(reader.Next(line));
  EXPECT_FALSE(reader.AtEnd()) << "a line with its newline does not reach the end";
  EXPECT_FALSE(reader.Next(line));
  EXPECT_TRUE(reader.AtEnd());

  std::istringstream withoutNewline("a");
  LineReader last(withoutNewline);
  ASSERT_TRUE(last.Next(line));
  EXPECT_EQ(line, "a");
  EXPECT_TRUE(last.AtEnd()) << "a last line without newline reaches the end";
}

TEST(LineReader, RemainingCountsFromAGivenSize) {
  // A stream need not tell how much is left (Linux tells a file's unread
  // bytes in an int); a size given beforehand holds at any size.
  std::istringstream input("ab\ncd\n");
  LineReader reader(input);
  const std::uint64_t size = std::uint64_t{5} << 30;
  reader.SetSize(size);
  EXPECT_EQ(reader.Remaining(), size);
  std::string_view line;
  ASSERT_TRUE(reader.Next(line));
  // Only the line handed out counts, with its newline: "ab\n" is 3 bytes.
  EXPECT_EQ(reader.Remaining(), size - 3);
}
