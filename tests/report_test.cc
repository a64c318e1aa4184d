#include "report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "join/listing.h"
#include "nested_loop_join.h"
#include "test_util.h"

using Columns = std::vector<std::pair<std::string, std::string>>;

namespace {

// A report as the tool writes it: the relations as they are read, the first
// join started meanwhile, then the result of those the command lists.
std::string AsTheToolWrites(std::vector<Relacio> file, const std::vector<std::string>& names,
                            const JoinOptions& options, bool freeRows) {
  std::ostringstream out;
  OutBuffer buffer(out);
  buffer.Put("join\n\n");
  std::vector<const Relacio*> all;
  for (const Relacio& relation : file) {
    PrintRelation(buffer, relation.name, relation);
    buffer.Put('\n');
    all.push_back(&relation);
  }
  JoinStart start(names, options);  // gone before the relations it reads
  for (const Relacio* relation : all)
    if (TimesListed(names, relation->name) > 0) start.Read(*relation);
  std::vector<Side> sides;
  for (const Relacio* relation : JoinOrder(all, names)) sides.push_back(Side{relation});
  ResultOptions result;
  result.chain.join = options;
  if (!sides.empty()) result.firstRepeats = start.RepeatsOf(sides[0].relation);
  if (freeRows)
    result.grouped = [&](const std::vector<const Relacio*>& stillRead) {
      for (Relacio& relation : file)
        if (std::find(stillRead.begin(), stillRead.end(), &relation) == stillRead.end()) relation.rows = Rows();
    };
  WriteResult(buffer, sides, result);
  buffer.Finish();
  return out.str();
}

// The report of join(A, B) on a file of `a` and `b`, by both threadings,
// holds the result that a join held whole gives, of more than `atLeast` rows.
void ExpectReportHoldsTheJoinHeldWhole(const Relacio& a, const Relacio& b, std::size_t atLeast) {
  const std::vector<Relacio> file = {a, b};
  for (const Parallelism& parallel : BothThreadings()) {
    JoinOptions options;
    options.parallel = parallel;
    const Relacio whole = JoinWith(a, b, options);
    ASSERT_GT(whole.rows.size(), atLeast);
    std::ostringstream streamed;
    WriteReport(streamed, "join", file, {"A", "B"}, options);
    const std::string expected = "join\n\n" + Printed(a) + '\n' + Printed(b) + '\n' + Printed(whole);
    EXPECT_TRUE(streamed.str() == expected) << Named(parallel);
  }
}

}  // namespace

TEST(JoinListed, FoldsInFileOrder) {
  const Relacio a = Make("A", {"x", "y"}, {{"1", "p"}, {"1", "p"}, {"2", "q"}});
  const Relacio b = Make("B", {"z", "x"}, {{"9", "1"}});
  const std::vector<Relacio> file = {a, b};
  using Names = std::vector<std::string>;

  const Relacio swapped = JoinListed(file, Names{"B", "A"});
  EXPECT_EQ(swapped.name, "result");
  EXPECT_EQ(ColumnsOf(swapped), (Columns{{"x", "int"}, {"y", "int"}, {"z", "int"}}));
  EXPECT_EQ(RowsOf(swapped.rows), (std::vector<Row>{{"1", "p", "9"}}));

  const Relacio single = JoinListed(file, Names{"A"});
  EXPECT_EQ(single.name, "result");
  EXPECT_EQ(RowsOf(single.rows), RowsOf(a.rows)) << "one match: the relation as read, repeats kept";

  const Relacio self = JoinListed(file, Names{"A", "A"});
  EXPECT_EQ(RowsOf(self.rows), (std::vector<Row>{{"1", "p"}, {"2", "q"}}));

  const Relacio absent = JoinListed(file, Names{"C", "a"});
  EXPECT_EQ(Printed(absent), "(\n");

  const std::vector<Relacio> twice = {a, Make("A", {"x", "w"}, {{"2", "r"}})};
  EXPECT_EQ(RowsOf(JoinListed(twice, Names{"A"}).rows), (std::vector<Row>{{"2", "q", "r"}}))
      << "both relations of a listed name are used";

  const std::vector<Relacio> unnamed = {Make("", {"x"}, {{"1"}})};
  EXPECT_EQ(RowsOf(JoinListed(unnamed, Names{""}).rows), (std::vector<Row>{{"1"}}));
  EXPECT_EQ(JoinListed(unnamed, Names{}).rows.size(), 0u);
}

