// The relation block parser.
#include <algorithm>
#include <string>

#include "chars.h"
#include "relacio.h"

void Relacio::Pharse(std::string_view text) { ParseBlock(CutAtZero(text), false); }

void Relacio::Pharse(ByteBuffer&& text) {
  if (!rows.empty()) return Pharse(text.view());  // the rows held stay in front
  text.resize(CutAtZero(text.view()).size());
  rows = Rows();
  rows.bytes_ = std::move(text);
  ParseBlock(rows.bytes_.view(), true);
}

void Relacio::ParseBlock(std::string_view text, bool inPlace) {
  std::size_t end = text.size();
  auto advance = [&end](std::size_t p) { return std::min(p + 1, end); };

  name.clear();
  std::size_t p = skipwhite(text, 0, false);
  for (char c; (c = CharAt(text, p)) != '(' && c != '\0' && !iswhite(c, false); ++p) name += c;
  // The character after the name and its blanks is taken for "(" unseen.
  p = advance(skipwhite(text, p, false));

  for (;;) {
    COLUMN& column = columns.emplace_back();
    p = skipwhite(text, p, false);
    for (char c; (c = CharAt(text, p)) != '\0' && !iswhite(c, false); ++p) column.name += c;
    p = skipwhite(text, p, false);
    for (char c; (c = CharAt(text, p)) != ',' && c != ')' && c != '\0'; ++p)
      if (!iswhite(c, false)) column.type += c;
    // A type such as char(10) stops at the ")" of its length: take that ")"
    // in, whatever stopped the scan.
    if (!column.type.empty() && column.type[0] == 'c') {
      column.type += ')';
      p = advance(p);
    }
    p = skipwhite(text, p, false);
    const char c = CharAt(text, p);
    if (c == ')' || c == '\0') break;
    if (c == ',') ++p;
  }
  p = skipwhite(text, advance(p), false);

  // Rows follow right after the header's ")". This loop reads every value of a
  // large relation, so it scans the text in place and copies each value once,
  // straight into the row store, sized beforehand so that it does not grow by
  // copying: no more rows than lines, and about as many bytes as the text, a
  // value's zero byte taking the place of the separator that follows it.
  //
  // In place, the store is the text itself: values are written over text
  // already read, behind the one being read. A separator or blank read after
  // each value keeps the writing behind; where none is (a quoted value right
  // before the next one) and the writing would reach the value being read,
  // the text left is copied out and read from there.
  std::string rest;
  rows.bytes_.resize(inPlace ? 0 : rows.bytes_.size());
  rows.reserve(static_cast<std::size_t>(std::count(text.begin() + p, text.end(), '\n')) + 1,
               inPlace ? 0 : end - p + 1);
  for (;;) {
    rows.AddRow();
    for (char c; (c = CharAt(text, p)) != '\n' && c != '\0';) {
      std::size_t start = p;
      if (c == '\'') {
        const std::size_t close = text.find('\'', p + 1);
        p = close == std::string_view::npos ? end : close + 1;
      } else {
        while (p < end && (c = text[p]) != ',' && !iswhite(c, false)) ++p;
      }
      if (inPlace && rows.ByteSize() >= start) {
        rest.assign(text.substr(start));
        text = rest;
        p -= start, end -= start, start = 0;
        inPlace = false;
      }
      rows.AddText(text.substr(start, p - start));
      p = skipwhite(text, p, true);
      if (CharAt(text, p) == ',') p = skipwhite(text, p + 1, false);
    }
    p = skipwhite(text, p, false);
    if (p == end) break;
  }
  rows.bytes_.shrink_to_fit();
}

