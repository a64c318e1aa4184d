/*
 * Compares the names ParseCommand finds in a command's text with a table, in order and with
 * repeats kept.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relacio.h"

using namespace std::string_literals;

// Names stand between the first "(" and the next ")", parted by blanks or commas. Two commas in a
// row give an empty name, but a comma before the end adds none.
TEST(CommandParser, Names) {
  using Names = std::vector<std::string>;
  const struct {
    std::string text;
    Names names;
  } cases[] = {
      {"join(PARTS, SUPPLY)", {"PARTS", "SUPPLY"}},
      {"x(PARTS SUPPLY)", {"PARTS", "SUPPLY"}},
      {"(PARTS,SUPPLY)", {"PARTS", "SUPPLY"}},
      {"join( PARTS , SUPPLY ) trailing", {"PARTS", "SUPPLY"}},
      {"join(A\tB)", {"A", "B"}},
      {"join()", {}},
      {"join( )", {}},
      {"join(A,,B)", {"A", "", "B"}},
      {"join(,A)", {"", "A"}},
      {"join(A,)", {"A"}},
      {"join(A, A)", {"A", "A"}},
      {"join((A))", {"(A"}},
      {"join(A)(B)", {"A"}},
      {"join(parts)", {"parts"}},
      {"a b (X) (Y)", {"X"}},
      // The end of the text ends the list.
      {"join", {}},
      {"", {}},
      {"join(", {}},
      {"join(A,", {"A"}},
      {"join(A, B", {"A", "B"}},
      {"join(A B\0C)"s, {"A", "B"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCommand(c.text), c.names) << c.text;
}
