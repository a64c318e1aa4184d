/*
 * Follows text from the input stream to relations and back out as printed text. LineReader cuts
 * the stream into lines, ReadCommand takes the first line that is not blank, and LoadAll goes on
 * from there with the same reader, turning each block of lines into a relation. ParseCommand and
 * Pharse are also tested alone, on malformed text as well, where the exact result is fixed rather
 * than an error. The remaining tests cover the lookup, insert and storage rules of the relation
 * and its printed forms.
 */
#include "line_reader.h"
#include "relacio.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "test_util.h"

using namespace std::string_literals;
using Columns = std::vector<std::pair<std::string, std::string>>;

// ---- Character tests --------------------------------------------------------

TEST(CharacterTests, BlanksAndLines) {
  // The second argument, when true, takes the newline out of the blanks, so that a scan can stop
  // at the end of its line. A carriage return and a zero byte are not blanks even with false.
  EXPECT_TRUE(iswhite(' ', true));
  EXPECT_TRUE(iswhite('\t', true));
  EXPECT_TRUE(iswhite('\n', false));
  EXPECT_FALSE(iswhite('\n', true));
  EXPECT_FALSE(iswhite('\r', false));
  EXPECT_FALSE(iswhite('\0', false));

  // The result is an index into the text: 3 is the x, while 2 is the newline at which the scan
  // stops when it must stay on the line.
  EXPECT_EQ(skipwhite(" \t\nx", 0, false), 3u);
  EXPECT_EQ(skipwhite(" \t\nx", 0, true), 2u);
  EXPECT_EQ(skipwhite("ab", 1, false), 1u);
  EXPECT_EQ(skipwhite("a  ", 1, false), 3u) << "stops at the end of the text";
  // A start of 5 in a text of one byte is brought back to the size, 1, so the result can always be
  // used as an end position.
  EXPECT_EQ(skipwhite("a", 5, false), 1u) << "never beyond the end";

  // Only spaces make a blank line here; a tab or a carriage return does not. This is stricter than
  // iswhite, and it decides below which lines separate blocks.
  EXPECT_TRUE(iswhiteline(""));
  EXPECT_TRUE(iswhiteline("   "));
  EXPECT_FALSE(iswhiteline(" \t "));
  EXPECT_FALSE(iswhiteline(" \r"));
  EXPECT_TRUE(iswhiteline(" \0x"s)) << "the line ends at a zero byte";
}

// ---- Relation model ---------------------------------------------------------

TEST(RelationModel, GetColumnIndexTakesTheFirstExactMatch) {
  const Relacio none;
  EXPECT_EQ(none.GetColumnIndex("a"), -1);
  // The name "a" stands at 0 and 2, and the lower index wins. Case counts, so "A" is not found.
  const Relacio r = Make("R", {"a", "b", "a"}, {});
  EXPECT_EQ(r.GetColumnIndex("a"), 0);
  EXPECT_EQ(r.GetColumnIndex("b"), 1);
  EXPECT_EQ(r.GetColumnIndex("A"), -1);
  EXPECT_EQ(r.GetColumnIndex("c"), -1);
}

TEST(RelationModel, FindComparesWholeRowsOfTheColumnCount) {
  EXPECT_EQ(Make("R", {"a"}, {}).Find({"1"}), -1);
  // A row is a candidate only if it has as many values as there are columns. Rows 0 and 1 are
  // passed over for their length, and row 2 is found before its equal at 3.
  const Relacio r = Make("R", {"a", "b"}, {{"1"}, {"1", "2", "3"}, {"1", "2"}, {"1", "2"}});
  EXPECT_EQ(r.Find({"1", "2"}), 2) << "first of two equal rows; shorter and longer rows passed over";
  EXPECT_EQ(r.Find({"1"}), -1) << "a probe of another length is never found";
  EXPECT_EQ(r.Find({"1", "2", "3"}), -1);
  EXPECT_EQ(r.Find({"1", "3"}), -1);
  EXPECT_EQ(r.Find({"1", "2 "}), -1);
}

