#include "join/join_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "report/printer.h"
#include "report/report.h"
#include "temp_folder.h"
#include "test_util.h"

// Each join after the first reads the rows of the one before it a piece at a
// time (4,096 rows, or fewer long ones). Four relations whose results run to
// tens of thousands of rows, one left row making more than a piece by
// itself, long rows and short ones, rows repeated on either side, and a last
// key of two columns from different relations: the chain must give, byte
// for byte, what joining each whole result in turn gives.
TEST(JoinChain, PiecesGiveWhatWholeResultsGive) {
  Relacio a = Make("A", {"k", "v"}, {});
  for (int i = 0; i < 3000; ++i)
    a.rows.push_back({std::to_string(i % 1000), Cat({"v", std::to_string(i % 1500), std::string(i % 2 * 400, 'p')})});
  a.rows.push_back({"big", "v"});
  Relacio b = Make("B", {"m", "k", "w"}, {});
  for (int k = 0; k < 1000; ++k)
    for (int j = 0; j < 5; ++j) b.rows.push_back({std::to_string((k * 7 + j) % 50), std::to_string(k), "w"});
  for (int j = 0; j < 5000; ++j) b.rows.push_back({std::to_string(j % 50), "big", Cat({"w", std::to_string(j)})});
  Relacio c = Make("C", {"x", "m"}, {});
  for (int m = 0; m < 50; ++m)
    for (const char* x : {"x1", "x2", "x1"}) c.rows.push_back({x, std::to_string(m)});
  Relacio d = Make("D", {"x", "y", "k"}, {});
  for (int k = 0; k < 1000; k += 3) d.rows.push_back({k % 2 ? "x1" : "x2", "y", std::to_string(k)});
  d.rows.push_back({"x1", "y", "big"});

  for (const Parallelism& parallel : BothThreadings()) {
    JoinOptions options;
    options.parallel = parallel;
    const Relacio whole = JoinWith(JoinWith(JoinWith(a, b, options), c, options), d, options);
    ASSERT_GT(JoinWith(a, b, options).rows.size(), 10000u);
    ASSERT_GT(whole.rows.size(), 4096u);

    const std::vector<const Relacio*> relations = {&a, &b, &c, &d};
    JoinChain held(relations, options);
    EXPECT_TRUE(Printed(HoldJoin(held)) == Printed(whole)) << Named(parallel);

    JoinChain printed(relations, options);
    std::ostringstream out;
    OutBuffer buffer(out);
    PrintJoin(printed, buffer);
    buffer.Finish();
    EXPECT_TRUE(out.str() == Printed(whole)) << Named(parallel);
  }
}

// A chain holds the result of each run of eight joins, or of fewer where a
// relation is listed again, as the left side of the next run: chains of
// every length around those bounds, each relation sharing a column with the
// one before it, must give what joining each whole result in turn gives.
TEST(JoinChain, LongChainsGiveWhatWholeResultsGive) {
  std::vector<Relacio> relations;
  for (int i = 0; i < 20; ++i) {
    const std::string name = Cat({"R", std::to_string(i)});
    relations.push_back(Make(name, {Cat({"c", std::to_string(i)}), Cat({"c", std::to_string(i + 1)})},
                             {{"0", "0"}, {"0", "1"}, {"1", "2"}, {"2", std::to_string(i % 3)}}));
  }
  const std::vector<std::vector<int>> orders = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
      {0, 1, 1, 2, 1, 3, 3, 3, 4, 2, 5, 1, 6, 7, 8, 9, 10, 11, 12, 12},
  };
  for (const Parallelism& parallel : BothThreadings()) {
    JoinOptions options;
    options.parallel = parallel;
    for (const std::vector<int>& order : orders) {
      std::vector<const Relacio*> listed = {&relations[order[0]]};
      Relacio whole = relations[order[0]];
      for (std::size_t count = 2; count <= order.size(); ++count) {
        listed.push_back(&relations[order[count - 1]]);
        whole = JoinWith(whole, *listed.back(), options);
        JoinChain chain(listed, options);
        ASSERT_TRUE(Printed(HoldJoin(chain)) == Printed(whole)) << count << " relations, " << Named(parallel);
      }
      ASSERT_GT(whole.rows.size(), 100u);
    }
  }
}

