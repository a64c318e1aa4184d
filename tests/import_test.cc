#include "import/import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "import/csv_reader.h"
#include "port/platform.h"
#include "run.h"
#include "temp_folder.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

// A text file as the other systems write it: a Windows build's lines end
// with CR LF.
std::string WithoutCarriageReturns(std::string text) {
  if (!kCarriageReturnLineEnds) return text;
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
  return lf;
}

Records ReadAll(const std::string& text, std::vector<std::string>* problems = nullptr) {
  std::istringstream in(text);
  CsvReader reader(in);
  Records records;
  for (std::vector<std::string> fields; reader.Next(fields);) {
    records.push_back(fields);
    if (problems != nullptr && !reader.problem().empty())
      problems->push_back(std::to_string(reader.line()) + " " + reader.problem());
  }
  return records;
}

// A CSV file's text, lines ended by `lineEnd`: each field in double quotes
// where it needs them, and, `loneEmpty`, a record of one empty field as "",
// as CSV writers tell it from an empty line.
std::string CsvText(const Records& records, const char* lineEnd = "\r\n", bool loneEmpty = true) {
  std::string text;
  for (const auto& record : records) {
    if (loneEmpty && record.size() == 1 && record[0].empty()) {
      text += std::string("\"\"") + lineEnd;
      continue;
    }
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) text += ',';
      const std::string& field = record[i];
      if (field.find_first_of(",\"\r\n") == std::string::npos) {
        text += field;
        continue;
      }
      text += '"';
      for (char c : field) text += c == '"' ? std::string("\"\"") : std::string(1, c);
      text += '"';
    }
    text += lineEnd;
  }
  return text;
}

// Imports `csv` as relation T; the block, or the problems told.
std::string Imported(const TempFolder& folder, const std::string& csv, std::vector<std::string>* problems,
                     ImportOptions options = {}) {
  WriteFile(folder / "in.csv", csv);
  std::filesystem::remove(folder / "block.txt");
  options.name = "T";
  options.input = (folder / "in.csv").string();
  options.output = (folder / "block.txt").string();
  options.temporaryFolder = folder.path().string();
  const Outcome outcome = Import(options, [&](const std::string& line) {
    problems->push_back(line.substr(line.find("in.csv:") + 7, line.size() - line.find("in.csv:") - 8));
  });
  if (outcome.failure) problems->push_back(outcome.failure->message);
  if (outcome.status != 0) return {};
  return WithoutCarriageReturns(ReadFile(folder / "block.txt"));
}

// The block as a whole input, its result as CSV (--csv).
std::string AsCsv(const TempFolder& folder, const std::string& block) {
  WriteFile(folder / "input.txt", "join(T)\n\n" + block);
  RunOptions options;
  options.input = (folder / "input.txt").string();
  options.report = (folder / "out.csv").string();
  options.csv = true;
  options.resources.memory = std::uint64_t{1} << 30;
  options.resources.temporaryFolder = folder.path().string();
  EXPECT_EQ(Run(options).status, 0);
  return WithoutCarriageReturns(ReadFile(folder / "out.csv"));
}

}  // namespace

TEST(CsvReader, ReadsRecordsAsTheRfcWritesThem) {
  const struct {
    const char* what;
    std::string text;
    Records records;
  } cases[] = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"CR LF, and no line end at the end", "a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"quoted commas, quotes and line ends",
       "\"x, y\",\"say \"\"hi\"\"\",\"two\nlines\"\n",
       {{"x, y", "say \"hi\"", "two\nlines"}}},
      {"empty fields", ",,\n\"\",x,\n", {{"", "", ""}, {"", "x", ""}}},
      {"a byte order mark, and empty lines",
       "\xEF\xBB\xBF"
       "a\n\n\r\nb\n\n",
       {{"a"}, {"b"}}},
      {"a quote inside an unquoted field is a character", "ab\"c,d\n", {{"ab\"c", "d"}}},
      {"blanks stay", " a , b \n", {{" a ", " b "}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    EXPECT_EQ(ReadAll(c.text, &problems), c.records) << c.what;
    EXPECT_TRUE(problems.empty()) << c.what;
  }
  std::vector<std::string> problems;
  EXPECT_EQ(ReadAll("a\n\"x\"y,z\n\"open\n", &problems), (Records{{"a"}, {"xy", "z"}, {"open\n"}}));
  EXPECT_EQ(problems, (std::vector<std::string>{"2 text follows a field's closing double quote",
                                                "3 a field's double quote is never closed"}));
}