// Repeats are detected only among rows of the column count, here two. The second {"1", "2"} is
// dropped, but both {"1"} rows and both three-value rows stay; {"2", "1"} stays because order
// matters.
TEST(RelationModel, InsertDropsOnlyRepeatsOfFullLength) {
  Relacio r = Make("R", {"a", "b"}, {});
  r.Insert({"1", "2"});
  r.Insert({"1", "2"});
  r.Insert({"1"});
  r.Insert({"1"});
  r.Insert({"1", "2", "3"});
  r.Insert({"1", "2", "3"});
  r.Insert({"2", "1"});
  EXPECT_EQ(RowsOf(r.rows),
            (std::vector<Row>{{"1", "2"}, {"1"}, {"1"}, {"1", "2", "3"}, {"1", "2", "3"}, {"2", "1"}}));
}

TEST(RelationModel, CopiesAreDeep) {
  Relacio source = Make("R", {"a"}, {{"1"}, {"2"}});
  Relacio copy = source;
  copy.name = "S";
  copy.columns[0].name = "z";
  // Changing the last row of the copy would show in the source if the two shared their row
  // storage.
  copy.rows.pop_back();
  copy.rows.push_back({"9"});
  EXPECT_EQ(source.name, "R");
  EXPECT_EQ(source.columns[0].name, "a");
  EXPECT_EQ(RowsOf(source.rows), (std::vector<Row>{{"1"}, {"2"}}));
  EXPECT_EQ(RowsOf(copy.rows), (std::vector<Row>{{"1"}, {"9"}}));

  Relacio moved = std::move(copy);
  EXPECT_EQ(RowsOf(moved.rows), (std::vector<Row>{{"1"}, {"9"}}));
}

TEST(RelationModel, RowsKeepEmptyValuesAndEmptyRows) {
  // AddRow starts an empty row and AddValue appends to the last row. An empty row and an empty
  // value are different things: {} has no values, {"", "x", ""} has three.
  Rows rows;
  rows.push_back({});
  rows.push_back({"", "x", ""});
  rows.AddRow();
  rows.AddValue("y");
  EXPECT_EQ(RowsOf(rows), (std::vector<Row>{{}, {"", "x", ""}, {"y"}}));
  // Two removals take away {"y"} and the three-value row. The row left has no values but still
  // counts as a row.
  rows.pop_back();
  rows.pop_back();
  EXPECT_EQ(RowsOf(rows), (std::vector<Row>{{}}));
}

// ---- Printer ----------------------------------------------------------------

