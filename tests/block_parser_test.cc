#include "read/block_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "test_util.h"

using namespace std::string_literals;
using Columns = std::vector<std::pair<std::string, std::string>>;

namespace {

// A block as the reader hands it over: pieces of whole lines.
using Pieces = std::vector<std::string>;

// The block whole, a line at a time, and in two pieces at every line end.
std::vector<Pieces> EveryCut(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t p = 0; p < text.size();) {
    // Each line keeps its line end. Where none is left, find gives npos and min lowers it to the
    // last index: for "ab" at p = 0, end is min(npos, 1) + 1 = 2. An empty text never gets here,
    // where size() - 1 would wrap around.
    const std::size_t end = std::min(text.find('\n', p), text.size() - 1) + 1;
    lines.push_back(text.substr(p, end - p));
    p = end;
  }
  // A text of n lines gets n + 1 cuts. An empty text gets two: one empty piece, and no piece at
  // all.
  std::vector<Pieces> cuts{{text}, lines};
  for (std::size_t k = 1; k < lines.size(); ++k) {
    Pieces two(2);
    // Lines before k go to the first piece, the rest to the second. As k runs from 1 to the line
    // count less one, neither piece is empty: three lines are cut as 1 + 2 and 2 + 1.
    for (std::size_t i = 0; i < lines.size(); ++i) two[i < k ? 0 : 1] += lines[i];
    cuts.push_back(two);
  }
  return cuts;
}

// Tells the cuts apart in a failure message: 1 is the whole text, 2 may be any of the cuts in two,
// and a larger number is the cut into lines.
std::string Named(const Pieces& pieces) { return std::to_string(pieces.size()) + " pieces"; }

// With `ahead`, every piece but the first and the last is parsed ahead too,
// as by another thread, and given with its rows.
Relacio Parsed(const Pieces& pieces, const BlockNotes* notes = nullptr, bool ahead = false) {
  Relacio relation;
  BlockParser parser(&relation, notes);
  RowsAhead rows;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    if (!ahead || i == 0 || last) {
      parser.Feed(pieces[i], last, relation.rows);
      continue;
    }
    const auto lines = static_cast<std::size_t>(std::count(pieces[i].begin(), pieces[i].end(), '\n'));
    BlockParser::ReadAhead(pieces[i], lines, rows);
    parser.Feed(pieces[i], last, relation.rows, lines, rows);
  }
  if (pieces.empty()) parser.Feed("", true, relation.rows);
  return relation;
}

}  // namespace

