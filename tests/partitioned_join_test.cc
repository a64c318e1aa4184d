#include "join/partitioned_join.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "nested_loop_join.h"
#include "base/parallel.h"
#include "report/report.h"
#include "temp_folder.h"
#include "test_util.h"

namespace {

// The relations of a file, each listed some number of times, joined within
// a budget: each side in memory or spilled, as the reading leaves them. The
// joins whose right sides do not fit split them into parts.
class Listing {
 public:
  explicit Listing(const std::string& folder) : folder_(folder) {}

  void Add(const Relacio& relation, std::size_t times, bool spill) {
    relations_.push_back(std::make_unique<Relacio>(relation));
    Relacio& kept = *relations_.back();
    RowFile* file = nullptr;
    if (spill) {
      files_.push_back(std::make_unique<RowFile>(folder_, 4096));
      file = files_.back().get();
      for (std::size_t r = 0; r < kept.rows.size(); ++r) file->Add(kept.rows[r].bytes());
      file->Flush();
      kept.rows = Rows();
    }
    for (std::size_t k = 0; k < times; ++k) {
      sides_.push_back(Side{&kept, file});
      expected_ = first_ ? relation : NestedLoopJoin(expected_, relation);
      first_ = false;
    }
  }

  std::string Joined(std::uint64_t memory, bool helpers, const Hasher* hasher = nullptr) {
    MemoryBudget budget(memory);
    ResultOptions options;
    options.chain.budget = &budget;
    options.chain.folder = folder_;
    options.chain.useHelpers = helpers;
    options.chain.join.hasher = hasher;
    std::ostringstream text;
    OutBuffer out(text);
    WriteResult(out, sides_, options);
    out.Finish();
    return text.str();
  }

  std::string Expected() {
    if (first_) return Printed(Relacio());
    Relacio result = expected_;
    result.name = "result";
    return Printed(result);
  }

 private:
  std::string folder_;
  std::vector<std::unique_ptr<Relacio>> relations_;
  std::vector<std::unique_ptr<RowFile>> files_;
  std::vector<Side> sides_;
  Relacio expected_;
  bool first_ = true;
};

// Budgets from none at all (every part is split again until it will not
// split, then joined a key at a time, its repeats found across files) to
// one that holds every part.
const std::uint64_t kBudgets[] = {0, 4 << 10, 64 << 10, 64 << 20};

}  // namespace

TEST(PartitionedJoin, CasesGiveWhatNestedLoopsGive) {
  const Relacio parts = Make("PARTS", {"pid", "pname"}, {{"1", "bolt"}, {"2", "'hex nut'"}, {"1", "bolt"}});
  const Relacio supply = Make("SUPPLY", {"sid", "pid"}, {{"7", "1"}, {"8", "1"}, {"9", "3"}, {"8", "1"}});
  const struct {
    const char* what;
    std::vector<Relacio> relations;
  } cases[] = {
      {"example, with repeats on both sides", {parts, supply}},
      {"sides swapped", {supply, parts}},
      {"no shared column: every pair",
       {Make("L", {"a"}, {{"1"}, {"2"}, {"1"}}), Make("R", {"b"}, {{"x"}, {"y"}, {"x"}})}},
      {"repeated right extras within a key",
       {Make("L", {"a"}, {{"1"}, {"1"}}), Make("R", {"a", "b"}, {{"1", "u"}, {"1", "u"}, {"1", "v"}, {"1", "u"}})}},
      {"short and long rows on both sides",
       {Make("L", {"a", "b"}, {{"1"}, {"1", "x", "y"}, {"1", "x", "y"}, {"2", "z"}, {}}),
        Make("R", {"a", "c"}, {{"1", "p"}, {"1"}, {"1", "p", "junk"}, {"2", "q"}})}},
      {"a short left row and no shared column", {Make("L", {"a", "b"}, {{"1"}}), Make("R", {"c"}, {{"x"}, {"x"}})}},
      {"empty values match each other", {Make("L", {"a"}, {{""}, {""}}), Make("R", {"a", "b"}, {{"", "e"}})}},
      {"no right rows", {parts, Make("R", {"pid"}, {})}},
      {"no left rows", {Make("L", {"pid"}, {}), supply}},
      {"a chain of three", {parts, supply, Make("S", {"sid", "city"}, {{"7", "x"}, {"8", "y"}, {"8", "y"}})}},
      {"one relation", {parts}},
  };
  TempFolder folder;
  for (const auto& c : cases)
    for (const std::uint64_t memory : kBudgets)
      for (const bool spill : {false, true}) {
        Listing listing(folder.path().string());
        for (const Relacio& relation : c.relations) listing.Add(relation, 1, spill);
        EXPECT_EQ(listing.Joined(memory, false), listing.Expected())
            << c.what << ", budget " << memory << (spill ? ", spilled" : "");
      }
}

