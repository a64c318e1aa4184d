// Scanning helpers for texts that end at their first zero byte. The character
// tests themselves (iswhite, skipwhite, iswhiteline) are declared in relacio.h.
#ifndef RELJOIN_CHARS_H
#define RELJOIN_CHARS_H

#include <cstddef>
#include <string_view>

/// The character at `pos`, or a zero byte at and past the end: every scan
/// stops at a zero byte, so none can run past the text.
inline char CharAt(std::string_view text, std::size_t pos) { return pos < text.size() ? text[pos] : '\0'; }

/// `text` up to its first zero byte: texts handed in as zero-terminated
/// strings end there.
std::string_view CutAtZero(std::string_view text);

#endif  // RELJOIN_CHARS_H
