// Sixteen bytes compared at a step, where the machine compares so many at
// once (SSE2 on x86-64, NEON on arm64): the scans of the input's values and
// of stored rows find their first match the same way. Elsewhere the scans
// go a word or a byte at a time.
#ifndef RELJOIN_BYTE_SCAN_H
#define RELJOIN_BYTE_SCAN_H

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
/// Sixteen bytes of comparison results, each all ones or zero.
using Matches16 = __m128i;
#elif defined(__ARM_NEON)
#include <arm_neon.h>
using Matches16 = uint8x16_t;
#endif

#if defined(__SSE2__) || defined(__ARM_NEON)
/// The offset of the first byte of `matches` that is set, or 16 when none is.
inline unsigned FirstMatch(Matches16 matches) {
#if defined(__SSE2__)
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(matches));
  return mask == 0 ? 16 : static_cast<unsigned>(std::countr_zero(mask));
#else
  // Four bits a byte, from the top of each byte: the first set nibble.
  const std::uint64_t nibbles = vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(matches), 4)), 0);
  return nibbles == 0 ? 16 : static_cast<unsigned>(std::countr_zero(nibbles)) / 4;
#endif
}
#endif

#endif  // RELJOIN_BYTE_SCAN_H
