#include "block_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

using namespace std::string_literals;
using Columns = std::vector<std::pair<std::string, std::string>>;

TEST(BlockParser, Blocks) {
  const struct {
    const char* what;
    std::string text;
    std::string name;
    Columns columns;
    std::vector<Row> rows;
  } cases[] = {
      {"example", "PARTS(pid int, pname char(10))\n1, bolt\n2, 'hex nut'\n", "PARTS",
       {{"pid", "int"}, {"pname", "char(10)"}}, {{"1", "bolt"}, {"2", "'hex nut'"}}},
      {"no blank after a comma", "R(a int,b int)\n", "R", {{"a", "int"}, {"b", "int"}}, {{}}},
      {"char length", "R(a char(5), b int)\n", "R", {{"a", "char(5)"}, {"b", "int"}}, {{}}},
      {"blanks in a type are dropped", "R(a char (5), b  in t)\n", "R", {{"a", "char(5)"}, {"b", "int"}}, {{}}},
      {"char without length takes the comma", "R(a char, b int)\n", "R", {{"a", "char)"}, {"b", "int"}}, {{}}},
      {"other types end at their first parenthesis", "R(a varchar(10), b int)\n1, 2\n", "R",
       {{"a", "varchar(10"}}, {{"", "b", "int)"}, {"1", "2"}}},
      {"only a lowercase c opens a length", "R(a Char(5), b int)\n", "R", {{"a", "Char(5"}},
       {{"", "b", "int)"}}},
      {"a comma does not end a column name", "R(a,b int)\n", "R", {{"a,b", "int"}}, {{}}},
      {"blanks before the parenthesis", "PARTS \t(pid int)\n", "PARTS", {{"pid", "int"}}, {{}}},
      {"header over several lines", "R(\na int,\nb char(3)\n)\n1,x\n", "R", {{"a", "int"}, {"b", "char(3)"}},
       {{"1", "x"}}},
      {"rows begin after the header", "R(a int) x\n1\n", "R", {{"a", "int"}}, {{"x"}, {"1"}}},
      {"blanks around values", "R(a int)\n1,  'x, y' ,3\n", "R", {{"a", "int"}}, {{"1", "'x, y'", "3"}}},
      {"quoted value over two lines", "R(a int)\n'x\ny'\n", "R", {{"a", "int"}}, {{"'x\ny'"}}},
      {"a trailing comma continues the row", "R(a int)\n1,2,\n3\n", "R", {{"a", "int"}}, {{"1", "2", "3"}}},
      {"a comma ending the block adds nothing", "R(a int)\n1,\n", "R", {{"a", "int"}}, {{"1"}}},
      {"header only", "R(a int)\n", "R", {{"a", "int"}}, {{}}},
      {"value separators", "R(a int)\n1 2\n'a'b\n'a''b'\nab'c'\n", "R", {{"a", "int"}},
       {{"1", "2"}, {"'a'", "b"}, {"'a'", "'b'"}, {"ab'c'"}}},
      {"empty values", "R(a int)\n1,,2\n,3\n", "R", {{"a", "int"}}, {{"1", "", "2"}, {"", "3"}}},
      {"blank lines and line ends inside the block", "R(a int)\n  1 \n\t\n   \n2\t\n", "R", {{"a", "int"}},
       {{"1"}, {"2"}}},
      {"carriage return is an ordinary byte", "R(a int)\n1\r\n", "R", {{"a", "int"}}, {{"1\r"}}},
      {"a zero byte ends the text", "R(a int)\n1\0,2\n"s, "R", {{"a", "int"}}, {{"1"}}},
      // Texts on which a scan meets the end of the text: it stops there.
      {"unclosed column list", "R(a int\n", "R", {{"a", "int"}}, {{}}},
      {"unclosed list without newline", "R(a int", "R", {{"a", "int"}}, {{}}},
      {"char closes the list and nothing follows", "R(a char)\n", "R", {{"a", "char)"}}, {{}}},
      {"a column without type takes the parenthesis", "R(a)\n1\n", "R", {{"a)", "1"}}, {{}}},
      {"header ends after a comma", "R(a int,\n", "R", {{"a", "int"}, {"", ""}}, {{}}},
      {"name only", "R\n", "R", {{"", ""}}, {{}}},
      {"tabs only", "\t\n", "", {{"", ""}}, {{}}},
      {"empty text", "", "", {{"", ""}}, {{}}},
      {"quoted value without its closing quote", "R(a int)\n1, 'x,\ny\n", "R", {{"a", "int"}},
       {{"1", "'x,\ny\n"}}},
  };
  for (const auto& c : cases) {
    // From a view, and in place in a buffer that becomes the row store.
    Relacio viewed, inPlace;
    viewed.Pharse(c.text);
    ByteBuffer buffer;
    buffer.append(c.text);
    inPlace.Pharse(std::move(buffer));
    for (const Relacio* r : {&viewed, &inPlace}) {
      EXPECT_EQ(r->name, c.name) << c.what;
      EXPECT_EQ(ColumnsOf(*r), c.columns) << c.what;
      EXPECT_EQ(RowsOf(r->rows), c.rows) << c.what;
    }
  }
}

// Quoted values back to back write one byte more than they read: parsed in
// place, they catch up with the text not yet read, however short the header.
TEST(BlockParser, InPlaceValuesCatchingUpWithTheText) {
  for (const std::string header : {"R(a b)", "(a b)", "R(a int)\n"}) {
    for (int n = 1; n <= 24; ++n) {
      std::string text = header;
      std::vector<Row> rows(1);
      for (int i = 0; i < n; ++i) {
        const std::string value = {'\'', static_cast<char>('a' + i), '\''};
        text += value;
        rows[0].push_back(value);
      }
      text += "\nx, y\n";
      rows.push_back({"x", "y"});
      ByteBuffer buffer;
      buffer.append(text);
      Relacio inPlace, viewed;
      inPlace.Pharse(std::move(buffer));
      viewed.Pharse(text);
      EXPECT_EQ(inPlace.rows, viewed.rows) << text;
      EXPECT_EQ(RowsOf(inPlace.rows), rows) << text;
    }
  }
}

