// Why the join's result is a set, and how its repeats are found.
//
// A result row is a left row followed by the values that a right row of the
// left row's key group adds (its extras). Only rows made from full-length
// left rows (one value per left column) are kept unique; any other row is
// never tested and may repeat. Two such result rows are equal exactly when
// their left rows are equal and their extras are equal. Now:
// - equal left rows have equal keys, so they meet the same group and make
//   the same result rows: every result row of a left row that repeats an
//   earlier full-length one repeats a row made before;
// - the rows of a group share their key, so within one left row's result,
//   two right rows with equal extras make equal rows.
// So a result row repeats an earlier one exactly when its left row repeats an
// earlier full-length left row, or its right row repeats the extras of an
// earlier right row of its group. Marking those two kinds of repeats once,
// over the inputs, and leaving their rows out keeps the first occurrence of
// every result row, in order, without a set over the result.
//
// Where each step happens:
// - left repeats are marked by FindRepeats (join.h), over the relation a
//   join starts from: as soon as it is read (JoinStart, listing.h), or when
//   its join is prepared (JoinRun's constructor). A join that splits its
//   sides into parts (partitioned_join.h) needs no more: equal rows share a
//   key, so they fall in one part, where the part's JoinRun marks them, or,
//   where a part's left rows are too many to hold, MarkRepeatsInFile
//   (file_repeats.h) marks them across files;
// - right repeats are marked within each key group as the groups are filled
//   (KeyGroups::EndGroups, key_groups.cc): a mark byte before the
//   row's extras;
// - both are dropped in JoinRun::EmitRows (join.h): a right row marked as a
//   repeat is dropped when the left row is full-length, and a left row
//   marked as a repeat is never looked up, so it makes no row. The one join
//   without groups, that of a part that will not split and is joined a key
//   at a time (PartitionedJoin::JoinOneKeyAtATime), marks both kinds across
//   files and drops them by the same rule as it writes;
// - in a chain of joins (join_chain.h), the full-length rows of a join's
//   result are distinct by the above, so a later join marks no left repeats,
//   and its right repeats as any join does.
// Relacio::Insert (relacio.h) is the reference the tests hold this against:
// a row is added unless an equal one, of one value per column, is there.
#ifndef RELJOIN_REPEATS_H
#define RELJOIN_REPEATS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/hashing.h"
#include "base/tuning.h"

/// Calls mark(i), in order, for every i in [0, n) such that takesPart(i) and
/// text(i) equals text(j) for an earlier j that takes part. text(i) must stay
/// valid for the whole call. `work`, when not null, counts the comparisons.
/// Costs O(n) hashes and, whatever the hash, O(n log n) comparisons at most:
/// so the texts are told apart by the hasher's quick hash, keyed by its
/// secret, which texts chosen to collide can only make slower, within that
/// bound.
template <class TakesPart, class Text, class Mark>
void MarkRepeats(std::size_t n, TakesPart takesPart, Text text, const Hasher& hasher, Mark mark,
                 std::size_t* work = nullptr) {
  // A few texts are compared pairwise.
  constexpr std::size_t kPairwise = 16;
  if (n <= kPairwise) {
    for (std::size_t i = 1; i < n; ++i) {
      if (!takesPart(i)) continue;
      for (std::size_t j = 0; j < i; ++j) {
        if (work) ++*work;
        if (takesPart(j) && SameText(text(j), text(i))) {
          mark(i);
          break;
        }
      }
    }
    return;
  }
  // Others are told apart by hash first, in two bit sets small enough to stay
  // in the cache (seen once, seen twice); only texts whose hash was seen
  // twice are compared, through an index. The hashes are made first, so that
  // the bits each text needs can be fetched ahead of it.
  LargeVector<std::uint32_t> hashes(n);  // 0 for texts that take no part
  for (std::size_t i = 0; i < n; ++i)
    if (takesPart(i)) hashes[i] = std::max<std::uint32_t>(static_cast<std::uint32_t>(hasher.Quick(text(i))), 1);

  std::size_t buckets = 64;
  while (buckets < 8 * n && buckets < (std::size_t{1} << 32)) buckets *= 2;
  LargeVector<std::uint64_t> once(buckets / 64), twice(buckets / 64);
  auto word = [&](std::size_t i) { return (hashes[i] & (buckets - 1)) / 64; };
  auto bit = [&](std::size_t i) { return std::uint64_t{1} << (hashes[i] % 64); };
  std::size_t candidates = 0;  // texts whose hash was seen twice or more
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kFetchAhead < n) Prefetch(&once[word(i + kFetchAhead)]), Prefetch(&twice[word(i + kFetchAhead)]);
    if (hashes[i] == 0) continue;
    if (!(once[word(i)] & bit(i))) {
      once[word(i)] |= bit(i);
    } else {
      candidates += twice[word(i)] & bit(i) ? 1 : 2;
      twice[word(i)] |= bit(i);
    }
  }
  // The index holds one text of each kind: most candidates repeat one
  // another, so it starts with room for a quarter of them and grows past
  // that (an index for them all was most of the memory of a run whose left
  // rows repeat heavily).
  KeyIndex<true> seen(candidates / 4 + 1, hasher, work);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kFetchAhead < n) Prefetch(&twice[word(i + kFetchAhead)]);
    if (hashes[i] == 0 || !(twice[word(i)] & bit(i))) continue;
    auto keyOf = [&](std::uint32_t j) { return text(j); };
    if (seen.Insert(hashes[i], text(i), static_cast<std::uint32_t>(i), keyOf) != seen.kAbsent) mark(i);
  }
}

#endif  // RELJOIN_REPEATS_H
