#include "block_parser.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "chars.h"

namespace {

bool IsBlankOrLineEnd(char c) { return iswhite(c, false); }

// One past `p`, the end of the text at most: the parser steps over a
// character it does not look at.
std::size_t StepOver(std::string_view text, std::size_t p) { return std::min(p + 1, text.size()); }

// Notes on what the parse did, each at its line in the input: only when the
// caller asks for them.
class Notes {
 public:
  Notes(std::string_view text, const BlockNotes* where) : text_(text), where_(where) {}
  bool on() const { return where_ != nullptr; }

  // The input line of position `pos` of the text as it came: asked for in
  // the header, before any row is written over the text.
  std::size_t LineAt(std::size_t pos) {
    // The end of the text is on its last line, whose line end comes before.
    pos = std::min(pos, text_.empty() ? 0 : text_.size() - 1);
    if (pos < counted_) counted_ = newlines_ = 0;
    for (; counted_ < pos; ++counted_) newlines_ += text_[counted_] == '\n';
    return where_->firstLine + newlines_;
  }
  template <class Message>
  void Note(FindingKind kind, std::size_t line, std::string_view relation, Message message) {
    where_->findings->Note(kind, line, relation, std::move(message));
  }

 private:
  std::string_view text_;
  const BlockNotes* where_;
  std::size_t counted_ = 0, newlines_ = 0;
};

// The rest of the line from `p`, for a message.
std::string_view RestOfLine(std::string_view text, std::size_t p) {
  p = std::min(p, text.size());
  return text.substr(p, text.find('\n', p) - p);
}

// The relation name, and the character after it and its blanks, which is
// taken for "(" without being looked at. Returns the position after it.
std::size_t ParseName(std::string_view text, std::string& name) {
  std::size_t p = skipwhite(text, 0, false);
  const std::size_t end = ScanWhile(text, p, [](char c) { return c != '(' && !IsBlankOrLineEnd(c); });
  name.assign(text.substr(p, end - p));
  return StepOver(text, skipwhite(text, end, false));
}

// Column declarations from `p` up to the ")" that ends the last one. Returns
// the position of that ")", or the end of the text.
std::size_t ParseColumns(std::string_view text, std::size_t p, std::vector<COLUMN>& columns) {
  for (;;) {
    COLUMN& column = columns.emplace_back();
    p = skipwhite(text, p, false);
    const std::size_t nameEnd = ScanWhile(text, p, [](char c) { return !IsBlankOrLineEnd(c); });
    column.name.assign(text.substr(p, nameEnd - p));
    p = skipwhite(text, nameEnd, false);
    // Blanks and line ends inside a type are dropped.
    const std::size_t typeEnd = ScanWhile(text, p, [](char c) { return c != ',' && c != ')'; });
    for (char c : text.substr(p, typeEnd - p))
      if (!IsBlankOrLineEnd(c)) column.type += c;
    p = typeEnd;
    // A type such as char(10) stops at the ")" of its length: take that ")"
    // in, whatever stopped the scan.
    if (!column.type.empty() && column.type[0] == 'c') {
      column.type += ')';
      p = StepOver(text, p);
    }
    p = skipwhite(text, p, false);
    const char c = CharAt(text, p);
    if (c == ')' || c == '\0') return p;
    if (c == ',') ++p;
  }
}

// What the header's reading did that its writer may not have meant. `close`
// is where the column list ended.
void NoteHeader(std::string_view text, std::size_t close, const Relacio& relation, Notes& notes) {
  const std::string& name = relation.name;
  const COLUMN& last = relation.columns.back();
  if (CharAt(text, close) == '\0') {
    notes.Note(FindingKind::kUnclosedHeader, notes.LineAt(skipwhite(text, 0, false)), name,
               "the column list of " + name + " has no closing ')': it runs to the end of the block");
  } else if (last.type.find('(') != std::string::npos && last.type[0] != 'c') {
    std::string message = "type '" + last.type + "' ends the column list of " + name +
                          " at its ')' (only a type that begins with a lowercase c may hold one)";
    const std::string_view rest = RestOfLine(text, close + 1);
    if (skipwhite(rest, 0, false) < rest.size())
      message += "; the rest of the line, '" + std::string(rest) + "', is read as the first row";
    notes.Note(FindingKind::kTypeEndsColumns, notes.LineAt(close), name, std::move(message));
  }
  std::set<std::string_view> seen;
  for (const COLUMN& column : relation.columns)
    if (!seen.insert(column.name).second)
      notes.Note(FindingKind::kRepeatedColumn, notes.LineAt(close), name,
                 "column '" + column.name + "' is declared twice in " + name + "; a join matches the first");
}

// A careless export may have every row malformed: the message is made only
// for the rows that are shown.
void NoteRow(std::size_t line, std::size_t values, const Relacio& relation, Notes& notes) {
  const std::size_t columns = relation.columns.size();
  notes.Note(values < columns ? FindingKind::kShortRow : FindingKind::kLongRow, line, relation.name, [&] {
    return "a row of " + relation.name + " has " + Grouped(values) + (values == 1 ? " value" : " values") +
           " for its " + Grouped(columns) + (columns == 1 ? " column" : " columns") +
           (values < columns ? "; a join that needs a missing value passes it over"
                             : "; no column holds the values past them");
  });
}

// `quote` opens the rest of the text, which is not read yet; it is at `line`.
void NoteUnclosedQuote(std::string_view text, std::size_t quote, std::size_t line, const Relacio& relation,
                       Notes& notes) {
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin() + quote, text.end(), '\n'));
  notes.Note(FindingKind::kUnclosedQuote, line, relation.name,
             "a quote is never closed: the rest of the block of " + relation.name + ", " + Grouped(lines) +
                 (lines == 1 ? " line" : " lines") + ", is one value");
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
// text left is copied out and read from there. So the text from the value
// being read on is never written over: with notes, line ends are counted as
// they are passed, which is in time.
void ParseRows(std::string_view text, std::size_t p, bool inPlace, std::size_t lines, const Relacio& relation,
               Notes& notes, Rows& rows) {
  std::string rest;
  std::size_t end = text.size();
  std::size_t line = notes.on() ? notes.LineAt(p) : 0;
  auto skipLines = [&](std::size_t from) {  // blanks and line ends
    const std::size_t to = skipwhite(text, from, false);
    if (notes.on()) line += static_cast<std::size_t>(std::count(text.begin() + from, text.begin() + to, '\n'));
    return to;
  };
  p = skipLines(p);
  if (lines == 0) lines = static_cast<std::size_t>(std::count(text.begin() + p, text.end(), '\n')) + 1;
  rows.reserve(lines, inPlace ? 0 : end - p + 1);
  for (;;) {
    rows.AddRow();
    const std::size_t rowLine = line;
    std::size_t values = 0;
    for (char c; (c = CharAt(text, p)) != '\n' && c != '\0'; ++values) {
      std::size_t start = p;
      if (c == '\'') {
        const std::size_t close = text.find('\'', p + 1);
        p = close == std::string_view::npos ? end : close + 1;
        if (notes.on()) {
          if (close == std::string_view::npos) NoteUnclosedQuote(text, start, line, relation, notes);
          line += static_cast<std::size_t>(std::count(text.begin() + start, text.begin() + p, '\n'));
        }
      } else {
        while (p < end && (c = text[p]) != ',' && !IsBlankOrLineEnd(c)) ++p;
      }
      if (inPlace && rows.ByteSize() >= start) {
        rest.assign(text.substr(start));
        text = rest;
        p -= start, end -= start, start = 0;
        inPlace = false;
      }
      rows.AddValueWithoutZero(text.substr(start, p - start));
      p = skipwhite(text, p, true);
      if (CharAt(text, p) == ',') p = skipLines(p + 1);
    }
    if (notes.on() && values != relation.columns.size() && values > 0) NoteRow(rowLine, values, relation, notes);
    p = skipLines(p);
    if (p == end) return;
  }
}