TEST(BlockParser, Blocks) {
  const struct {
    const char* what;
    std::string text;
    std::string name;
    Columns columns;
    std::vector<Row> rows;
  } cases[] = {
      {"example",
       "PARTS(pid int, pname char(10))\n1, bolt\n2, 'hex nut'\n",
       "PARTS",
       {{"pid", "int"}, {"pname", "char(10)"}},
       {{"1", "bolt"}, {"2", "'hex nut'"}}},
      {"no blank after a comma", "R(a int,b int)\n", "R", {{"a", "int"}, {"b", "int"}}, {{}}},
      {"char length", "R(a char(5), b int)\n", "R", {{"a", "char(5)"}, {"b", "int"}}, {{}}},
      {"blanks in a type are dropped", "R(a char (5), b  in t)\n", "R", {{"a", "char(5)"}, {"b", "int"}}, {{}}},
      {"char without length takes the comma", "R(a char, b int)\n", "R", {{"a", "char)"}, {"b", "int"}}, {{}}},
      {"other types end at their first parenthesis",
       "R(a varchar(10), b int)\n1, 2\n",
       "R",
       {{"a", "varchar(10"}},
       {{"", "b", "int)"}, {"1", "2"}}},
      {"only a lowercase c opens a length", "R(a Char(5), b int)\n", "R", {{"a", "Char(5"}}, {{"", "b", "int)"}}},
      {"a comma does not end a column name", "R(a,b int)\n", "R", {{"a,b", "int"}}, {{}}},
      {"blanks before the parenthesis", "PARTS \t(pid int)\n", "PARTS", {{"pid", "int"}}, {{}}},
      {"header over several lines",
       "R(\na int,\nb char(3)\n)\n1,x\n",
       "R",
       {{"a", "int"}, {"b", "char(3)"}},
       {{"1", "x"}}},
      {"rows begin after the header", "R(a int) x\n1\n", "R", {{"a", "int"}}, {{"x"}, {"1"}}},
      {"blanks around values", "R(a int)\n1,  'x, y' ,3\n", "R", {{"a", "int"}}, {{"1", "'x, y'", "3"}}},
      {"quoted value over two lines", "R(a int)\n'x\ny'\n", "R", {{"a", "int"}}, {{"'x\ny'"}}},
      {"a trailing comma continues the row", "R(a int)\n1,2,\n3\n", "R", {{"a", "int"}}, {{"1", "2", "3"}}},
      {"a comma ending the block adds nothing", "R(a int)\n1,\n", "R", {{"a", "int"}}, {{"1"}}},
      {"header only", "R(a int)\n", "R", {{"a", "int"}}, {{}}},
      {"value separators",
       "R(a int)\n1 2\n'a'b\n'a''b'\nab'c'\n",
       "R",
       {{"a", "int"}},
       {{"1", "2"}, {"'a'", "b"}, {"'a'", "'b'"}, {"ab'c'"}}},
      {"empty values", "R(a int)\n1,,2\n,3\n", "R", {{"a", "int"}}, {{"1", "", "2"}, {"", "3"}}},
      {"blank lines and line ends inside the block",
       "R(a int)\n  1 \n\t\n   \n2\t\n",
       "R",
       {{"a", "int"}},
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
      {"quoted value without its closing quote", "R(a int)\n1, 'x,\ny\n", "R", {{"a", "int"}}, {{"1", "'x,\ny\n"}}},
  };
  for (const auto& c : cases) {
    // Whole, and in pieces cut at every line end, the pieces between parsed
    // by the parser or ahead of it (where a piece begins inside a row that
    // the piece before left open, the rows parsed ahead are not taken).
    for (const Pieces& pieces : EveryCut(c.text))
      for (const bool ahead : {false, true}) {
        const Relacio r = Parsed(pieces, nullptr, ahead);
        const std::string where = std::string(c.what) + ", " + Named(pieces) + (ahead ? ", ahead" : "");
        EXPECT_EQ(r.name, c.name) << where;
        EXPECT_EQ(ColumnsOf(r), c.columns) << where;
        EXPECT_EQ(RowsOf(r.rows), c.rows) << where;
      }
  }
}

// With notes, the parse says what it did, at the right input line, and reads
// the block exactly as without: from a view and in place (where the rows are
// written over the text as it is read, and where quoted values back to back
// make it copy the rest of the text out).
TEST(BlockParser, NotesWhatTheReadingDid) {
  using K = FindingKind;
  using Expected = std::vector<std::pair<K, std::size_t>>;
  const struct {
    const char* what;
    std::string text;
    Expected notes;  // kind and line; the block begins at line 10
  } cases[] = {
      {"clean", "R(a int, b char(2))\n1, x\n'y, z', 2\n", {}},
      {"long and short rows", "R(a int, b int)\n1, 2, 3\n4\n5, 6\n", {{K::kLongRow, 11}, {K::kShortRow, 12}}},
      {"a row over two lines", "R(a int, b int)\n1,\n2\n3\n", {{K::kRowGoesOn, 11}, {K::kShortRow, 13}}},
      {"a comma ends the block", "R(a int, b int)\n1, 2\n3,\n", {{K::kShortRow, 12}}},
      {"a row goes on into a quote over lines",
       "R(a int, b int, c int)\n1,\n'x\ny', 2\n",
       {{K::kRowGoesOn, 11}}},
      {"values that begin with a double quote",
       "R(a text, b text)\n\"x, y\"\n\"z\", \"1\"\n'\"q\"', 2\n",
       {{K::kDoubleQuote, 11}, {K::kDoubleQuote, 12}}},
      {"a double quote in a row over lines", "R(a text, b text)\n\"x, 'y\nz'\n", {{K::kDoubleQuote, 11}}},
      {"no blank before a type", "R(k, v)\n1\n", {{K::kNameHoldsComma, 10}}},
      {"no blank at all",
       "R(a,b)\n1\n",
       {{K::kUnclosedHeader, 10}, {K::kNameHoldsComma, 10}, {K::kNoRows, 10}}},
      {"a type of words", "R(IMDB Rating real, t char (10))\n1, 2\n", {{K::kTypeOfWords, 10}}},
      {"a type of words on the next line", "R(a int,\nlong name text)\n1, 2\n", {{K::kTypeOfWords, 11}}},
      {"a quoted line end", "R(a int, b int)\n'x\ny', 1\n2\n", {{K::kShortRow, 13}}},
      {"blank lines inside", "R(a int)\n1\n   \n\n2, 3\n", {{K::kLongRow, 14}}},
      {"a quote never closed", "R(a int)\n1\n'open\n2\n", {{K::kUnclosedQuote, 12}}},
      {"varchar closes the list", "R(a varchar(5), b int)\n1\n", {{K::kTypeEndsColumns, 10}, {K::kLongRow, 10}}},
      {"a header over lines",
       "R(a int,\nb varchar(5),\nc int)\n1\n",
       {{K::kTypeEndsColumns, 11}, {K::kLongRow, 11}, {K::kRowGoesOn, 11}, {K::kShortRow, 13}}},
      {"back-to-back quotes",
       "R(a int, b int)'x''y''z'\n1\n",
       {{K::kLongRow, 10}, {K::kDoubledQuote, 10}, {K::kShortRow, 11}}},
      {"a doubled quote on a later line", "R(a int, b int)\n1, 2\n'it''s', 3\n", {{K::kLongRow, 12}, {K::kDoubledQuote, 12}}},
      {"a header without (", "R a int, b int)\n1\n", {{K::kNoParenthesis, 10}, {K::kNameHoldsComma, 10}}},
      {"a comma inside a type's parentheses", "R(a int, p numeric(10,2), q int)\n1, 2, 3\n", {{K::kCommaInType, 10}}},
      {"a column twice", "R(a int, b int, a int)\n1, 2, 3\n", {{K::kRepeatedColumn, 10}}},
      {"no rows", "R(a int)\n", {{K::kNoRows, 10}}},
      {"no closing parenthesis", "R(a int,\nb int\n", {{K::kUnclosedHeader, 10}, {K::kNoRows, 10}}},
      {"a column twice in a list never closed",
       "R(a int,\nb int, a\n",
       {{K::kUnclosedHeader, 10}, {K::kRepeatedColumn, 11}, {K::kNoRows, 10}}},
  };
  for (const auto& c : cases) {
    for (const Pieces& pieces : EveryCut(c.text)) {
      // New for each cut, since findings add up in the object they are noted in.
      Findings findings;
      const BlockNotes notes{10, &findings};
      const Relacio noted = Parsed(pieces, &notes);
      Relacio plain;
      // Always the whole text without notes, so the comparison covers the cutting as well as the
      // notes.
      ParseBlock(c.text, &plain);
      EXPECT_EQ(Printed(noted), Printed(plain)) << c.what;
      // Shown in line order, those of one line in the order noted.
      Expected got, expected = c.notes;
      std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.second < b.second; });
      for (const Finding& finding : findings.Shown()) got.emplace_back(finding.kind, finding.line);
      EXPECT_EQ(got, expected) << c.what << ", " << Named(pieces);
    }
  }
}

