/*
 * Runs MarkRepeats over lists of texts and compares the positions it reports, in order, with those
 * expected: every text equal to an earlier one that takes part. Each list is run twice, with an
 * ordinary hasher and with one whose hashes all collide.
 */
#include "join/repeats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The positions MarkRepeats marks among `texts`; texts starting with "-"
// take no part.
std::vector<std::size_t> Marked(const std::vector<std::string>& texts, const Hasher& hasher) {
  std::vector<std::size_t> marked;
  MarkRepeats(
      texts.size(), [&](std::size_t i) { return texts[i].empty() || texts[i][0] != '-'; },
      [&](std::size_t i) { return std::string_view(texts[i]); }, hasher, [&](std::size_t i) { marked.push_back(i); });
  return marked;
}

}  // namespace

TEST(Repeats, MarksEveryLaterEqualText) {
  std::vector<std::string> many;  // past the pairwise size: bit sets and an index
  std::vector<std::size_t> manyMarked;
  for (std::size_t i = 0; i < 5000; ++i) {
    // The text "7" stands at 7, 1507, 3007 and 4507, and elsewhere the text is i % 3000. Below
    // 3000 only position 1507 is therefore a repeat; from 3000 on, every position is.
    many.push_back(std::to_string(i % 1500 == 7 ? 7 : i % 3000));
    if (i >= 3000 || (i % 1500 == 7 && i != 7)) manyMarked.push_back(i);
  }
  many.push_back("-7");  // takes no part, even equal to one marked
  many.push_back("-7");
  const struct {
    const char* what;
    std::vector<std::string> texts;
    std::vector<std::size_t> marked;
  } cases[] = {
      {"none", {}, {}},
      {"distinct", {"a", "b", "c"}, {}},
      {"first kept", {"a", "b", "a", "a", "b"}, {2, 3, 4}},
      {"empty texts are equal", {"", "x", ""}, {2}},
      {"prefixes are not equal", {"ab", "a", "abc", "a"}, {3}},
      {"texts that take no part", {"-a", "-a", "a", "a"}, {3}},
      {"many", many, manyMarked},
  };
  // With equal hashes, only comparing the texts themselves can tell them apart, so the marks must
  // not change.
  const Hasher keyed(1, 2), colliding = Hasher::Colliding();
  for (const auto& c : cases) {
    EXPECT_EQ(Marked(c.texts, keyed), c.marked) << c.what;
    EXPECT_EQ(Marked(c.texts, colliding), c.marked) << c.what << ", every hash alike";
  }
}
