// Scanning texts that end at their first zero byte. The character tests
// themselves (iswhite, skipwhite, iswhiteline) are declared in relacio.h.
//
// A text ends at its first zero byte, and reading at or past its end gives a
// zero byte: a scan that stops at a zero byte cannot run past the text.
#ifndef RELJOIN_CHARS_H
#define RELJOIN_CHARS_H

#include <cstddef>
#include <string_view>

/// The character at `pos`, or a zero byte at and past the end.
inline char CharAt(std::string_view text, std::size_t pos) { return pos < text.size() ? text[pos] : '\0'; }

/// `text` up to its first zero byte.
std::string_view CutAtZero(std::string_view text);

/// The first position at or after `pos` whose character is a zero byte or
/// fails `keep`; the end of the text at most.
template <class Keep>
std::size_t ScanWhile(std::string_view text, std::size_t pos, Keep keep) {
  for (char c; (c = CharAt(text, pos)) != '\0' && keep(c);) ++pos;
  return pos < text.size() ? pos : text.size();
}

#endif  // RELJOIN_CHARS_H
