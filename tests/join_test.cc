/*
 * Joins small and large relations and compares columns, rows and printed text with a known answer.
 * That answer is written out by hand, worked out by NestedLoopJoin, or taken from a second join
 * that must agree, such as one with another hash or a smaller right side. JoinOptions carries the
 * threading, the hasher and the work counter into JoinWith and PrintJoin; it holds the last two by
 * pointer, so they must outlive the join. Row order is part of each comparison of rows, as the
 * result follows the left rows and, within one, the right rows.
 */
#include "join/join.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "nested_loop_join.h"
#include "report/report.h"
#include "test_util.h"

using Columns = std::vector<std::pair<std::string, std::string>>;

TEST(Join, Cases) {
  const Relacio parts = Make("PARTS", {"pid", "pname"}, {{"1", "bolt"}, {"2", "'hex nut'"}});
  const Relacio supply = Make("SUPPLY", {"sid", "pid"}, {{"7", "1"}, {"8", "1"}, {"9", "3"}});
  Relacio typed = Make("T", {"a", "b"}, {{"1", "x"}});
  typed.columns[0].type = "char(3)";
  typed.columns[1].type = "char(3)";
  const struct {
    const char* what;
    Relacio left, right;
    // The left columns come first, then the right ones whose names the left lacks: (pid, pname)
    // with (sid, pid) gives pid, pname, sid, and the other way round sid, pid, pname.
    std::vector<std::string> columns;
    // Repeats are dropped only for left rows with one value per column. The short row {1} under a,
    // b gives {1, x} twice, and two long rows {1, 9} meeting two equal right rows give all 2 * 2 =
    // 4. On the right, a short row matches nothing and values past the last column are left out.
    std::vector<Row> rows;
  } cases[] = {
      {"example", parts, supply, {"pid", "pname", "sid"}, {{"1", "bolt", "7"}, {"1", "bolt", "8"}}},
      {"sides swapped", supply, parts, {"sid", "pid", "pname"}, {{"7", "1", "bolt"}, {"8", "1", "bolt"}}},
      {"no shared column: cross product, left outermost",
       Make("L", {"a"}, {{"1"}, {"2"}}),
       Make("R", {"b"}, {{"x"}, {"y"}, {"z"}}),
       {"a", "b"},
       {{"1", "x"}, {"1", "y"}, {"1", "z"}, {"2", "x"}, {"2", "y"}, {"2", "z"}}},
      {"quotes are part of the value",
       Make("L", {"a"}, {{"'1'"}}),
       Make("R", {"a", "b"}, {{"1", "x"}}),
       {"a", "b"},
       {}},
      {"names differ in case", Make("L", {"ID"}, {{"1"}}), Make("R", {"id"}, {{"2"}}), {"ID", "id"}, {{"1", "2"}}},
      {"duplicate right names the left lacks",
       Make("L", {"a"}, {{"1"}}),
       Make("R", {"x", "x"}, {{"p", "q"}}),
       {"a", "x", "x"},
       {{"1", "p", "q"}}},
      {"duplicate right names both compared with the left",
       Make("L", {"x", "y"}, {{"1", "a"}, {"2", "b"}}),
       Make("R", {"x", "x", "z"}, {{"1", "1", "m"}, {"1", "2", "n"}, {"2", "2", "o"}}),
       {"x", "y", "z"},
       {{"1", "a", "m"}, {"2", "b", "o"}}},
      {"duplicate left names: the first is the key",
       Make("L", {"x", "x"}, {{"1", "2"}, {"3", "3"}}),
       Make("R", {"x", "x"}, {{"1", "2"}, {"3", "3"}}),
       {"x", "x"},
       {{"3", "3"}}},
      {"repeated left rows, no shared column",
       Make("L", {"a"}, {{"1"}, {"1"}}),
       Make("R", {"b"}, {{"x"}}),
       {"a", "b"},
       {{"1", "x"}}},
      {"repeats removed, first kept",
       Make("L", {"a"}, {{"1"}, {"1"}}),
       Make("R", {"a", "b"}, {{"1", "u"}, {"1", "u"}, {"1", "v"}, {"1", "u"}}),
       {"a", "b"},
       {{"1", "u"}, {"1", "v"}}},
      {"short left row, no shared column: every row kept",
       Make("L", {"a", "b"}, {{"1"}}),
       Make("R", {"c"}, {{"x"}, {"x"}}),
       {"a", "b", "c"},
       {{"1", "x"}, {"1", "x"}}},
      {"long left row keeps its values, never deduplicated",
       Make("L", {"a"}, {{"1", "9"}, {"1", "9"}}),
       Make("R", {"a", "b"}, {{"1", "x"}, {"1", "x"}}),
       {"a", "b"},
       {{"1", "9", "x"}, {"1", "9", "x"}, {"1", "9", "x"}, {"1", "9", "x"}}},
      {"long right row gives only its extra positions",
       Make("L", {"a"}, {{"1"}}),
       Make("R", {"a", "b"}, {{"1", "x", "junk"}}),
       {"a", "b"},
       {{"1", "x"}}},
      {"short right row never matches", Make("L", {"a"}, {{"1"}}), Make("R", {"a", "b"}, {{"1"}, {}}), {"a", "b"}, {}},
      {"short left row missing its key never matches",
       Make("L", {"b", "a"}, {{"x"}, {"y", "1"}}),
       Make("R", {"a"}, {{"1"}}),
       {"b", "a"},
       {{"y", "1"}}},
      {"empty left", Make("L", {"a"}, {}), supply, {"a", "sid", "pid"}, {}},
      {"empty right", parts, Make("R", {"pid"}, {}), {"pid", "pname"}, {}},
      {"no columns on the right: every left row once",
       Make("L", {"a"}, {{"1"}, {"1"}, {"2"}}),
       Make("R", {}, {{}, {}}),
       {"a"},
       {{"1"}, {"2"}}},
      {"empty values match each other", Make("L", {"a"}, {{""}}), Make("R", {"a"}, {{""}}), {"a"}, {{""}}},
      {"self join removes repeats",
       Make("A", {"a", "b"}, {{"1", "x"}, {"1", "x"}, {"2", "y"}}),
       Make("A", {"a", "b"}, {{"1", "x"}, {"1", "x"}, {"2", "y"}}),
       {"a", "b"},
       {{"1", "x"}, {"2", "y"}}},
  };
  for (const Parallelism& parallel : BothThreadings()) {
    JoinOptions options;
    options.parallel = parallel;
    for (const auto& c : cases) {
      const Relacio result = JoinWith(c.left, c.right, options);
      EXPECT_EQ(result.name, "result") << c.what;
      std::vector<std::string> names;
      for (const COLUMN& column : result.columns) names.push_back(column.name);
      // Only the names are compared here, since a case lists no types.
      EXPECT_EQ(names, c.columns) << c.what << ", " << Named(parallel);
      EXPECT_EQ(RowsOf(result.rows), c.rows) << c.what << ", " << Named(parallel);
      std::ostringstream streamed;
      PrintJoin(c.left, c.right, streamed, options);
      // PrintJoin writes the result to the stream itself, so its text must equal that of the
      // result JoinWith returned, header and row order included.
      EXPECT_EQ(streamed.str(), Printed(result)) << c.what << ", " << Named(parallel);
      // The member takes no options, so it runs alike in both rounds of the loop and must still
      // agree with the threading set there.
      EXPECT_EQ(Printed(c.left.Join(c.right)), Printed(result)) << c.what << ": the member joins alike";
    }
  }
}

