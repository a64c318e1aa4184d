/*
 * Fixes the rules of the relation model: how columns and rows are looked up, which inserted rows
 * count as repeats, and that a copy shares nothing with its source.
 */
#include "relacio.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_util.h"

TEST(RelationModel, GetColumnIndexTakesTheFirstExactMatch) {
  const Relacio none;
  EXPECT_EQ(none.GetColumnIndex("a"), -1);
  const Relacio r = Make("R", {"a", "b", "a"}, {});
  EXPECT_EQ(r.GetColumnIndex("a"), 0);
  EXPECT_EQ(r.GetColumnIndex("b"), 1);
  EXPECT_EQ(r.GetColumnIndex("A"), -1);
  EXPECT_EQ(r.GetColumnIndex("c"), -1);
}

TEST(RelationModel, FindComparesWholeRowsOfTheColumnCount) {
  EXPECT_EQ(Make("R", {"a"}, {}).Find({"1"}), -1);
  // The rows have 1, 3, 2 and 2 values against two columns, so only the last two can match; the
  // probe {"1"} fails although row 0 holds just that.
  const Relacio r = Make("R", {"a", "b"}, {{"1"}, {"1", "2", "3"}, {"1", "2"}, {"1", "2"}});
  EXPECT_EQ(r.Find({"1", "2"}), 2) << "first of two equal rows; shorter and longer rows passed over";
  EXPECT_EQ(r.Find({"1"}), -1) << "a probe of another length is never found";
  EXPECT_EQ(r.Find({"1", "2", "3"}), -1);
  EXPECT_EQ(r.Find({"1", "3"}), -1);
  EXPECT_EQ(r.Find({"1", "2 "}), -1);
}

// Seven inserts leave six rows: the second {"1", "2"} is dropped, while rows of one or three
// values are kept each time.
TEST(RelationModel, InsertDropsOnlyRepeatsOfFullLength) {
  Relacio r = Make("R", {"a", "b"}, {});
  r.Insert({"1", "2"});
  r.Insert({"1", "2"});
  r.Insert({"1"});
  r.Insert({"1"});
  r.Insert({"1", "2", "3"});
  r.Insert({"1", "2", "3"});
  r.Insert({"2", "1"});
  EXPECT_EQ(RowsOf(r.rows), (std::vector<Row>{{"1", "2"}, {"1"}, {"1"}, {"1", "2", "3"}, {"1", "2", "3"}, {"2", "1"}}));
}

TEST(RelationModel, CopiesAreDeep) {
  Relacio source = Make("R", {"a"}, {{"1"}, {"2"}});
  Relacio copy = source;
  copy.name = std::string("S");  // not = "S": GCC 12 warns falsely (-Wrestrict) on that
  copy.columns[0].name = std::string("z");
  copy.rows.pop_back();
  // Removing and adding a row leaves the count at two, so the source is compared by its values.
  copy.rows.push_back({"9"});
  EXPECT_EQ(source.name, "R");
  EXPECT_EQ(source.columns[0].name, "a");
  EXPECT_EQ(RowsOf(source.rows), (std::vector<Row>{{"1"}, {"2"}}));
  EXPECT_EQ(RowsOf(copy.rows), (std::vector<Row>{{"1"}, {"9"}}));

  Relacio moved = std::move(copy);
  EXPECT_EQ(RowsOf(moved.rows), (std::vector<Row>{{"1"}, {"9"}}));
}