// A later join groups only the right rows whose key the side its key comes
// from has, while every left row of the chain holds one value per column: a
// longer or shorter one moves the values after it, so that a right row may
// match a value from another column. Each chain must give what joining each
// whole result in turn gives.
TEST(JoinChain, LaterJoinsKeepEveryRightRowThatMayMatch) {
  using Rowset = std::vector<Row>;
  const Rowset cRows = {{"b1", "z1"}, {"b2", "z2"}, {"b9", "z9"}, {"x7", "z7"},
                        {"y2", "z5"}, {"a1", "z3"}, {"q", "z4"}};
  const struct {
    const char* what;
    std::vector<std::string> cColumns;
    Rowset aRows;
  } cases[] = {
      {"key from the second relation", {"b", "z"}, {{"a1", "x1"}, {"a2", "x2"}}},
      {"key from the first relation", {"x", "z"}, {{"a1", "x1"}, {"a2", "x7"}}},
      {"key from both", {"b", "a"}, {{"a1", "x1"}, {"a2", "x2"}}},
      {"a longer left row moves the second relation's values", {"b", "z"}, {{"a1", "x1"}, {"a2", "x2", "x7"}}},
      {"a shorter left row moves them back", {"b", "z"}, {{"a1", "x1"}, {"a2"}}},
  };
  for (const auto& c : cases) {
    const Relacio a = Make("A", {"a", "x"}, c.aRows);
    const Relacio b = Make("B", {"a", "b", "y"}, {{"a1", "b1", "y1"}, {"a2", "b2", "y2"}, {"a2", "b3", "y3"}});
    const Relacio cRelation = Make("C", c.cColumns, cRows);
    for (const Parallelism& parallel : BothThreadings()) {
      JoinOptions options;
      options.parallel = parallel;
      const Relacio whole = JoinWith(JoinWith(a, b, options), cRelation, options);
      JoinChain chain({&a, &b, &cRelation}, options);
      EXPECT_TRUE(Printed(HoldJoin(chain)) == Printed(whole)) << c.what << ", " << Named(parallel);
    }
  }
}

// A chain given up before its rows are read (an empty result so far, or a
// failed write) must stop its groupings before it frees what they read: here
// the last run's second join groups only the right rows whose key the held
// result of the first run has, and the chain goes at once, while that
// grouping is still reading the held rows.
TEST(JoinChain, GivenUpWhileGroupingFreesNothingTheGroupingsRead) {
  Relacio a = Make("A", {"k", "v"}, {});
  Relacio c = Make("C", {"v", "w"}, {});
  for (int i = 0; i < 300000; ++i) {
    a.rows.push_back({std::to_string(i), std::to_string(i / 2)});
    c.rows.push_back({std::to_string(i), "w"});
  }
  for (const Parallelism& parallel : BothThreadings()) {
    JoinOptions options;
    options.parallel = parallel;
    // A listed again ends the first run, whose result is then held.
    for (int attempt = 0; attempt < 3; ++attempt) JoinChain chain({&a, &a, &a, &c}, options);
  }
}

// With a taker for the rows read no more, a chain of one join gives its right
// rows back as its grouping passes them, in order and to the last; the
// result must not change, though the rows given back are gone (several huge
// pages of them here: they read as zeros afterwards). A chain whose right
// side is its left side too, or of more joins, reads its rows again and
// gives none.
TEST(JoinChain, RightRowsGivenBackAsGroupedChangeNoResult) {
  Relacio a = Make("A", {"k", "v"}, {});
  Relacio b = Make("B", {"k", "w"}, {});
  Relacio c = Make("C", {"w", "x"}, {});
  for (int i = 0; i < 50000; ++i) a.rows.push_back({std::to_string(i * 7 % 100000), "v"});
  for (int i = 0; i < 250000; ++i)
    b.rows.push_back({std::to_string(i % 150000), Cat({"w", std::to_string(i % 3), std::string(20, '.')})});
  for (int i = 0; i < 3; ++i) c.rows.push_back({Cat({"w", std::to_string(i), std::string(20, '.')}), "x"});
  ASSERT_GT(b.rows.ByteSize(), std::size_t{3} << 21);
  const std::vector<std::vector<const Relacio*>> chains = {{&a, &b}, {&a, &a}, {&a, &b, &c}};
  for (const auto& relations : chains) {
    Relacio whole = *relations[0];
    for (std::size_t k = 1; k < relations.size(); ++k) whole = JoinWith(whole, *relations[k]);
    const std::string expected = Printed(whole);
    for (const Parallelism& parallel : BothThreadings()) {
      JoinOptions options;
      options.parallel = parallel;
      Relacio copy = *relations[1];
      std::vector<const Relacio*> sides = relations;
      sides[1] = &copy;
      if (relations[0] == relations[1]) sides[0] = &copy;
      std::vector<std::size_t> given;
      ChainOptions chainOptions;
      chainOptions.join = options;
      chainOptions.giveBack = [&](const Relacio& relation, std::size_t rows) {
        ASSERT_EQ(&relation, &copy);
        given.push_back(rows);
        copy.rows.GiveBackBefore(rows);
      };
      std::vector<Side> chainSides;
      for (const Relacio* side : sides) chainSides.push_back({side});
      JoinChain chain(chainSides, chainOptions);
      chain.WaitForGroups();
      const std::string where = std::to_string(relations.size()) + " sides, " + Named(parallel);
      EXPECT_TRUE(Printed(HoldJoin(chain)) == expected) << where;
      if (relations.size() == 2 && relations[0] != relations[1]) {
        ASSERT_FALSE(given.empty()) << where;
        EXPECT_TRUE(std::is_sorted(given.begin(), given.end())) << where;
        EXPECT_EQ(given.back(), b.rows.size()) << where;
      } else {
        EXPECT_TRUE(given.empty()) << where;
      }
    }
  }
}

