#include "budget.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(Budget, MemorySizesAsSortTakesThem) {
  constexpr std::uint64_t kPhysical = std::uint64_t{16} << 30;
  const struct {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"100", 100 << 10},  // KiB when there is no suffix
      {"100K", 100 << 10},
      {"100k", 100 << 10},
      {"100b", 100},
      {"100M", std::uint64_t{100} << 20},
      {"2G", std::uint64_t{2} << 30},
      {"1T", std::uint64_t{1} << 40},
      {"1E", std::uint64_t{1} << 60},
      {"1P", std::uint64_t{1} << 50},
      {"5m", std::uint64_t{5} << 20},  // lower case, as sort takes it
      {"5g", std::uint64_t{5} << 30},
      {"2t", std::uint64_t{2} << 40},
      {"50%", kPhysical / 2},
      {"100%", kPhysical},
      {"200%", 2 * kPhysical},  // past the machine, as sort takes it
      {"5p", std::nullopt},     // sort takes P and E in capitals only
      {"10X", std::nullopt},
      {"10MB", std::nullopt},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"0", std::nullopt},
      {"-5M", std::nullopt},
      {"999999999999%", std::nullopt},  // too large to count
      {"16E", std::nullopt},  // past 2^64
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseMemorySize(c.text, kPhysical), c.bytes) << c.text;
}

TEST(Budget, ThreadCounts) {
  EXPECT_EQ(ParseThreadCount("1"), 1u);
  EXPECT_EQ(ParseThreadCount("16"), 16u);
  for (const char* bad : {"0", "", "-1", "2x", " 2", "99999999999"})
    EXPECT_EQ(ParseThreadCount(bad), std::nullopt) << bad;
}

// Half the machine, and less under a limit on the process; never below what
// the buffers take.
TEST(Budget, DefaultMemoryKeepsWithinEveryLimit) {
  constexpr std::uint64_t kG = std::uint64_t{1} << 30;
  MemoryLimits limits;
  limits.physical = 16 * kG;
  EXPECT_EQ(DefaultMemory(limits, 3), 8 * kG);
  limits.addressSpace = 1 * kG;
  EXPECT_LE(DefaultMemory(limits, 3), kG / 2);
  EXPECT_LT(DefaultMemory(limits, 9), DefaultMemory(limits, 3)) << "each thread's stack is reserved";
  limits.addressSpace = 30 << 20;
  EXPECT_EQ(DefaultMemory(limits, 3), kLeastMemory) << "the stacks leave nothing";
  limits.addressSpace = 0;
  limits.group = 2 * kG;
  EXPECT_LE(DefaultMemory(limits, 3), kG);
  limits.data = 1024;
  EXPECT_EQ(DefaultMemory(limits, 3), kLeastMemory);
  EXPECT_GT(DefaultMemory(MemoryLimits(), 3), 0u) << "a machine that does not say";
}
