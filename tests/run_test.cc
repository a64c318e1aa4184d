#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "join/listed_relations.h"
#include "port/platform.h"
#include "temp_folder.h"
#include "test_util.h"

namespace {

// Memory enough for anything here, and none at all: the listed relations go
// to spill files at their first row, and every join splits its sides.
constexpr std::uint64_t kUnbounded = std::uint64_t{1} << 40;

// A report as a Windows build writes it: its lines end with CR LF.
std::string AsWritten(const std::string& report) {
  if (!kCarriageReturnLineEnds) return report;
  std::string text;
  for (char c : report) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return text;
}

// Runs the tool on `input` (a file's text) within `memory`, as the options
// say; the report's bytes, or the failure as it is told.
std::string Ran(const TempFolder& folder, const std::string& input, std::uint64_t memory, bool csv = false,
                std::uint64_t holdAtMost = kStoreHoldsAtMost) {
  WriteFile(folder / "in.txt", input);
  std::filesystem::remove(folder / "out.txt");
  RunOptions options;
  options.input = (folder / "in.txt").string();
  options.report = (folder / "out.txt").string();
  options.csv = csv;
  options.resources.memory = memory;
  options.resources.temporaryFolder = folder.path().string();
  options.holdAtMost = holdAtMost;
  const Outcome outcome = Run(options);
  if (outcome.failure) return Placed("in.txt", outcome.failure->line, outcome.failure->message);
  EXPECT_EQ(outcome.status, 0);
  return ReadFile(folder / "out.txt");
}

// An input file's text: the command, then each relation, its values from a
// few so that rows match and repeat, now and then a row one value short.
std::string RandomFile(unsigned seed) {
  std::mt19937 random(seed);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  static const char* const kColumns[] = {"a", "b", "c"};
  std::string names, blocks;
  for (unsigned i = 0, count = 2 + pick(4); i < count; ++i) {
    const std::string name(1, static_cast<char>('P' + pick(3)));
    if (pick(3) > 0) names += (names.empty() ? "" : ", ") + name;
    const unsigned columns = 1 + pick(3);
    blocks += "\n" + name + "(";
    for (unsigned k = 0; k < columns; ++k) blocks += std::string(k > 0 ? ", " : "") + kColumns[pick(3)] + " int";
    blocks += ")\n";
    for (unsigned r = 1 + pick(40); r-- > 0;) {
      const unsigned values = columns - (columns > 1 && pick(10) == 0);
      for (unsigned k = 0; k < values; ++k) blocks += (k > 0 ? ", " : "") + std::to_string(pick(4));
      blocks += "\n";
    }
  }
  return "join(" + names + ")\n" + blocks;
}

}  // namespace

// Every report fixture, run as the tool runs it, in memory and with no
// memory at all: the same bytes, or the same failure.
TEST(Run, FixturesAtEveryBudget) {
  const std::filesystem::path fixtures = std::filesystem::path(RELJOIN_SOURCE_DIR) / "tests" / "reports";
  TempFolder folder;
  std::size_t cases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
    if (entry.path().extension() != ".in") continue;
    const std::string input = ReadFile(entry.path());
    std::filesystem::path expected = entry.path();
    const bool fails = !std::filesystem::exists(expected.replace_extension(".report"));
    if (fails) expected.replace_extension(".err");
    std::string want = ReadFile(expected);
    if (fails)
      want.replace(want.find(entry.path().filename().string()), entry.path().filename().string().size(), "in.txt");
    for (const std::uint64_t memory : {kUnbounded, std::uint64_t{0}})
      EXPECT_EQ(Ran(folder, input, memory), fails ? want : AsWritten(want))
          << entry.path().filename() << ", memory " << memory;
    // Memory enough, but no row store holding more than a few bytes.
    EXPECT_EQ(Ran(folder, input, kUnbounded, false, 8), fails ? want : AsWritten(want)) << entry.path().filename();
    ++cases;
  }
  EXPECT_GT(cases, 15u);
}

