/*
 * Lists the names between the first "(" and the next ")" or the end of the text, or none without a
 * "(".
 */
#include <string>
#include <vector>

#include "chars.h"
#include "relacio.h"

std::vector<std::string> ParseCommand(std::string_view text) {
  text = CutAtZero(text);
  std::vector<std::string> names;
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos) return names;
  std::size_t p = skipwhite(text, open + 1, false);
  while (p < text.size() && text[p] != ')') {
    const std::size_t end = ScanWhile(text, p, [](char c) { return c != ')' && c != ',' && !iswhite(c, false); });
    names.emplace_back(text.substr(p, end - p));
    p = skipwhite(text, end, false);
    // Blanks alone also part names; (a,,b) gives an empty middle name.
    if (CharAt(text, p) == ',') p = skipwhite(text, p + 1, false);
  }
  return names;
}
