// The sizes the hot loops work in, each named once with the reason for its
// value. Measured on a 2-core virtual machine; they hold on any machine whose
// caches are not far smaller.
#ifndef RELJOIN_TUNING_H
#define RELJOIN_TUNING_H

#include <cstddef>

/// Rows whose memory is fetched together before any of them is used: enough
/// cache misses in flight to hide most of memory's latency, few enough that
/// what they fetch is still in the first-level cache when it is used.
inline constexpr std::size_t kBatch = 32;
/// The bytes of a cache line, as fetched ahead: 64 on x86-64 and most arm64.
inline constexpr std::size_t kCacheLine = 64;
/// How many rows ahead a loop that walks rows in order fetches the memory a
/// later row will need, for the same reason.
inline constexpr std::size_t kFetchAhead = 32;

/// The most keys a join's groups make a filter of for their look-ups: a
/// byte a key, so 1 to 2 MiB at most, within the caches where the index it
/// spares is not.
inline constexpr std::size_t kFilteredKeys = std::size_t{1} << 20;
/// Left rows sampled to choose whether the look-ups ask that filter first.
inline constexpr std::size_t kMissSample = 256;

/// Left rows looked up at a time: the matches of a piece (32 KiB) stay in
/// the second-level cache between their look-up and their use, and a piece
/// is long enough that handing it to another thread costs little.
inline constexpr std::size_t kPieceRows = std::size_t{1} << 12;
/// Or, where rows are wide, a piece of this many bytes of rows.
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
/// Pieces looked up and not yet used, at most: enough for the threads that
/// look up never to wait for the one that writes, and the matches held stay
/// a few pieces' worth whatever the size of the left side.
inline constexpr std::size_t kWindowPieces = 4;
/// Left rows looked up at a time where the thread that looks a piece up
/// also makes its result's text: a piece of lines of a few hundred bytes
/// then stays within kPieceText.
inline constexpr std::size_t kTextPieceRows = std::size_t{1} << 10;
/// The most text of a piece's result rows that the thread that looked the
/// piece up makes, a line past which the rest is made as it is written:
/// the pieces in flight hold about 2 MiB of text whatever their rows' length
/// and matches.
inline constexpr std::size_t kPieceText = std::size_t{1} << 19;
/// Result lines of this many bytes on average, or more, are made on the
/// threads that look their rows up: below it, making and writing them keeps
/// pace with the look-ups on the thread that writes.
inline constexpr std::size_t kTextFromLine = 128;

#endif  // RELJOIN_TUNING_H
