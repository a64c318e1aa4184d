#include "parallel.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

TEST(Parallel, BackgroundRunsOnceAndRethrows) {
  for (bool helper : {false, true}) {
    int runs = 0;
    Background once(helper, [&] { ++runs; });
    once.Wait();
    once.Wait();
    EXPECT_EQ(runs, 1) << helper;

    Background failing(helper, [] { throw std::runtime_error("task"); });
    EXPECT_THROW(failing.Wait(), std::runtime_error) << helper;
  }
  // A task that is never waited for and has not started never runs.
  int runs = 0;
  { Background dropped(false, [&] { ++runs; }); }
  EXPECT_EQ(runs, 0);
}

TEST(Parallel, RunBothRunsBothHalves) {
  for (bool helper : {false, true}) {
    int done[2] = {0, 0};
    RunBoth(helper, [&](int which) { ++done[which]; });
    EXPECT_EQ(done[0], 1);
    EXPECT_EQ(done[1], 1);
  }
}

TEST(Parallel, InPiecesUsesEveryPieceInOrder) {
  for (bool helper : {false, true}) {
    for (std::size_t n : {0u, 1u, 999u, 1000u, 12345u}) {
      std::vector<int> looked(n, 0);
      std::vector<std::size_t> used;
      InPieces(
          helper, n, 100, [&](std::size_t b, std::size_t e) { std::fill(looked.begin() + b, looked.begin() + e, 1); },
          [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) {
              EXPECT_EQ(looked[i], 1) << "used before it was looked up";
              used.push_back(i);
            }
          });
      std::vector<std::size_t> all(n);
      std::iota(all.begin(), all.end(), 0);
      EXPECT_EQ(used, all) << n << (helper ? " with a helper" : "");
    }
  }
}

TEST(Parallel, InPiecesStopsAtAFailure) {
  for (bool helper : {false, true}) {
    std::size_t usedPast = 0;
    EXPECT_THROW(InPieces(
                     helper, 10000, 10,
                     [&](std::size_t b, std::size_t) {
                       if (b == 5000) throw std::runtime_error("look-up");
                     },
                     [&](std::size_t b, std::size_t) { usedPast += b >= 5000; }),
                 std::runtime_error);
    EXPECT_EQ(usedPast, 0u) << "no piece at or past the failed one is used";

    EXPECT_THROW(InPieces(
                     helper, 10000, 10, [](std::size_t, std::size_t) {},
                     [&](std::size_t b, std::size_t) {
                       if (b == 500) throw std::runtime_error("use");
                     }),
                 std::runtime_error);
  }
}