namespace {

// A chain within `budget`, spilling to `folder`, one store of rows holding
// at most `holdAtMost` bytes.
ChainOptions Budgeted(MemoryBudget& budget, const TempFolder& folder, std::uint64_t holdAtMost) {
  ChainOptions options;
  options.budget = &budget;
  options.folder = folder.path().string();
  options.holdAtMost = holdAtMost;
  return options;
}

}  // namespace

// With a budget, the result a chain holds between runs of eight joins
// spills once it passes what one store of rows may hold, however much of the
// budget is left: past the row store's limit, holding it would fail where
// spilling it succeeds. Ten relations, the first two joined many to many.
TEST(JoinChain, HeldResultPastWhatOneStoreHoldsSpills) {
  std::vector<Relacio> relations;
  for (const char* name : {"A", "B"}) {
    relations.push_back(Make(name, {"k", Cat({name, "v"})}, {}));
    for (int i = 0; i < 300; ++i) relations.back().rows.push_back({"1", std::to_string(i)});
  }
  for (int i = 0; i < 8; ++i)
    relations.push_back(Make(Cat({"C", std::to_string(i)}), {"k", Cat({"c", std::to_string(i)})}, {{"1", "x"}}));
  Relacio whole = relations[0];
  for (std::size_t k = 1; k < relations.size(); ++k) whole = JoinWith(whole, relations[k]);
  ASSERT_GT(whole.rows.ByteSize(), std::size_t{2} << 20);
  const std::string expected = Printed(whole);
  TempFolder folder;
  for (const std::uint64_t holdAtMost : {kStoreHoldsAtMost, std::uint64_t{1} << 16}) {
    MemoryBudget budget(std::uint64_t{1} << 30);
    const ChainOptions options = Budgeted(budget, folder, holdAtMost);
    std::vector<Side> sides;
    for (const Relacio& relation : relations) sides.push_back(Side{&relation});
    JoinChain chain(sides, options);
    // The first eight joins' result is held by now: in memory, it takes its
    // bytes of the budget; in a file, the last join's groups take far less.
    const std::uint64_t taken = budget.total() - budget.left();
    if (holdAtMost == kStoreHoldsAtMost)
      EXPECT_GT(taken, whole.rows.ByteSize() * 7 / 10);
    else
      EXPECT_LT(taken, whole.rows.ByteSize() / 4);
    EXPECT_TRUE(Printed(HoldJoin(chain)) == expected) << "at most " << holdAtMost;
  }
}

// A right side in memory whose groups could pass the offsets that place them
// is split into parts, as a side past the budget is, its rows still read
// from memory (WaitForGroups lists it): the same rows as grouping it whole,
// left rows repeating or not, and for a relation joined with itself.
TEST(JoinChain, RightSidePastWhatGroupsHoldIsSplit) {
  Relacio a = Make("A", {"k", "v"}, {});
  for (int i = 0; i < 2000; ++i) a.rows.push_back({std::to_string(i * 7 % 900), Cat({"v", std::to_string(i % 3)})});
  Relacio b = Make("B", {"k", "w"}, {});
  for (int i = 0; i < 3000; ++i) b.rows.push_back({std::to_string(i % 700), Cat({"w", std::to_string(i % 4)})});
  TempFolder folder;
  for (const Relacio* right : {&b, &a}) {
    const std::string expected = Printed(JoinWith(a, *right));
    for (const std::uint64_t holdAtMost : {kStoreHoldsAtMost, std::uint64_t{1} << 12}) {
      MemoryBudget budget(std::uint64_t{1} << 30);
      JoinChain chain({Side{&a}, Side{right}}, Budgeted(budget, folder, holdAtMost));
      const std::vector<const Relacio*> read = chain.WaitForGroups();
      const bool split = right != &a ? std::count(read.begin(), read.end(), right) == 1
                                     : std::count(read.begin(), read.end(), right) == 2;
      EXPECT_EQ(split, holdAtMost < kStoreHoldsAtMost) << right->name << ", at most " << holdAtMost;
      EXPECT_TRUE(Printed(HoldJoin(chain)) == expected) << right->name << ", at most " << holdAtMost;
    }
  }
}