// Without notes, a row line of the usual form (values separated by a comma
// and at most one blank, no quote, within 32 or 64 bytes) is read in one
// step. Lines of that form, and lines that miss it by a byte (at the
// boundary of 32 or 64 bytes, a doubled comma or blank, a blank before a
// comma, a comma or blank at an end, a quote), each among lines enough to
// be read so, must read as the reference scan reads them.
TEST(BlockParser, UsualRowLinesAndTheirNearMissesReadAsTheReference) {
  const std::string longest(29, 'v');  // "a," and it: 31 bytes, the longest line read in the first window
  const std::string wide = "1, 22, 333, 4444, 55555, 666666, 7777777, 88888888";  // in the second
  const char* const lines[] = {"ab, cd, ef", "ab,cd", "ab,\tcd", "1", "ab , cd", "ab,  cd", "ab,, cd", "ab, ,cd",
                               ",ab", "ab,", "ab, ", "ab ", " ab", "a'b, c", "'ab', c", "ab, 'c d'", "ab\tcd", "a,b c"};
  std::vector<std::string> cases(std::begin(lines), std::end(lines));
  for (const std::string& longer : {longest, longest + longest + "vv"}) {  // 31 and 63 bytes after "a,"
    cases.push_back("a," + longer);
    cases.push_back("a," + longer + "w");
    cases.push_back("a, " + longer);
  }
  for (const char* tail : {"", ",", " ", " x", ", 'x'", ",, x", ", , x"}) cases.push_back(wide + tail);
  for (const std::string& line : cases) {
    std::string text = "R(a int, b int)\n";
    for (int i = 0; i < 4; ++i) text += line + "\n" + "x, y\n";
    for (const Pieces& pieces : EveryCut(text)) {
      Findings findings;
      const BlockNotes notes{1, &findings};
      ASSERT_TRUE(Parsed(pieces).rows == Parsed(pieces, &notes).rows) << "'" << line << "', " << Named(pieces);
    }
  }
  EXPECT_EQ(RowsOf(Parsed({"R(a int, b int)\nab, cd,\tef, g\n" + std::string(40, 'z') + "\n"}).rows),
            (std::vector<Row>{{"ab", "cd", "ef", "g"}, {std::string(40, 'z')}}));
}

