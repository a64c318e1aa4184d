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
    std::string& name = names.emplace_back();
    for (char c; (c = CharAt(text, p)) != ')' && c != ',' && c != '\0' && !iswhite(c, false); ++p)
      name += c;
    p = skipwhite(text, p, false);
    if (CharAt(text, p) == ',') p = skipwhite(text, p + 1, false);
  }
  return names;
}