// Random files of relations listed once or twice, whose keys are drawn from
// a few values so that every part holds many rows of few keys; under an
// ordinary hash and one that gives every key the same hash (no part ever
// splits); with threads from 1 to 16.
TEST(PartitionedJoin, ChainsMatchNestedLoops) {
  static const char* const kNames[] = {"a", "b", "c"};
  TempFolder folder;
  for (unsigned threads : {1u, 2u, 16u}) {
    SetThreads(threads);
    for (unsigned seed = 1; seed <= 60 / kRandomFilesShare; ++seed) {
      std::mt19937 random(seed * threads);
      auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
      Listing listing(folder.path().string());
      const unsigned count = 2 + pick(2);
      for (unsigned i = 0; i < count; ++i) {
        Relacio relation = Make(std::string(1, static_cast<char>('P' + i)), {}, {});
        const unsigned columns = 1 + pick(3);
        for (unsigned k = 0; k < columns; ++k) relation.columns.push_back({kNames[pick(3)], "int"});
        for (unsigned r = pick(60); r-- > 0;) {
          Row row;
          for (unsigned k = 0; k < columns - (pick(10) == 0); ++k) row.push_back(std::to_string(pick(4)));
          relation.rows.push_back(row);
        }
        listing.Add(relation, 1 + (pick(4) == 0), pick(2) == 0);
      }
      const std::string expected = listing.Expected();
      // No budget at all splits every part as deep as splits go, and a small
      // one some parts: slow, so for a few files.
      for (const std::uint64_t memory : {std::uint64_t{0}, std::uint64_t{256} << 10, std::uint64_t{64} << 20}) {
        if (memory > (256 << 10) || seed <= 6 / kRandomFilesShare || (memory > 0 && seed <= 20 / kRandomFilesShare)) {
          ASSERT_EQ(listing.Joined(memory, true), expected)
              << "seed " << seed << ", budget " << memory << ", " << threads << " threads";
        }
      }
    }
  }
  SetThreads(2);  // as before: two helpers
}

// A right side that fits beside nothing but a piece of the left rows, whose
// repeats are then found across files before the left rows are read a piece
// at a time.
TEST(PartitionedJoin, ALargeLeftSideBesideASmallRightOne) {
  TempFolder folder;
  Relacio left = Make("L", {"k", "v"}, {});
  for (int i = 0; i < 6000; ++i) left.rows.push_back({std::to_string(i % 50), std::to_string(i % 700)});
  const Relacio right = Make("R", {"k", "w"}, {{"1", "x"}, {"2", "y"}, {"1", "z"}, {"1", "x"}});
  Listing listing(folder.path().string());
  listing.Add(left, 1, true);
  listing.Add(right, 1, true);
  for (const std::uint64_t memory : {std::uint64_t{160} << 10, std::uint64_t{64} << 20})
    EXPECT_EQ(listing.Joined(memory, false), listing.Expected()) << "budget " << memory;
}

// Keys that all hash alike never split: every part is joined a key at a
// time, many keys in one part, and repeats are found across files among
// texts whose hashes agree.
TEST(PartitionedJoin, KeysThatAllHashAlike) {
  const Hasher colliding = Hasher::Colliding();
  TempFolder folder;
  Relacio left = Make("L", {"k", "v"}, {});
  Relacio right = Make("R", {"k", "w"}, {});
  for (int i = 0; i < 300; ++i) {
    left.rows.push_back({std::to_string(i % 17), std::to_string(i % 5)});
    right.rows.push_back({std::to_string(i % 13), std::to_string(i % 3)});
  }
  for (const std::uint64_t memory : kBudgets) {
    Listing listing(folder.path().string());
    listing.Add(left, 1, true);
    listing.Add(right, 1, true);
    EXPECT_EQ(listing.Joined(memory, false, &colliding), listing.Expected()) << "budget " << memory;
  }
}
