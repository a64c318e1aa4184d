#include "read/findings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const Findings& findings) {
  std::vector<std::string> shown;
  for (const Finding& finding : findings.Shown()) shown.push_back(std::to_string(finding.line) + " " + finding.message);
  return shown;
}

}  // namespace

TEST(Findings, ManyAlikeAreSummed) {
  Findings findings;
  for (std::size_t line = 1; line <= 10; ++line) findings.Note(FindingKind::kShortRow, line, "R", "short");
  findings.Note(FindingKind::kShortRow, 11, "S", "short in S");
  findings.Note(FindingKind::kLongRow, 12, "R", "long");
  for (std::size_t line = 13; line <= 5000; ++line) findings.Note(FindingKind::kShortRow, line, "R", "short");
  for (std::size_t line = 6001; line <= 6004; ++line) findings.Note(FindingKind::kLongRow, line, "R", "long");
  // Two kinds summed about one relation: each count says of which kind.
  EXPECT_EQ(Lines(findings),
            (std::vector<std::string>{"1 short", "2 short", "3 short",
                                      "4 and 4,995 more rows with fewer values than columns in R", "11 short in S",
                                      "12 long", "6001 long", "6002 long",
                                      "6003 and 2 more rows with more values than columns in R"}));
  EXPECT_EQ(Grouped(0), "0");
  EXPECT_EQ(Grouped(999), "999");
  EXPECT_EQ(Grouped(1000), "1,000");
  EXPECT_EQ(Grouped(1234567), "1,234,567");
}

// Only the findings shown are kept and have their message made, whatever the
// order they are noted in: the first three by line (then by the order
// noted), and the count at the line of the fourth.
TEST(Findings, OnlyTheFirstByLineAreKept) {
  Findings findings;
  int made = 0;
  const std::size_t lines[] = {50, 7, 60, 7, 3, 90, 8, 40};
  for (std::size_t line : lines)
    findings.Note(FindingKind::kTabLine, line, "R", [&, line] { return ++made, "at " + std::to_string(line); });
  EXPECT_EQ(Lines(findings),
            (std::vector<std::string>{"3 at 3", "7 at 7", "7 at 7", "8 and 5 more lines of blanks holding a tab in R"}));
  EXPECT_LE(made, 6) << "a message is made only for a finding that may be shown when noted";

  Findings many;
  made = 0;
  for (std::size_t line = 1; line <= 100000; ++line)
    many.Note(FindingKind::kShortRow, line, "R", [&] { return ++made, std::string("short"); });
  EXPECT_EQ(made, 3);
}

// A block read on another thread has findings of its own, appended in file
// order: counts add up, and the first shown stay the first of all.
TEST(Findings, AppendedBlocksKeepTheFirstAndAddTheCounts) {
  Findings command, first, second;
  command.Note(FindingKind::kCommandWord, 1, "", "word");
  for (std::size_t line = 3; line <= 4; ++line) first.Note(FindingKind::kShortRow, line, "R", "first block");
  first.Note(FindingKind::kLongRow, 4, "R", "long, same line, noted after");
  for (std::size_t line = 10; line <= 20; ++line) second.Note(FindingKind::kShortRow, line, "R", "second block");
  command.Append(first);
  command.Append(second);
  EXPECT_EQ(Lines(command),
            (std::vector<std::string>{"1 word", "3 first block", "4 first block", "4 long, same line, noted after",
                                      "10 second block", "11 and 10 more rows with fewer values than columns in R"}));
}
