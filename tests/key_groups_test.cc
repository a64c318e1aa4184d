#include "join/key_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

struct GroupRow {
  std::string extras;  // in the row encoding
  bool repeat;
  bool operator==(const GroupRow&) const = default;
};

// What the groups must say, from a map: for each key (in the encoding), the
// extras of its rows in right order, each marked when an earlier row of the
// group has the same extras.
std::map<std::string, std::vector<GroupRow>> Model(const Rows& right, const KeyLayout& key,
                                                   const std::vector<std::size_t>& extras) {
  std::map<std::string, std::vector<GroupRow>> groups;
  for (std::size_t r = 0; r < right.size(); ++r) {
    const Row row = ToRow(right[r]);
    if (row.size() < key.minValues) continue;
    std::string k, x;
    for (std::size_t p : key.positions) EncodeValue(k, row[p]);
    for (std::size_t p : extras) EncodeValue(x, row[p]);
    std::vector<GroupRow>& group = groups[k];
    bool repeat = false;
    for (const GroupRow& earlier : group) repeat = repeat || earlier.extras == x;
    group.push_back({x, repeat});
  }
  return groups;
}

// Left rows keyed on their first value; right rows (key, extra, extra) with
// few keys, repeated extras, and rows too short to have a key or extras. The
// extras take 5 bytes in the encoding, or 126, 127, 128 or 205: a group row
// tells the length of its extras below 127 bytes, and is walked from 127 on.
Rows RightSide(std::size_t n, std::mt19937& random) {
  const std::size_t pads[] = {0, 0, 121, 122, 123, 200};
  Rows rows;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string key = "k" + std::to_string(random() % (n / 3 + 2));
    if (i % 97 == 5) {
      rows.push_back({key});  // too short: never grouped
    } else {
      const std::string pad(pads[random() % std::size(pads)], 'y');
      rows.push_back({key, "x" + std::to_string(random() % 4) + pad, std::to_string(random() % 3)});
    }
  }
  return rows;
}

}  // namespace

// Built directly, under an ordinary hash and one that gives every key the
// same hash (the index then orders its keys), small, and large enough for a
// half's index to keep tags (2^17 + 3 right rows: three stretches of the first
// pass, the last a few rows); with threads off and forced on,
// with a filter that keeps out most keys, and with the right rows given back
// as they are passed (the groups then fill from the extras the pass copied).
TEST(KeyGroups, FindAndWalkGiveWhatAMapGives) {
  const KeyLayout rightKey{{0}, 3};
  const KeyLayout leftKey{{0}, 1};
  const std::vector<std::size_t> extras{1, 2};
  const Hasher ordinary(11, 12);
  const Hasher colliding = Hasher::Colliding();
  for (const std::size_t n : {std::size_t{40}, (std::size_t{1} << 17) + 3})
    for (const Hasher* hasher : {&ordinary, &colliding})
      for (const Parallelism& parallel : BothThreadings())
        for (const bool filtered : {false, true})
          for (const bool givenBack : {false, true}) {
            if (hasher == &colliding && n > 1000 && parallel.threads == Parallelism::Threads::kNever) continue;
            // Giving back is the same under any hash: the colliding one's slow look-ups once are enough.
            if (givenBack && hasher == &colliding) continue;
            std::mt19937 random(static_cast<unsigned>(n));
            const Rows original = RightSide(n, random);
            Rows right = original;
            // Every key of the right side, some absent, an empty key, a short row.
            Rows left;
            for (std::size_t k = 0; k < n / 3 + 8; ++k) left.push_back({"k" + std::to_string(k), "v"});
            left.push_back({""});
            left.push_back({});
            LargeVector<bool> skip(left.size());
            for (std::size_t l = 0; l < left.size(); l += 7) skip[l] = true;
            auto filter = std::make_unique<KeyFilter>(left.size() / 10 + 1);
            for (std::size_t l = 0; l < left.size(); l += 10) {
              KeyBuffer buffer;
              std::string_view key;
              std::uint64_t quick;
              if (ReadQuickKey(left[l], leftKey, *hasher, buffer, &key, &quick)) filter->Add(quick);
            }
            PassedRows passed;
            std::vector<std::size_t> given;
            passed.Allow([&](std::size_t rows) {
              given.push_back(rows);
              right.GiveBackBefore(rows);
            });
            const KeyGroups groups(right, rightKey, extras, *hasher, parallel, filtered ? std::move(filter) : nullptr,
                                   nullptr, givenBack ? &passed : nullptr);
            const auto model = Model(original, rightKey, extras);

            std::vector<KeyGroups::Match> matches(left.size());
            groups.FindEach(left, leftKey, skip, 0, left.size(), matches.data());
            std::vector<std::vector<GroupRow>> found(left.size());
            groups.ForEachRow(matches.data(), 0, left.size(), [&](std::size_t l, bool repeat, std::string_view x) {
              found[l].push_back({std::string(x), repeat});
            });
            const std::string where = "n " + std::to_string(n) + (hasher == &colliding ? ", colliding" : "") +
                                      (filtered ? ", filtered, " : ", ") + (givenBack ? "given back, " : "") +
                                      Named(parallel);
            // Given back in order, each row once both halves had passed it.
            if (givenBack) {
              ASSERT_FALSE(given.empty()) << where;
              EXPECT_TRUE(std::is_sorted(given.begin(), given.end())) << where;
              EXPECT_EQ(given.back(), right.size()) << where;
            } else {
              EXPECT_TRUE(given.empty()) << where;
            }
            for (std::size_t l = 0; l < left.size(); ++l) {
              const Row row = ToRow(left[l]);
              std::vector<GroupRow> expected;
              std::string key;
              if (!row.empty()) EncodeValue(key, row[0]);
              if (!skip[l] && !row.empty() && model.count(key)) expected = model.at(key);
              // A filtered grouping may leave out only keys the filter was not
              // given, and then the whole group.
              const bool mayBeLeftOut = filtered && l % 10 != 0;
              if (mayBeLeftOut && found[l].empty()) continue;
              ASSERT_EQ(found[l], expected) << "left row " << l << ", " << where;
            }
          }
}