TEST(Join, SharedColumnKeepsTheLeftType) {
  // Column a is an int here and char(3) on the right, so the expected int shows which side won.
  // Column b is only on the right and brings its char(5) along.
  Relacio left = Make("L", {"a"}, {{"1"}});
  Relacio right = Make("R", {"a", "b"}, {{"1", "x"}});
  right.columns[0].type = "char(3)";
  right.columns[1].type = "char(5)";
  const Relacio result = left.Join(right);
  EXPECT_EQ(ColumnsOf(result), (Columns{{"a", "int"}, {"b", "char(5)"}}));
  EXPECT_EQ(RowsOf(result.rows), (std::vector<Row>{{"1", "x"}}));
}

// ---- The join against a nested-loop model -----------------------------------

namespace {

// Draws from very small pools so that two relations often share columns and values: up to three
// columns out of three names, which may repeat within one relation, and up to six rows. No columns
// or no rows at all are possible too.
Relacio RandomRelation(std::mt19937& random, const char* name) {
  static const char* const kNames[] = {"a", "b", "c"};
  static const char* const kValues[] = {"1", "2", "'1'", ""};
  // Gives 0 to n - 1, so n must be above zero. The standard fixes the numbers mt19937 makes, and a
  // plain remainder keeps them the same with any library, which a standard distribution would not
  // promise; a seed in a failure message can thus be replayed elsewhere.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Relacio relation;
  relation.name = name;
  const int columns = pick(4);
  for (int i = 0; i < columns; ++i) relation.columns.push_back({kNames[pick(3)], pick(2) ? "int" : "char(2)"});
  const int rows = pick(7);
  for (int i = 0; i < rows; ++i) {
    int length = columns;
    // One row in six gets here, and its length changes by -1, 0 or +1, so a third of these still
    // fit. The max keeps a relation without columns from a length of -1.
    if (pick(6) == 0) length = std::max(0, columns + pick(3) - 1);  // sometimes a value short or long
    Row row;
    // The empty value, at index 3, can be drawn only when the inner pick gives 0: a chance of 1/8
    // * 1/4, or one value in 32. The pool holds 1 both with and without quotes, which must not
    // match.
    for (int k = 0; k < length; ++k) row.push_back(kValues[pick(3 + (pick(8) == 0))]);
    relation.rows.push_back(row);
  }
  return relation;
}

}  // namespace

