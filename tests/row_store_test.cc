#include "row_store.h"

#include <gtest/gtest.h>

#include "test_util.h"

TEST(RowStore, RowsKeepEmptyValuesAndEmptyRows) {
  Rows rows;
  rows.push_back({});
  rows.push_back({"", "x", ""});
  rows.AddRow();
  rows.AddValue("y");
  EXPECT_EQ(RowsOf(rows), (std::vector<Row>{{}, {"", "x", ""}, {"y"}}));
  rows.pop_back();
  rows.pop_back();
  EXPECT_EQ(RowsOf(rows), (std::vector<Row>{{}}));
}

