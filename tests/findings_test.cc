#include "findings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Findings, ManyAlikeAreSummed) {
  Findings findings;
  for (std::size_t line = 1; line <= 10; ++line) findings.Note(FindingKind::kShortRow, line, "R", "short");
  findings.Note(FindingKind::kShortRow, 11, "S", "short in S");
  findings.Note(FindingKind::kLongRow, 12, "R", "long");
  for (std::size_t line = 13; line <= 5000; ++line) findings.Note(FindingKind::kShortRow, line, "R", "short");
  std::vector<std::string> shown;
  for (const Finding& finding : findings.Shown()) shown.push_back(std::to_string(finding.line) + " " + finding.message);
  EXPECT_EQ(shown, (std::vector<std::string>{"1 short", "2 short", "3 short", "4 and 4,995 more rows like it in R",
                                             "11 short in S", "12 long"}));
  EXPECT_EQ(Grouped(0), "0");
  EXPECT_EQ(Grouped(999), "999");
  EXPECT_EQ(Grouped(1000), "1,000");
  EXPECT_EQ(Grouped(1234567), "1,234,567");
}