TEST(Join, MatchesNestedLoopsOnRandomRelations) {
  for (const Parallelism& parallel : BothThreadings()) {
    JoinOptions options;
    options.parallel = parallel;
    // With threads forced on, every join starts threads: fewer seeds reach
    // the threaded paths as well, at a tenth of the time.
    const unsigned seeds = (parallel.threads == Parallelism::Threads::kAlways ? 500 : 5000) / kRandomFilesShare;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
      std::mt19937 random(seed);
      // Both relations draw from one generator, so the right one depends on where the left one
      // stopped. Swapping these two lines would give each seed other relations.
      const Relacio left = RandomRelation(random, "L");
      const Relacio right = RandomRelation(random, "R");
      const Relacio expected = NestedLoopJoin(left, right);
      const Relacio got = JoinWith(left, right, options);
      // A failed assertion ends the test, so the first seed that goes wrong is the one reported.
      ASSERT_EQ(ColumnsOf(got), ColumnsOf(expected)) << "seed " << seed << ", " << Named(parallel);
      ASSERT_EQ(RowsOf(got.rows), RowsOf(expected.rows)) << "seed " << seed << ", " << Named(parallel);
      ASSERT_EQ(got.name, "result");
      std::ostringstream streamed;
      PrintJoin(left, right, streamed, options);
      ASSERT_EQ(streamed.str(), Printed(expected)) << "seed " << seed << ", " << Named(parallel);
    }
  }
}

TEST(Join, DistinctKeysFallingUnevenly) {
  // Right keys are grouped in two hash tables, each starting with 16 slots
  // here: 22 distinct keys often put more than 12 in one of them, which must
  // grow.
  for (unsigned seed = 1; seed <= 50; ++seed) {
    std::mt19937 random(seed);
    Relacio left = Make("L", {"k", "v"}, {});
    Relacio right = Make("R", {"k", "w"}, {});
    for (int i = 0; i < 22; ++i) {
      // An even split of the 22 keys puts 11 in each table, so one of 13 and 9 is enough to pass
      // the 12.
      const std::string key = std::to_string(random());
      right.rows.push_back({key, Cat({"w", std::to_string(i)})});
      left.rows.push_back({key, Cat({"v", std::to_string(i)})});
      // Digits followed by an x equal no right key, so these left rows look up keys that are
      // absent. They must give no row, also in a table that has grown.
      if (i % 3 == 0) left.rows.push_back({Cat({key, "x"}), "absent"});
    }
    ASSERT_EQ(RowsOf(left.Join(right).rows), RowsOf(NestedLoopJoin(left, right).rows)) << "seed " << seed;
  }
}