// The budget crossed in the first relation listed, in one between, in the
// last, while unlisted relations' text is held back for the report: every
// budget from none to enough gives the same report, and the same CSV.
TEST(Run, SpillsWhereverTheBudgetIsCrossed) {
  TempFolder folder;
  std::vector<std::string> inputs = {
      "join(A, C)\n\nA(k int, v int)\n1, 2\n1, 3\n1, 2\n2, 4\n\nB(x int)\n7\n8\n\nC(k int, w int)\n1, 9\n2, 8\n2, 8\n",
      "join(A, A, B)\n\nA(k int)\n1\n2\n2\n\nU(z int)\n5\n\nB(k int, y int)\n2, 1\n2, 2\n3, 3\n",
  };
  for (unsigned seed = 1; seed <= 12 / kRandomFilesShare; ++seed) inputs.push_back(RandomFile(seed));
  for (const std::string& input : inputs) {
    const std::string whole = Ran(folder, input, kUnbounded);
    const std::string csv = Ran(folder, input, kUnbounded, true);
    // Steps small enough that the budget is crossed in each relation.
    const std::uint64_t step = std::max<std::uint64_t>(8, input.size() / 12);
    for (std::uint64_t memory = 0; memory <= 3 * input.size() + 64; memory += step) {
      ASSERT_EQ(Ran(folder, input, memory), whole) << input << "memory " << memory;
      ASSERT_EQ(Ran(folder, input, memory, true), csv) << input << "memory " << memory;
    }
  }
}

// A listed relation whose rows pass what one store of rows may hold spills
// as it is read, however large the budget: held, it would fail at the
// store's limit. Its rows and the others' then come from the spill file.
TEST(Run, ListedRelationPastWhatOneStoreHoldsSpills) {
  TempFolder folder;
  const std::vector<std::string> names = {"A", "B"};
  for (const std::uint64_t holdAtMost : {kStoreHoldsAtMost, std::uint64_t{4096}}) {
    MemoryBudget budget(kUnbounded);
    ListedRelations listed(names, budget, folder.path().string(), true, holdAtMost);
    Relacio b = Make("B", {"k"}, {});
    listed.Begin(1 << 20);
    ASSERT_NE(listed.Header(b), nullptr);
    b.rows.push_back({"1"});
    listed.AddRows(b, b.rows, 0);
    listed.End(b, 0);
    Relacio a = Make("A", {"k", "v"}, {});
    listed.Begin(1 << 20);
    Rows* rows = listed.Header(a);
    ASSERT_NE(rows, nullptr) << "at most " << holdAtMost;
    for (int i = 0; i < 1000; ++i) rows->push_back({std::to_string(i), "v"});
    ASSERT_GT(rows->ByteSize(), 4096u);
    listed.AddRows(a, *rows, 0);
    listed.End(a, 0);
    EXPECT_EQ(listed.spilled(), holdAtMost < kStoreHoldsAtMost);
    std::vector<std::size_t> counts;
    for (const Side& side : listed.Sides()) counts.push_back(side.rows());
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 1000})) << "at most " << holdAtMost;
  }
}

// The rows stay in memory while the join of them fits. A right row of a few
// bytes costs the groups more than its bytes (right rows "1, x" of one key
// took six and a half times their bytes and ends in a join, past a budget
// that held three times those), and a relation listed twice is grouped
// twice. The first relation read is the first join's left side.
TEST(Run, ListedRowsStayWhileTheirJoinFits) {
  struct Case {
    std::vector<std::string> names;
    bool bFirst;  // B, of one row, is read before A
    std::uint64_t memory;
    bool spills;
  };
  // A thousand rows of "1": 2,000 bytes and 1,000 ends, which take 3 * 6,000
  // bytes for each time they are listed, and 16,000 more for each time as a
  // right side. B's row takes 18 bytes.
  const Case cases[] = {
      {{"B", "A"}, true, 25'000, true},      {{"B", "A"}, true, 36'000, false},      {{"A", "B"}, true, 36'000, false},
      {{"B", "A", "A"}, true, 36'000, true}, {{"B", "A", "A"}, true, 70'000, false}, {{"A", "B"}, false, 19'000, false},
      {{"A", "A"}, false, 50'000, true},     {{"A", "A"}, false, 54'000, false},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    MemoryBudget budget(c.memory);
    ListedRelations listed(c.names, budget, folder.path().string(), true);
    if (c.bFirst) {
      Relacio b = Make("B", {"k"}, {});
      listed.Begin(1 << 10);
      ASSERT_NE(listed.Header(b), nullptr);
      b.rows.push_back({"1"});
      listed.AddRows(b, b.rows, 0);
      listed.End(b, 0);
    }
    Relacio a = Make("A", {"k"}, {});
    listed.Begin(1 << 10);
    Rows* rows = listed.Header(a);
    ASSERT_NE(rows, nullptr);
    for (int i = 0; i < 1000; ++i) rows->push_back({"1"});
    listed.AddRows(a, *rows, 0);
    listed.End(a, 0);
    EXPECT_EQ(listed.spilled(), c.spills)
        << c.names.size() << " names, B first " << c.bFirst << ", memory " << c.memory;
  }
}
