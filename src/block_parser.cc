#include "block_parser.h"

#include <algorithm>
#include <string>
#include <vector>

#include "chars.h"

namespace {

bool IsBlank(char c) { return iswhite(c, false); }

// One past `p`, the end of the text at most: the parser steps over a
// character it does not look at.
std::size_t StepOver(std::string_view text, std::size_t p) { return std::min(p + 1, text.size()); }

// The relation name, and the character after it and its blanks, which is
// taken for "(" without being looked at. Returns the position after it.
std::size_t ParseName(std::string_view text, std::string& name) {
  std::size_t p = skipwhite(text, 0, false);
  const std::size_t end = ScanWhile(text, p, [](char c) { return c != '(' && !IsBlank(c); });
  name.assign(text.substr(p, end - p));
  return StepOver(text, skipwhite(text, end, false));
}

// Column declarations from `p` up to the ")" that ends the last one. Returns
// the position after that ")", or the end of the text.
std::size_t ParseColumns(std::string_view text, std::size_t p, std::vector<COLUMN>& columns) {
  for (;;) {
    COLUMN& column = columns.emplace_back();
    p = skipwhite(text, p, false);
    const std::size_t nameEnd = ScanWhile(text, p, [](char c) { return !IsBlank(c); });
    column.name.assign(text.substr(p, nameEnd - p));
    p = skipwhite(text, nameEnd, false);
    // Blanks and line ends inside a type are dropped.
    const std::size_t typeEnd = ScanWhile(text, p, [](char c) { return c != ',' && c != ')'; });
    for (char c : text.substr(p, typeEnd - p))
      if (!IsBlank(c)) column.type += c;
    p = typeEnd;
    // A type such as char(10) stops at the ")" of its length: take that ")"
    // in, whatever stopped the scan.
    if (!column.type.empty() && column.type[0] == 'c') {
      column.type += ')';
      p = StepOver(text, p);
    }
    p = skipwhite(text, p, false);
    const char c = CharAt(text, p);
    if (c == ')' || c == '\0') return StepOver(text, p);
    if (c == ',') ++p;
  }
}

// Rows from `p`, which follows the header's ")". This loop reads every value
// of a large relation, so it scans the text in place and copies each value
// once, straight into the row store, sized beforehand so that it does not
// grow by copying: no more rows than lines, and about as many bytes as the
// text, a value's zero byte taking the place of the separator that follows it.
//
// In place, the store is the text itself: values are written over text
// already read, behind the one being read. A separator or blank read after
// each value keeps the writing behind; where none is (a quoted value right
// before the next one) and the writing would reach the value being read, the
// text left is copied out and read from there.
void ParseRows(std::string_view text, std::size_t p, bool inPlace, Rows& rows) {
  std::string rest;
  std::size_t end = text.size();
  p = skipwhite(text, p, false);
  rows.reserve(static_cast<std::size_t>(std::count(text.begin() + p, text.end(), '\n')) + 1, inPlace ? 0 : end - p + 1);
  for (;;) {
    rows.AddRow();
    for (char c; (c = CharAt(text, p)) != '\n' && c != '\0';) {
      std::size_t start = p;
      if (c == '\'') {
        const std::size_t close = text.find('\'', p + 1);
        p = close == std::string_view::npos ? end : close + 1;
      } else {
        while (p < end && (c = text[p]) != ',' && !IsBlank(c)) ++p;
      }
      if (inPlace && rows.ByteSize() >= start) {
        rest.assign(text.substr(start));
        text = rest;
        p -= start, end -= start, start = 0;
        inPlace = false;
      }
      rows.AddValueWithoutZero(text.substr(start, p - start));
      p = skipwhite(text, p, true);
      if (CharAt(text, p) == ',') p = skipwhite(text, p + 1, false);
    }
    p = skipwhite(text, p, false);
    if (p == end) return;
  }
}

// The header, then the rows. `inPlace`: `text` is the room of the relation's
// rows, which are empty.
void Parse(std::string_view text, bool inPlace, Relacio* relation) {
  std::size_t p = ParseName(text, relation->name);
  p = ParseColumns(text, p, relation->columns);
  ParseRows(text, p, inPlace, relation->rows);
}

}  // namespace

void ParseBlock(std::string_view text, Relacio* relation) { Parse(CutAtZero(text), false, relation); }

void ParseBlockInPlace(ByteBuffer&& text, Relacio* relation) {
  if (!relation->rows.empty()) return ParseBlock(text.view(), relation);  // the rows held stay in front
  text.resize(CutAtZero(text.view()).size());
  relation->rows = Rows();
  const std::string_view view = relation->rows.StartInPlace(std::move(text));
  Parse(view, true, relation);
  relation->rows.FinishInPlace();
}
