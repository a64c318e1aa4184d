#include "base/hashing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

TEST(Hashing, SipHashMatchesTheReferenceVectors) {
  // SipHash-2-4 of the bytes 00, 00 01, ... under the key 00..0f, from the
  // reference implementation: every length of a last, partial word, from a
  // text without a whole word to one with one. SipHash-1-3 runs the same code
  // with fewer rounds.
  const std::uint64_t expected[] = {0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d,
                                    0xcf2794e0277187b7, 0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137,
                                    0x93f5f5799a932462, 0x9e0082df0ba9e4b0, 0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7,
                                    0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee, 0xa129ca6149be45e5};
  std::string message;
  for (std::uint64_t want : expected) {
    EXPECT_EQ((SipHash<2, 4>(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, message)), want)
        << "length " << message.size();
    message += static_cast<char>(message.size());
  }
}

TEST(Hashing, TheKeyChangesEveryHash) {
  const Hasher one(1, 2), other(3, 4);
  int same = 0;
  for (int i = 0; i < 100; ++i) same += one(std::to_string(i)) == other(std::to_string(i));
  EXPECT_EQ(same, 0);
  EXPECT_NE(one("ab"), one("ba"));
  EXPECT_EQ(Hasher::Colliding()("anything"), Hasher::Colliding()("else"));
}

// The quick hash reads every byte of a text, whatever its length: texts that
// differ in one byte hash apart (a tail read wrongly would make them alike).
TEST(Hashing, QuickHashReadsEveryByte) {
  const Hasher hasher(7, 8);
  std::mt19937 random(1);
  for (std::size_t length = 1; length <= 40; ++length) {
    std::string text(length, 'a');
    for (char& c : text) c = static_cast<char>('a' + random() % 26);
    const std::uint64_t h = hasher.Quick(text);
    for (std::size_t at = 0; at < length; ++at) {
      std::string other = text;
      other[at] ^= 1;
      EXPECT_NE(hasher.Quick(other), h) << "length " << length << ", byte " << at;
    }
    EXPECT_NE(hasher.Quick(text + '\0'), h) << "length " << length;
  }
  EXPECT_NE(Hasher(1, 2).Quick("key"), Hasher(3, 4).Quick("key"));
}

// Texts compared a word at a time: every byte counts at every length, around
// the word sizes and past the lengths compared in words, and no byte outside
// either text is read (each lies at the very end of its own allocation, where
// a sanitizer catches a read past it).
TEST(Hashing, SameTextComparesEveryByteAndNoMore) {
  std::mt19937 random(2);
  auto alone = [](const std::string& text) { return std::make_unique<char[]>(text.size() + 1); };
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string text(length, 'a');
    for (char& c : text) c = static_cast<char>(random() % 256);
    auto a = alone(text), b = alone(text);
    // After a first byte, so that each text ends where its buffer does.
    std::memcpy(a.get() + 1, text.data(), length);
    std::memcpy(b.get() + 1, text.data(), length);
    const std::string_view x(a.get() + 1, length), y(b.get() + 1, length);
    EXPECT_TRUE(SameText(x, y)) << "length " << length;
    for (std::size_t at = 0; at < length; ++at) {
      b[1 + at] ^= static_cast<char>(0x80 >> (at % 8));
      EXPECT_FALSE(SameText(x, y)) << "length " << length << ", byte " << at;
      EXPECT_FALSE(SameText(y, x)) << "length " << length << ", byte " << at;
      b[1 + at] = text[at];
    }
    if (length > 0) {
      EXPECT_FALSE(SameText(x, y.substr(1))) << "length " << length;
    }
  }
}

namespace {

// Texts "k0", "k1", ... stored in a vector; the index refers to them by id.
struct Texts {
  std::vector<std::string> texts;
  explicit Texts(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) texts.push_back("k" + std::to_string(i));
  }
  auto KeyOf() const {
    return [this](std::uint32_t id) { return std::string_view(texts[id]); };
  }
};

// Inserts every text twice and finds each, and an absent one; returns the
// work counted.
template <bool kTagged>
std::size_t InsertAndFind(const Hasher& hasher, std::size_t n, std::size_t expected, bool* ordered) {
  const Texts texts(n);
  std::size_t work = 0;
  KeyIndex<kTagged> index(expected, hasher, &work);
  for (std::uint32_t i = 0; i < n; ++i)
    EXPECT_EQ(index.Insert(hasher(texts.texts[i]), texts.texts[i], i, texts.KeyOf()), index.kAbsent) << i;
  for (std::uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(index.Insert(hasher(texts.texts[i]), texts.texts[i], i + 1, texts.KeyOf()), i) << i;
    EXPECT_EQ(index.Find(hasher(texts.texts[i]), texts.texts[i], texts.KeyOf()), i) << i;
  }
  EXPECT_EQ(index.Find(hasher("absent"), "absent", texts.KeyOf()), index.kAbsent);
  *ordered = index.ordered();
  return work;
}

}  // namespace

// A hash that gives every text the same value would make probing quadratic;
// the index orders its texts instead, so the work stays within n log n.
TEST(Hashing, IndexWorkIsBoundedWhateverTheHash) {
  const std::size_t n = 100000;
  const double bound = 8 * n * std::log2(static_cast<double>(n));
  bool ordered = false;

  const std::size_t tagged = InsertAndFind<true>(Hasher::Colliding(), n, n, &ordered);
  EXPECT_TRUE(ordered);
  EXPECT_LE(static_cast<double>(tagged), bound);
  // Made for few texts, the index grows before it orders.
  const std::size_t grown = InsertAndFind<false>(Hasher::Colliding(), n, 16, &ordered);
  EXPECT_TRUE(ordered);
  EXPECT_LE(static_cast<double>(grown), bound);

  // With the keyed hash, texts are spread: a few steps each, never ordered.
  const std::size_t spread = InsertAndFind<false>(Hasher(7, 11), n, 16, &ordered);
  EXPECT_FALSE(ordered);
  EXPECT_LE(spread, 20 * n);
  EXPECT_LT(spread * 4, tagged);
}

// The id guessed for a text, whose text a look-up fetches ahead, is its own
// for nearly every text, those past their home slot too (a fifth of them
// here, which a guess from the home slot alone missed); absent texts mostly
// get none. A guess is only fetched, never trusted: the look-ups stay exact
// whatever it says.
TEST(Hashing, TaggedIndexGuessesTheIdsOfTextsPastTheirHome) {
  const Hasher hasher(7, 11);
  const std::size_t n = 100000;
  const Texts texts(n);
  KeyIndex<true> index(n, hasher);
  for (std::uint32_t i = 0; i < n; ++i) index.Insert(hasher(texts.texts[i]), texts.texts[i], i, texts.KeyOf());
  std::size_t right = 0, guessedForAbsent = 0;
  for (std::uint32_t i = 0; i < n; ++i) right += index.IdAtSlot(hasher(texts.texts[i])) == i;
  for (std::size_t i = 0; i < n; ++i)
    guessedForAbsent += index.IdAtSlot(hasher("absent" + std::to_string(i))) != index.kAbsent;
  EXPECT_GE(right, n * 97 / 100);
  EXPECT_LE(guessedForAbsent, n / 100);
}
