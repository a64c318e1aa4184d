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
  std::size_t lineNumber;
};

ReadResult ReadLines(const std::string& input) {
  std::istringstream in(input);
  LineReader reader(in);
  ReadResult result;
  std::string_view line;
  while (reader.Next(line)) result.lines.emplace_back(line);
  result.error = reader.failure();
  result.lineNumber = reader.LineNumber();
  return result;
}

}  // namespace

TEST(LineReader, LinesAndTheirLimit) {
  using E = LineReader::Failure;
  const std::string l254(254, 'x'), l255(255, 'x');
  const struct {
    const char* what;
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
  };
  for (const auto& c : cases) {
    const ReadResult got = ReadLines(c.input);
    EXPECT_EQ(got.lines, c.lines) << c.what;
    EXPECT_EQ(got.error, c.error) << c.what;
    if (c.error == E::kLineTooLong) {
      EXPECT_EQ(got.lineNumber, c.lines.size() + 1) << c.what;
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
      input[input.size() - line.size() / 2 - 1] = '\0';
      line.resize(line.size() - line.size() / 2 - 1);
    }
    expected.push_back(line);
    input += i % 3 == 0 ? "\r\n" : "\n";
  }
  const ReadResult got = ReadLines(input);
  EXPECT_EQ(got.error, LineReader::Failure::kNone);
  EXPECT_EQ(got.lines, expected);
  EXPECT_EQ(got.lineNumber, expected.size());

  input += std::string(300, 'z');
  input += "\n";
  const ReadResult tooLong = ReadLines(input);
  EXPECT_EQ(tooLong.error, LineReader::Failure::kLineTooLong);
  EXPECT_EQ(tooLong.lineNumber, expected.size() + 1);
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
  EXPECT_EQ(reader.Remaining(), size - 3);
}
