/*
 * Cuts text at its first zero byte and tells blanks from content, for scans bounded by length.
 */
#include "read/chars.h"

#include <algorithm>
#include <cstring>

#include "relacio.h"

std::string_view CutAtZero(std::string_view text) {
  if (text.empty()) return text;  // its data may be null, which memchr may not take
  const void* zero = std::memchr(text.data(), '\0', text.size());
  return zero ? text.substr(0, static_cast<const char*>(zero) - text.data()) : text;
}

bool iswhite(char c, bool stopAtNewline) { return c == ' ' || c == '\t' || (c == '\n' && !stopAtNewline); }

std::size_t skipwhite(std::string_view text, std::size_t pos, bool stopAtNewline) {
  while (pos < text.size() && iswhite(text[pos], stopAtNewline)) ++pos;
  // A start past the end is pulled back: 5 in a text of 3 gives 3.
  return std::min(pos, text.size());
}

// An empty line is white; one with a tab is not, unlike in iswhite.
bool iswhiteline(std::string_view line) {
  for (char c : line) {
    if (c == '\0') break;
    if (c != ' ') return false;
  }
  return true;
}