TEST(Join, KeysOfAnyLength) {
  // A group keeps its key's length in one byte below 255 and in four more
  // from there: keys of one value and of two (each value's zero byte counts),
  // around that bound and far past it, each matching its own left row only.
  for (const Parallelism& parallel : BothThreadings()) {
    for (const bool twoValues : {false, true}) {
      std::vector<std::string> leftColumns = {"k", "v"}, rightColumns = {"k", "w"};
      if (twoValues) {
        // Put second on both sides, j is a shared column as well, so the key becomes k and j
        // together, while v and w stay last and outside it.
        leftColumns.insert(leftColumns.begin() + 1, "j");
        rightColumns.insert(rightColumns.begin() + 1, "j");
      }
      Relacio left = Make("L", leftColumns, {});
      Relacio right = Make("R", rightColumns, {});
      // With its zero byte, a single value of 253 makes 254, the last length to fit in one byte,
      // and 254 makes 255, the first that does not. A second value adds a third of the length and
      // its own zero byte: 253 + 84 + 2 = 339. The 70000 is too long for two bytes.
      for (std::size_t length : {1, 253, 254, 255, 300, 70000}) {
        // Two keys of each length, so that the length alone cannot tell them apart.
        for (char c : {'a', 'b'}) {
          const std::string key(length, c);
          auto row = [&](const std::string& first, const std::string& last) {
            Row made{first, last};
            if (twoValues) made.insert(made.begin() + 1, key.substr(0, length / 3));
            return made;
          };
          right.rows.push_back(row(key, Cat({"w", std::to_string(length), std::string(1, c)})));
          // The key with one more byte has the right key as its start, so a comparison that
          // stopped at the shorter length would match it wrongly. No left row has it.
          right.rows.push_back(row(key + "z", "other"));
          left.rows.push_back(row(key, "v"));
        }
      }
      JoinOptions options;
      options.parallel = parallel;
      const Relacio got = JoinWith(left, right, options);
      // Six lengths and two letters make 12 left rows, each with one partner, hence as many result
      // rows.
      EXPECT_EQ(got.rows.size(), left.rows.size()) << Named(parallel);
      EXPECT_EQ(RowsOf(got.rows), RowsOf(NestedLoopJoin(left, right).rows)) << Named(parallel);
    }
  }
}

TEST(Join, LargeJoinKeepsOrderAndDropsRepeats) {
  // Every left key matches two right rows, and every left row appears twice.
  Relacio left = Make("L", {"k", "v"}, {});
  Relacio right = Make("R", {"s", "k"}, {});
  Relacio expected = Make("result", {"k", "v", "s"}, {});
  const int n = 20000;
  for (int copy = 0; copy < 2; ++copy)
    for (int i = 0; i < n; ++i) left.rows.push_back({std::to_string(i), Cat({"v", std::to_string(i % 7)})});
  for (int i = 0; i < n; ++i) right.rows.push_back({Cat({"s", std::to_string(i)}), std::to_string(i)});
  // The second half runs backwards, so the two rows of a key lie at i and 2n - 1 - i: far apart
  // for key 0, at 0 and 39999, and side by side for key 19999. The s row comes first for each key,
  // and so it does in the expected rows.
  for (int i = n - 1; i >= 0; --i) right.rows.push_back({Cat({"t", std::to_string(i)}), std::to_string(i)});
  // One pass is enough though the left side has two copies: the second copy makes only repeats. Of
  // the 80000 matching pairs, 40000 rows remain.
  for (int i = 0; i < n; ++i) {
    expected.rows.push_back({std::to_string(i), Cat({"v", std::to_string(i % 7)}), Cat({"s", std::to_string(i)})});
    expected.rows.push_back({std::to_string(i), Cat({"v", std::to_string(i % 7)}), Cat({"t", std::to_string(i)})});
  }
  EXPECT_EQ(RowsOf(left.Join(right).rows), RowsOf(expected.rows));
  // The same where every key hashes alike: the indexes order their keys.
  const Hasher colliding = Hasher::Colliding();
  for (const Parallelism& parallel : BothThreadings()) {
    JoinOptions options;
    options.hasher = &colliding;
    options.parallel = parallel;
    EXPECT_EQ(RowsOf(JoinWith(left, right, options).rows), RowsOf(expected.rows)) << Named(parallel);
  }
}