TEST(Printer, ReportForm) {
  struct Case {
    const char* what;
    Relacio relation;
    std::string expected;
  };
  Relacio parts = Make("PARTS", {"pid", "pname"}, {{"1", "bolt"}, {"2", "'hex nut'"}});
  // The type brings its own closing parenthesis, the only one in the expected header.
  parts.columns[1].type = "char(10)";
  Relacio emptyType = Make("R", {"a"}, {});
  emptyType.columns[0].type = "";
  // A row without values prints as an empty line, and three empty values print as two commas. An
  // empty type still leaves the blank that follows the column name.
  const Case cases[] = {
      {"example", parts, "PARTS(pid int, pname char(10)\n1,bolt\n2,'hex nut'\n"},
      {"one empty row", Make("R", {"a"}, {{}}), "R(a int\n\n"},
      {"default relation", Relacio(), "(\n"},
      {"empty type", emptyType, "R(a \n"},
      {"comma in a quoted value", Make("R", {"a", "b"}, {{"1", "'x, y'"}}), "R(a int, b int\n1,'x, y'\n"},
      {"newline in a quoted value", Make("R", {"a"}, {{"'x\ny'"}}), "R(a int\n'x\ny'\n"},
      {"empty values", Make("R", {"a", "b", "c"}, {{"", "", ""}}), "R(a int, b int, c int\n,,\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printed(c.relation), c.expected) << c.what;
}

TEST(Printer, LargeRelationIsWrittenWhole) {
  Relacio r = Make("R", {"a"}, {});
  std::string expected = "R(a int\n";
  // The values 0 to 199999 are all different, so a piece lost, repeated or out of order changes
  // the text.
  for (int i = 0; i < 200000; ++i) {
    r.rows.push_back({std::to_string(i)});
    expected += std::to_string(i);
    expected += "\n";
  }
  EXPECT_EQ(Printed(r), expected);
}

TEST(Printer, PrintTableWritesTheDiagnosticForm) {
  Relacio parts = Make("PARTS", {"pid", "pname"}, {{"1", "bolt"}, {"2", "'hex nut'"}});
  std::ostringstream captured;
  // The old buffer is kept to be restored after the two calls; `captured` is local, and std::cout
  // must not go on pointing into it.
  std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
  parts.PrintTable();
  Relacio().PrintTable();
  std::cout.rdbuf(saved);
  // Each column name is written after two blanks and each value after a bar, both followed by a
  // tab, and an empty line closes the table. The default relation still gives its name line, an
  // empty column line and that closing line.
  EXPECT_EQ(captured.str(),
            "Name: PARTS\n  pid\t  pname\t\n|1\t|bolt\t|\n|2\t|'hex nut'\t|\n\n"
            "Name: \n\n\n");
}

// ---- Command parser ---------------------------------------------------------

TEST(CommandParser, Names) {
  using Names = std::vector<std::string>;
  // Names start after the first parenthesis and are separated by commas or blanks; blanks around a
  // comma add nothing. Two commas in a row give an empty name, but a comma just before the end
  // gives none: "join(A,,B)" has three names and "join(A,)" has one. Only the first closing
  // parenthesis counts, and a second opening one becomes part of a name.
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

// ---- Relation block parser --------------------------------------------------

TEST(BlockParser, Blocks) {
  // Only a type starting with a lowercase c may carry a length in parentheses. In "R(a
  // varchar(10), b int)" the first closing parenthesis therefore ends the column list, leaving the
  // type "varchar(10", and the rest, ", b int)", is read as a row: an empty value, then b, then
  // int).
  const struct {
    const char* what;
    std::string text;
    std::string name;
    // A block with nothing after its header yields one empty row, {{}}, not an empty list. A comma
    // carries the row over the line end, so "1,2,\n3\n" is a single row of three values, while a
    // comma with nothing after it adds no value.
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
    // Both ways of parsing are held to the same expectations, malformed texts included.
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
  // The header is the head start that reading has over writing. These are short, 5 to 9 bytes, so
  // the values soon use it up.
  for (const std::string header : {"R(a b)", "(a b)", "R(a int)\n"}) {
    // Each value such as 'a' is 3 bytes read and 4 written, so n values gain n bytes. Up to 24 of
    // them go well past the longest header, and each n stops at a different point around the
    // catch-up.
    for (int n = 1; n <= 24; ++n) {
      std::string text = header;
      std::vector<Row> rows(1);
      for (int i = 0; i < n; ++i) {
        // Each value has its own letter, from a to at most x, so one overwritten by its neighbour
        // shows in the comparison.
        const std::string value = {'\'', static_cast<char>('a' + i), '\''};
        text += value;
        rows[0].push_back(value);
      }
      // An ordinary row after the quoted ones shows whether the text still to be read survived.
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

// ---- Line reader and input file reader --------------------------------------

namespace {

// What a stream gave when read until Next returned false.
struct ReadResult {
  std::vector<std::string> lines;
  LineReader::Error error;
  std::size_t lineNumber;
};

// Lines are copied out of the view at once, so the result does not depend on how long the reader
// keeps their bytes. Next returns false both at the end of the input and on a line that is too
// long; error(), read after the loop, tells the two apart.
ReadResult ReadLines(const std::string& input) {
  std::istringstream in(input);
  LineReader reader(in);
  ReadResult result;
  std::string_view line;
  while (reader.Next(line)) result.lines.emplace_back(line);
  result.error = reader.error();
  result.lineNumber = reader.LineNumber();
  return result;
}

}  // namespace

TEST(LineReader, LinesAndTheirLimit) {
  using E = LineReader::Error;
  // 254 bytes is the longest line accepted. A carriage return is free only as part of CR LF: 254
  // bytes and CR LF pass, but 254 bytes and a lone CR at the end of the input count as 255.
  const std::string l254(254, 'x'), l255(255, 'x');
  const struct {
    const char* what;
    // A zero byte cuts what is handed out, not what is read: "ab\0cd\nef\n" gives ab and then ef.
    // Of several carriage returns before a newline, only the last is dropped.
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
    // The line that is too long is counted although it is not handed out: after one good line the
    // number is 2.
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
    // Lengths run from 0 to 254, the limit, and then start again; the letter changes with each
    // line.
    std::string line(i % 255, static_cast<char>('a' + i % 26));
    input += line;
    // An empty line has no byte to overwrite, so it is left out.
    if (i % 97 == 0 && !line.empty()) {
      // For a line of 97 bytes this is the byte at index 48, counted back from the end of the
      // input, and the expected line is cut to 97 - 48 - 1 = 48 bytes to match.
      input[input.size() - line.size() / 2 - 1] = '\0';
      line.resize(line.size() - line.size() / 2 - 1);
    }
    expected.push_back(line);
    input += i % 3 == 0 ? "\r\n" : "\n";
  }
  const ReadResult got = ReadLines(input);
  EXPECT_EQ(got.error, LineReader::Error::kNone);
  EXPECT_EQ(got.lines, expected);
  EXPECT_EQ(got.lineNumber, expected.size());

  // An error this late shows that the line count has held through all the refills before it.
  input += std::string(300, 'z');
  input += "\n";
  const ReadResult tooLong = ReadLines(input);
  EXPECT_EQ(tooLong.error, LineReader::Error::kLineTooLong);
  EXPECT_EQ(tooLong.lineNumber, expected.size() + 1);
}

TEST(LineReader, EndFlagFollowsTheLastRead) {
  std::istringstream withNewline("a\n");
  LineReader reader(withNewline);
  std::string_view line;
  ASSERT_TRUE(reader.Next(line));
  // The newline completes the line, so the reader need not look past it; only the next, failing
  // call finds the end. Without a newline, the end of the input is what completes the line.
  EXPECT_FALSE(reader.AtEnd()) << "a line with its newline does not reach the end";
  EXPECT_FALSE(reader.Next(line));
  EXPECT_TRUE(reader.AtEnd());

  std::istringstream withoutNewline("a");
  LineReader last(withoutNewline);
  ASSERT_TRUE(last.Next(line));
  EXPECT_EQ(line, "a");
  EXPECT_TRUE(last.AtEnd()) << "a last line without newline reaches the end";
}

TEST(InputReader, CommandLineAndBlocks) {
  struct Expect {
    std::string name;
    std::size_t rows;
  };
  // Where no separator is found, the next header is read as a row. In "A(x int)\n1\nB(y int)\n2\n"
  // the rows are 1, then B(y and int), then 2, which gives A three rows. A line holding a tab
  // separates nothing either, but lines of spaces do.
  const struct {
    const char* what;
    std::string input;
    std::string command;
    std::vector<Expect> relations;
  } cases[] = {
      {"two blocks", "join(A)\n\nA(x int)\n1\n\nB(y int)\n2\n3\n", "join(A)", {{"A", 1}, {"B", 2}}},
      {"blank and space lines around", "\n  \njoin(A)\n\n   \n\nA(x int)\n1\n \n\nB(y int)\n2\n\n  \n",
       "join(A)", {{"A", 1}, {"B", 1}}},
      {"no newline at the end", "join(A)\n\nA(x int)\n1\n\nB(y int)\n2", "join(A)", {{"A", 1}, {"B", 1}}},
      {"spaces without newline at the end", "join(A)\nA(x int)\n1\n\nB(y int)\n2\n   ", "join(A)",
       {{"A", 1}, {"B", 1}}},
      {"no blank line after the command", "join(A)\nA(x int)\n1\n", "join(A)", {{"A", 1}}},
      {"command only, no newline", "join(A)", "join(A)", {}},
      {"command only, with newline", "join(A)\n", "join(A)", {}},
      {"command and blank lines", "join(A)\n\n  \n\n", "join(A)", {}},
      {"no blank line between blocks", "join(A)\n\nA(x int)\n1\nB(y int)\n2\n", "join(A)", {{"A", 3}}},
      {"a tab line joins blocks", "join(A)\n\nA(x int)\n1\n\t\nB(y int)\n2\n", "join(A)", {{"A", 3}}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    LineReader reader(in);
    std::string command;
    // Has to come before LoadAll, which would otherwise meet the command line as part of a block.
    ASSERT_TRUE(ReadCommand(reader, command)) << c.what;
    EXPECT_EQ(command, c.command) << c.what;
    const std::vector<Relacio> relations = LoadAll(reader);
    EXPECT_EQ(reader.error(), LineReader::Error::kNone) << c.what;
    // Stops the test on a different count, as the loop below indexes both lists.
    ASSERT_EQ(relations.size(), c.relations.size()) << c.what;
    for (std::size_t i = 0; i < relations.size(); ++i) {
      EXPECT_EQ(relations[i].name, c.relations[i].name) << c.what;
      EXPECT_EQ(relations[i].rows.size(), c.relations[i].rows) << c.what;
    }
  }
}

TEST(InputReader, LargeBlocksComeOutAsEachParsedAlone) {
  // Blocks large enough to be parsed on another thread while the next one is
  // read: the relations keep file order and equal what each block gives.
  std::vector<std::string> blocks;
  for (int b = 0; b < 3; ++b) {
    std::string block = Cat({"R", std::to_string(b), "(k int, v char(9))\n"});
    // Each block comes to roughly half a million bytes. The key grows by b + 1 per row, so row 5
    // starts with 5, 10 or 15, and rows that end up in the wrong block are noticed.
    for (int i = 0; i < 30000; ++i) block += Cat({std::to_string(i * (b + 1)), ", 'v ", std::to_string(i), "'\n"});
    blocks.push_back(block);
  }
  // Every block ends with a newline, so the added "\n" and "  \n" are whole lines, one empty and
  // one of spaces. The command leaves out R1, yet all three blocks must be loaded.
  std::istringstream in(Cat({"join(R0, R2)\n\n", blocks[0], "\n", blocks[1], "  \n", blocks[2]}));
  LineReader reader(in);
  std::string command;
  ASSERT_TRUE(ReadCommand(reader, command));
  const std::vector<Relacio> relations = LoadAll(reader);
  ASSERT_EQ(reader.error(), LineReader::Error::kNone);
  ASSERT_EQ(relations.size(), blocks.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    Relacio alone;
    alone.Pharse(blocks[b]);
    EXPECT_EQ(relations[b].name, alone.name);
    EXPECT_EQ(ColumnsOf(relations[b]), ColumnsOf(alone));
    EXPECT_EQ(relations[b].rows, alone.rows) << "block " << b;
  }
}

TEST(InputReader, NoCommandLine) {
  // In the last input the reader takes the carriage returns off, leaving an empty line and one of
  // a single space, both blank. Running out of input this way is not a reader error.
  for (const std::string input : {"", "\n", "   \n\n  ", "\r\n \r\n"}) {
    std::istringstream in(input);
    LineReader reader(in);
    std::string command;
    EXPECT_FALSE(ReadCommand(reader, command)) << '"' << input << '"';
    EXPECT_EQ(reader.error(), LineReader::Error::kNone);
  }
}
