#include "join_chain.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "printer.h"
#include "test_util.h"

// Each join after the first reads the rows of the one before it a piece of
// 4,096 rows at a time. Four relations whose results run to tens of
// thousands of rows, one left row making more than a piece by itself, rows
// repeated on either side, and a last key of two columns from different
// relations: the chain must give, byte for byte, what joining each whole
// result in turn gives.
TEST(JoinChain, PiecesGiveWhatWholeResultsGive) {
  Relacio a = Make("A", {"k", "v"}, {});
  for (int i = 0; i < 3000; ++i) a.rows.push_back({std::to_string(i % 1000), Cat({"v", std::to_string(i % 1500)})});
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