// Without notes, rows are read by a faster scan (a table, sixteen bytes at a
// time); with them, by the reference one. Random blocks of quotes, commas,
// blanks, line ends and values longer than sixteen bytes, whole and cut at
// every line end, must read alike both ways.
TEST(BlockParser, TheFastScanReadsAsTheReference) {
  // The two long values have 25 and 17 bytes, so they reach past one step of sixteen. The number
  // of entries must match the 13 used to pick one below.
  static const char* const kPieces[] = {"a",  "bcdefghijklmnopqrstuvwxyz", ",", ", ", " ", "\t", "\n",
                                        "'", "'q, r'",                     "''", "x'y", ",\n", "0123456789abcdefg"};
  for (unsigned seed = 1; seed <= 400; ++seed) {
    // The standard fixes the output of mt19937, so the seed in a failure message gives the same
    // text again on any platform.
    std::mt19937 random(seed);
    // No line end follows the header, so the first row may begin on the header's own line.
    std::string text = "R(a int, b int)";
    // Adds 0 to 39 pieces; k is tested before it is lowered, so 0 adds none.
    for (unsigned k = random() % 40; k-- > 0;) text += kPieces[random() % 13];
    if (random() % 2) text += "\n";
    for (const Pieces& pieces : EveryCut(text)) {
      Findings findings;
      const BlockNotes notes{1, &findings};
      // ASSERT ends the test at the first text read differently.
      ASSERT_TRUE(Parsed(pieces).rows == Parsed(pieces, &notes).rows) << "seed " << seed << ", " << Named(pieces);
    }
  }
}