// Every value a CSV field holds comes back from the block through --csv as
// it was: commas, blanks, double quotes, line ends, empty values, a single
// quote where it can stand bare, rows past a line's length and past the
// header's.
TEST(Import, ValuesComeBackThroughCsv) {
  // Line ends with text after them: a line of blanks inside a value would
  // end the block, which the import tells (below).
  static const char* const kPieces[] = {"a", "b c", ",", "\"", "\nz", "x\ny", "", " ", "42", "\t"};
  TempFolder folder;
  for (unsigned seed = 1; seed <= 100; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    const unsigned columns = 1 + pick(6);
    Records records(1);
    for (unsigned c = 0; c < columns; ++c) records[0].push_back("c" + std::to_string(c));
    for (unsigned r = 1 + pick(6); r-- > 0;) {
      std::vector<std::string> record;
      for (unsigned c = 0; c < columns; ++c) {
        std::string value;
        for (unsigned k = pick(4); k-- > 0;) value += kPieces[pick(10)];
        if (pick(8) == 0) value = std::string(60, static_cast<char>('a' + pick(26)));  // lines pass 254 bytes
        if (pick(10) == 0) value = "O'Hare";                                           // a single quote, bare
        record.push_back(value);
      }
      records.push_back(record);
    }
    std::vector<std::string> problems;
    const std::string block = Imported(folder, CsvText(records), &problems);
    ASSERT_TRUE(problems.empty()) << "seed " << seed << ": " << problems[0];
    // --csv writes a row of one empty value as an empty line.
    ASSERT_EQ(AsCsv(folder, block), CsvText(records, "\n", false)) << "seed " << seed << "\n" << block;
  }
}

// What the format cannot carry is told, every value with its line, and
// nothing is written; --rename and --apostrophe mend what they can.
TEST(Import, TellsEveryValueTheFormatCannotCarry) {
  TempFolder folder;
  std::vector<std::string> problems;
  const std::string csv = "city,code\nCoeur D'Alene,COE\n'quoted',X\nok,\"a\r\nb\"\n\"x\n \ny\",Y\n" +
                          std::string(300, 'w') + ",Z\nSt. Mary's,MRY\n";
  EXPECT_EQ(Imported(folder, csv, &problems), "");
  // Records begin at lines 2, 3, 4 (and 5), 6 (to 8), 9, 10.
  const std::vector<std::string> kLines = {"2:", "3:", "4:", "6:", "9:", "10"};
  ASSERT_EQ(problems.size(), kLines.size());
  for (std::size_t i = 0; i < problems.size(); ++i) EXPECT_EQ(problems[i].substr(0, 2), kLines[i]) << problems[i];
  EXPECT_FALSE(std::filesystem::exists(folder / "block.txt")) << "nothing is written";

  problems.clear();
  ImportOptions mend;
  mend.apostrophe = "’";
  mend.renames = {{"code", "iata"}};
  EXPECT_EQ(Imported(folder, "city,code\nCoeur D'Alene,COE\n", &problems, mend),
            "T(city text, iata text)\n'Coeur D’Alene', 'COE'\n");
  EXPECT_TRUE(problems.empty());

  mend.renames = {{"origin", "iata"}};
  Imported(folder, "city,code\nx,y\n", &problems, mend);
  EXPECT_EQ(problems, (std::vector<std::string>{"1: --rename origin=iata: no column is named origin"}));

  problems.clear();
  Imported(folder, "city,code\n", &problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("no record follows the header"), std::string::npos);
  problems.clear();
  Imported(folder, "", &problems);
  EXPECT_EQ(problems, (std::vector<std::string>{"no header: the file holds no record"}));
}

TEST(Import, NamesACsvHeaderCannotGiveAreMended) {
  TempFolder folder;
  std::vector<std::string> problems;
  EXPECT_EQ(Imported(folder, "a b,\"c,d\",,(x)\n1,2,3,4\n", &problems),
            "T(a_b text, c_d text, column_3 text, _x_ text)\n'1', '2', '3', '4'\n");
  EXPECT_EQ(RelationNameProblem("AIRPORTS"), "");
  for (const char* bad : {"", "A B", "A(", "A,B", "A)"}) EXPECT_NE(RelationNameProblem(bad), "") << bad;
}
