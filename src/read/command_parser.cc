/*
 * Collects the names between a command's first "(" and the next ")", whatever word stands before
 * them. The text is scanned once, from left to right, and nothing is rejected: a text without "("
 * gives no names, and one without ")" is read to its end. When findings are asked for, the lenient
 * readings are noted around that scan, and the names come out the same.
 */
#include "read/command_parser.h"

#include "read/chars.h"
#include "relacio.h"

namespace {

// Whether the list of a command line, from after its "(", reads like the
// column declarations of a header: an item between commas that holds two
// words, a name and a type, as in PARTS(pid int, pname char(10)).
bool ListLooksLikeColumns(std::string_view list) {
  // The last ")" closes the list, so that the one in char(10) stays inside it; with none, rfind
  // gives npos and the whole list is kept.
  list = list.substr(0, list.rfind(')'));
  for (std::size_t from = 0; from <= list.size();) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    const std::string_view item = list.substr(from, comma - from);
    const std::size_t first = skipwhite(item, 0, false);
    const std::size_t gap = ScanWhile(item, first, [](char c) { return !iswhite(c, false); });
    // In "pid int" the first word ends at 3 and another starts at 4, before the end at 7: a
    // column. "A" has nothing after its word.
    if (first < item.size() && skipwhite(item, gap, false) < item.size()) return true;
    from = comma + 1;
  }
  return false;
}

}  // namespace

std::vector<std::string> ParseCommand(std::string_view text, Findings* findings, std::size_t line) {
  // The loop below needs this cut: ScanWhile stops at a zero byte without passing it, so one
  // inside the list would hold the scan in place.
  text = CutAtZero(text);
  std::vector<std::string> names;
  const std::size_t open = text.find('(');
  if (findings) {
    const std::size_t start = skipwhite(text, 0, false);
    std::string_view word = text.substr(start, std::min(open, text.size()) - start);
    // For an empty or blank word the search gives npos, and adding 1 wraps to 0, which leaves the
    // word empty.
    word = word.substr(0, word.find_last_not_of(" \t") + 1);
    if (open != std::string_view::npos && word != "join" && ListLooksLikeColumns(text.substr(open + 1)))
      findings->Note(FindingKind::kHeaderAsCommand, line, "",
                     "the first line reads like a relation header, as '" + std::string(text.substr(start, 40)) +
                         (text.size() - start > 40 ? "..." : "") +
                         "', but the first non-blank line is the command, as join(A, B), which names the relations "
                         "to join; the relations follow it");
    else if (open == std::string_view::npos)
      findings->Note(FindingKind::kUnclosedCommand, line, "",
                     "the command line has no '(': it names no relation, and the result is empty");
    else if (!word.empty() && word != "join")
      findings->Note(FindingKind::kCommandWord, line, "",
                     "the command '" + std::string(word) +
                         "' is read as join: every command is a natural join of the relations it names");
  }
  if (open == std::string_view::npos) return names;
  std::size_t p = skipwhite(text, open + 1, false);
  // A comma separates names but is not required: "A B" gives two names, "A,,B" gives an empty one
  // in the middle, and "A," gives only "A".
  while (p < text.size() && text[p] != ')') {
    const std::size_t end = ScanWhile(text, p, [](char c) { return c != ')' && c != ',' && !iswhite(c, false); });
    names.emplace_back(text.substr(p, end - p));
    p = skipwhite(text, end, false);
    if (CharAt(text, p) == ',') p = skipwhite(text, p + 1, false);
  }
  if (findings && p == text.size())
    findings->Note(FindingKind::kUnclosedCommand, line, "",
                   "the command's list of names has no closing ')': it ends at the end of the line");
  return names;
}

std::vector<std::string> ParseCommand(std::string_view text) { return ParseCommand(text, nullptr, 0); }