// The header, then the rows. `inPlace`: `text` is the room of the relation's
// rows, which are empty. `lines`: as many as the text has at most, or 0.
void Parse(std::string_view text, bool inPlace, std::size_t lines, const BlockNotes* where, Relacio* relation) {
  Notes notes(text, where);
  const std::size_t p = ParseName(text, relation->name);
  const std::size_t close = ParseColumns(text, p, relation->columns);
  const std::size_t headerLine = notes.on() ? notes.LineAt(skipwhite(text, 0, false)) : 0;
  if (notes.on()) NoteHeader(text, close, *relation, notes);
  ParseRows(text, StepOver(text, close), inPlace, lines, *relation, notes, relation->rows);
  const Rows& rows = relation->rows;
  if (notes.on() && rows.size() == 1 && rows[0].bytes().empty() && !relation->columns.empty())
    notes.Note(FindingKind::kNoRows, headerLine, relation->name,
               relation->name + " has no rows: it is read as one row holding no values");
}

}  // namespace

void ParseBlock(std::string_view text, Relacio* relation, const BlockNotes* notes) {
  Parse(CutAtZero(text), false, 0, notes, relation);
}

void ParseBlockInPlace(ByteBuffer&& text, Relacio* relation, const BlockNotes* notes, std::size_t lines) {
  if (!relation->rows.empty()) return ParseBlock(text.view(), relation, notes);  // the rows held stay in front
  text.resize(CutAtZero(text.view()).size());
  relation->rows = Rows();
  const std::string_view view = relation->rows.StartInPlace(std::move(text));
  Parse(view, true, lines, notes, relation);
  relation->rows.FinishInPlace();
}