TEST(Join, LargeRightSideMatchesAsASmallOne) {
  // A right side of more than 2^17 rows is grouped with tagged indexes; the
  // rows that match give the same result from a right side small enough for
  // plain ones.
  const int n = 530000;
  Relacio big = Make("R", {"k", "w"}, {});
  Relacio small = Make("R", {"k", "w"}, {});
  Relacio left = Make("L", {"v", "k"}, {});
  for (int i = 0; i < n; ++i) {
    // 7 shares no factor with 530000, so i * 7 % n takes each value below n once: the keys are
    // distinct, but not in order.
    const Row row{std::to_string(i * 7 % n), Cat({"w", std::to_string(i % 13)})};
    big.rows.push_back(row);
    // Picks 530 rows by the first test and 130 by the second, with i = 414000 in both, so 659 in
    // all. They keep the order they have in the big side, without which the two results could not
    // be equal as text.
    if (i % 1000 == 0 || i % 4099 == 1) small.rows.push_back(row);
  }
  for (std::size_t r = 0; r < small.rows.size(); ++r) {
    const std::string key(*small.rows[r].begin());
    left.rows.push_back({"v", key});
    // A key with an x added is on neither right side, so each lookup that succeeds is paired with
    // one that must fail.
    left.rows.push_back({"absent", Cat({key, "x"})});
  }
  for (const char* extra : {"w-a", "w-b", "w-a"}) {  // a group of three rows, one a repeat
    big.rows.push_back({"key", extra});
    small.rows.push_back({"key", extra});
  }
  // The loop over the small side ran before the three "key" rows were added, so this left row is
  // the only one to meet them. It gives two rows, w-a and w-b.
  left.rows.push_back({"v", "key"});
  for (const Parallelism& parallel : BothThreadings()) {
    JoinOptions options;
    options.parallel = parallel;
    const std::string expected = Printed(JoinWith(left, small, options));
    // The header, a row for each small row but the repeat.
    EXPECT_EQ(static_cast<std::size_t>(std::count(expected.begin(), expected.end(), '\n')), small.rows.size());
    // The texts are compared inside EXPECT_TRUE, so a failure does not print both of them in full.
    EXPECT_TRUE(Printed(JoinWith(left, big, options)) == expected) << Named(parallel);
  }
}

// Keys chosen so that every one hashes alike (here, a hash that gives every
// text the same value) must not make the join quadratic: 10^5 distinct keys a
// side, some left rows repeated and one group of many right rows, half of
// them repeats, cost at most a few n log n comparisons, and the result is
// the same, byte for byte.
TEST(Join, WorkIsBoundedWhateverTheHash) {
  const std::size_t n = 100000;
  Relacio left = Make("L", {"k", "v"}, {});
  Relacio right = Make("R", {"s", "k"}, {});
  for (std::size_t i = 0; i < n; ++i) {
    left.rows.push_back({Cat({"key", std::to_string(i)}), Cat({"v", std::to_string(i % 10)})});
    // Every seventh left row is there twice, which makes 114286 left rows. The copies add work but
    // no result rows.
    if (i % 7 == 0) left.rows.push_back({Cat({"key", std::to_string(i)}), Cat({"v", std::to_string(i % 10)})});
    // The right keys run from the last to the first, against the order of the left side.
    right.rows.push_back({Cat({"s", std::to_string(i % 1000)}), Cat({"key", std::to_string(n - 1 - i)})});
  }
  // These rows join the one that key5 already has. Their values go through t0 to t999 twice, so
  // half are repeats. The left side has key5 once, as 5 is no multiple of 7.
  for (std::size_t i = 0; i < 2000; ++i) right.rows.push_back({Cat({"t", std::to_string(i % 1000)}), "key5"});

  const Hasher colliding = Hasher::Colliding();
  std::size_t work = 0;
  JoinOptions options;
  options.hasher = &colliding;
  // Only this join counts its steps here: the reference join below takes default options and
  // leaves the counter alone.
  options.work = &work;
  const Relacio got = JoinWith(left, right, options);
  EXPECT_EQ(Printed(got), Printed(JoinWith(left, right)));
  // Each of the n keys gives one row, and key5 gives 1000 more for its distinct t values: 101000.
  EXPECT_EQ(got.rows.size(), n + 1000);

  const double rows = static_cast<double>(left.rows.size() + right.rows.size());
  // With 114286 + 102000 = 216286 rows and a logarithm of about 17.7, the bound is near 31 million
  // steps. Comparing each left row with each right one would take over 11 billion.
  EXPECT_LE(static_cast<double>(work), 8 * rows * std::log2(rows)) << work << " steps";
}
