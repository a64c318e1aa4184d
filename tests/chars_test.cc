/*
 * Checks which characters count as blanks, and that skipping them stops at the text's end or, when
 * asked, at a line end.
 */
#include <gtest/gtest.h>

#include <string>

#include "relacio.h"

using namespace std::string_literals;

TEST(CharacterTests, BlanksAndLines) {
  EXPECT_TRUE(iswhite(' ', true));
  EXPECT_TRUE(iswhite('\t', true));
  EXPECT_TRUE(iswhite('\n', false));
  EXPECT_FALSE(iswhite('\n', true));
  EXPECT_FALSE(iswhite('\r', false));
  EXPECT_FALSE(iswhite('\0', false));

  EXPECT_EQ(skipwhite(" \t\nx", 0, false), 3u);
  EXPECT_EQ(skipwhite(" \t\nx", 0, true), 2u);
  EXPECT_EQ(skipwhite("ab", 1, false), 1u);
  EXPECT_EQ(skipwhite("a  ", 1, false), 3u) << "stops at the end of the text";
  EXPECT_EQ(skipwhite("a", 5, false), 1u) << "never beyond the end";

  EXPECT_TRUE(iswhiteline(""));
  EXPECT_TRUE(iswhiteline("   "));
  // A tab is white to iswhite, yet a line holding one is not a white line.
  EXPECT_FALSE(iswhiteline(" \t "));
  EXPECT_FALSE(iswhiteline(" \r"));
  EXPECT_TRUE(iswhiteline(" \0x"s)) << "the line ends at a zero byte";
}
