/*
 * Compares the exact bytes printed for small relations in three forms: the report through Printed,
 * CSV through an OutBuffer, and the diagnostic table through PrintTable. In the CSV tests
 * PrintRelation or PutRow fills the buffer, and Finish is called before the stream is read. Make
 * builds the relations, with columns of type int unless a test changes them.
 */
#include "report/printer.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "test_util.h"

// The report header opens a parenthesis and adds none to close it; the one after "char(10" belongs
// to the type. Values go out as stored, with their single quotes and line ends.
TEST(Printer, ReportForm) {
  struct Case {
    const char* what;
    Relacio relation;
    std::string expected;
  };
  Relacio parts = Make("PARTS", {"pid", "pname"}, {{"1", "bolt"}, {"2", "'hex nut'"}});
  parts.columns[1].type = "char(10)";
  Relacio emptyType = Make("R", {"a"}, {});
  emptyType.columns[0].type = "";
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

// CSV leaves out the relation's name and the types. The enclosing single quotes go first, then a
// value holding a comma, a double quote or a line end is wrapped: 'say "hi"' becomes say "hi" and
// then "say ""hi""". Short and long rows are neither padded nor cut.
TEST(Printer, CsvForm) {
  struct Case {
    const char* what;
    Relacio relation;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", Make("R", {"a", "b"}, {{"1", "x"}}), "a,b\n1,x\n"},
      {"single quotes dropped", Make("R", {"a"}, {{"'hex nut'"}, {"''"}}), "a\nhex nut\n\n"},
      {"quotes kept unless both ends", Make("R", {"a", "b", "c"}, {{"'", "'x", "O'Hare"}}), "a,b,c\n','x,O'Hare\n"},
      {"comma quoted", Make("R", {"a"}, {{"'x, y'"}}), "a\n\"x, y\"\n"},
      {"double quotes doubled", Make("R", {"a", "b"}, {{"\"q\"", "'say \"hi\"'"}}), "a,b\n\"\"\"q\"\"\",\"say \"\"hi\"\"\"\n"},
      {"line ends quoted", Make("R", {"a", "b"}, {{"'x\ny'", "'c\rd'"}}), "a,b\n\"x\ny\",\"c\rd\"\n"},
      {"rows of any length", Make("R", {"a", "b"}, {{"1"}, {"1", "2", "3"}, {}}), "a,b\n1\n1,2,3\n\n"},
      {"names in the header", Make("R", {"x,y", "'z'"}, {}), "\"x,y\",z\n"},
      {"no columns", Relacio(), "\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    OutBuffer buffer(out, nullptr, /*csv=*/true);
    PrintRelation(buffer, c.relation.name, c.relation);
    buffer.Finish();
    EXPECT_EQ(out.str(), c.expected) << c.what;
  }
  // A join's row comes in two runs: the left row and the values it adds.
  std::ostringstream out;
  OutBuffer buffer(out, nullptr, /*csv=*/true);
  // Each value in a run ends with a zero byte, so the lengths are given: 2 bytes for 1 and its
  // zero, 7 for 'a, b' and its zero, 9 in all.
  buffer.PutRow(std::string("1\0'a, b'\0", 9), std::string("x\0", 2));
  // An empty left run must not leave a leading comma before y.
  buffer.PutRow({}, std::string("y\0", 2));
  buffer.Finish();
  EXPECT_EQ(out.str(), "1,\"a, b\",x\ny\n");
}

// The rows come to about 1.29 million bytes, so nothing may be lost or repeated where the buffer
// is emptied along the way.
TEST(Printer, LargeRelationIsWrittenWhole) {
  Relacio r = Make("R", {"a"}, {});
  std::string expected = "R(a int\n";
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
  // PrintTable writes to std::cout, so its stream buffer is swapped; it has to be put back before
  // `captured` is destroyed.
  std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
  parts.PrintTable();
  Relacio().PrintTable();
  std::cout.rdbuf(saved);
  EXPECT_EQ(captured.str(),
            "Name: PARTS\n  pid\t  pname\t\n|1\t|bolt\t|\n|2\t|'hex nut'\t|\n\n"
            "Name: \n\n\n");
}