// Chains of three to five relations: every join but the last takes over the
// result so far, and the last is written as it is made. Both must equal a
// fold of plain nested loops, and so must a report whose first join was
// started as the relations were read, and one that gives back the rows of
// the relations it no longer reads.
TEST(JoinListed, ChainsMatchNestedLoops) {
  static const char* const kNames[] = {"a", "b", "c", "d"};
  static const char* const kValues[] = {"1", "2", "3"};
  for (const Parallelism& parallel : BothThreadings()) {
    JoinOptions options;
    options.parallel = parallel;
    const unsigned seeds =  // threads cost time
        (parallel.threads == Parallelism::Threads::kAlways ? 200 : 1000) / kRandomFilesShare;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
      std::mt19937 random(seed);
      auto pick = [&](unsigned n) { return random() % n; };
      std::vector<Relacio> file;
      std::vector<std::string> names;
      const unsigned count = 3 + pick(3);
      for (unsigned i = 0; i < count; ++i) {
        Relacio relation = Make(std::string(1, static_cast<char>('P' + pick(3))), {}, {});
        const unsigned columns = 1 + pick(3);
        for (unsigned k = 0; k < columns; ++k) relation.columns.push_back({kNames[pick(4)], "int"});
        for (unsigned r = pick(5); r-- > 0;) {
          Row row;
          for (unsigned k = 0; k < columns - (pick(8) == 0); ++k) row.push_back(kValues[pick(3)]);
          relation.rows.push_back(row);
        }
        file.push_back(relation);
        if (pick(2)) names.push_back(relation.name);
      }
      Relacio expected;
      bool first = true;
      for (const Relacio& relation : file)
        for (const std::string& name : names)
          if (relation.name == name) {
            expected = first ? relation : NestedLoopJoin(expected, relation);
            first = false;
          }
      if (!first) expected.name = "result";
      const Relacio held = JoinListed(file, names, options);
      ASSERT_EQ(Printed(held), Printed(expected)) << "seed " << seed << ", " << Named(parallel);

      std::ostringstream streamed, printed;
      WriteReport(streamed, "join", file, names, options);
      printed << "join\n\n";
      for (const Relacio& relation : file) printed << Printed(relation) << '\n';
      printed << Printed(expected);
      ASSERT_EQ(streamed.str(), printed.str()) << "seed " << seed << ", " << Named(parallel);

      // As the tool writes it: the first join started as the relations are
      // read, and the rows of the relations the result no longer reads given
      // back before it is written, or not.
      for (const bool freeRows : {false, true})
        ASSERT_EQ(AsTheToolWrites(file, names, options, freeRows), printed.str())
            << "freeing rows: " << freeRows << ", seed " << seed << ", " << Named(parallel);
    }
  }
}

// A report's result is written as its left rows are looked up, a piece at a
// time. Left rows that repeat, are short or long; groups of a row, of a few
// with repeats, and of thousands of long rows (several of them in one piece,
// and pieces whose text passes the writing buffer many times): the report
// must hold the same result as a join held whole.
TEST(JoinListed, ResultWrittenInPiecesIsTheResultHeldWhole) {
  Relacio a = Make("A", {"k", "v"}, {});
  for (int i = 0; i < 20000; ++i) {
    if (i % 50 == 49) {
      a.rows.push_back(ToRow(a.rows[static_cast<std::size_t>(i / 2)]));  // a repeat
    } else if (i % 997 == 3) {
      a.rows.push_back({"big"});  // short: its repeats are its own
    } else if (i % 1999 == 5) {
      a.rows.push_back({"big", Cat({"v", std::to_string(i)}), "more"});
    } else {
      a.rows.push_back({std::to_string(i % 3000), Cat({"v", std::to_string(i % 7), std::string(i % 3 * 40, 'p')})});
    }
  }
  Relacio b = Make("B", {"m", "k", "w"}, {});
  for (int k = 0; k < 3000; ++k)
    for (int j = 0; j < k % 4; ++j) b.rows.push_back({std::to_string(j % 2), std::to_string(k), "w"});
  for (int j = 0; j < 3000; ++j) b.rows.push_back({std::to_string(j % 40), "big", std::string(100, 'w')});
  ExpectReportHoldsTheJoinHeldWhole(a, b, 100000);
}

// Result lines long enough to be made by the threads that look their rows
// up, half a MiB of text a piece at most, the rest of a piece row by row as
// it is written: pieces that pass it on a group of one row, and inside
// groups of thousands; left rows that repeat, right rows that repeat within
// a group.
TEST(JoinListed, LongLinesMadeWhereLookedUpAreTheResultHeldWhole) {
  const std::string pad(300, 'p');
  Relacio a = Make("A", {"k", "v"}, {});
  for (int i = 0; i < 30000; ++i) {
    if (i % 40 == 39)
      a.rows.push_back(ToRow(a.rows[static_cast<std::size_t>(i / 3)]));  // a repeat
    else if (i % 8192 == 7)
      a.rows.push_back({"big", Cat({"v", std::to_string(i), pad})});
    else
      a.rows.push_back({std::to_string(i % 9000), Cat({"v", std::to_string(i), pad})});
  }
  Relacio b = Make("B", {"k", "w"}, {});
  for (int k = 0; k < 9000; ++k) b.rows.push_back({std::to_string(k), Cat({"w", std::to_string(k), pad})});
  for (int j = 0; j < 5000; ++j) b.rows.push_back({"big", Cat({"w", std::to_string(j % 4000), pad})});
  ExpectReportHoldsTheJoinHeldWhole(a, b, 30000);
}
