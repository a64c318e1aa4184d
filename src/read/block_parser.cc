#include "read/block_parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/byte_scan.h"
#include "read/chars.h"

namespace {

bool IsBlankOrLineEnd(char c) { return iswhite(c, false); }

// The end of the unquoted value that begins at `p`: a comma or a blank ends it.
std::size_t ValueEnd(std::string_view text, std::size_t p) {
  return ScanWhile(text, p, [](char c) { return c != ',' && !IsBlankOrLineEnd(c); });
}

// One past `p`, the end of the text at most: the parser steps over a
// character it does not look at.
std::size_t StepOver(std::string_view text, std::size_t p) { return std::min(p + 1, text.size()); }

// Notes on what the parse did, each at its line in the input: only when the
// caller asks for them.
class Notes {
 public:
  Notes(std::string_view text, const BlockNotes* where) : text_(text), where_(where) {}
  // The input line of position `pos` of the header's text.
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
// taken for "(" without being looked at (at *opening). Returns the position
// after it.
std::size_t ParseName(std::string_view text, std::string& name, std::size_t* opening) {
  std::size_t p = skipwhite(text, 0, false);
  const std::size_t end = ScanWhile(text, p, [](char c) { return c != '(' && !IsBlankOrLineEnd(c); });
  name.assign(text.substr(p, end - p));
  *opening = skipwhite(text, end, false);
  return StepOver(text, *opening);
}

// Where a column's declaration lies in the header's text, for the notes.
struct DeclarationText {
  std::size_t nameStart;
  std::string_view typeText;  // as written, blanks and line ends included
  char endedBy;               // what ended the type's scan: ',', ')' or the end of the text
};

// Column declarations from `p` up to the ")" that ends the last one. Returns
// the position of that ")", or the end of the text. With `declarations`,
// also says where each lies.
std::size_t ParseColumns(std::string_view text, std::size_t p, std::vector<COLUMN>& columns,
                         std::vector<DeclarationText>* declarations) {
  for (;;) {
    COLUMN& column = columns.emplace_back();
    p = skipwhite(text, p, false);
    const std::size_t nameStart = p;
    const std::size_t nameEnd = ScanWhile(text, p, [](char c) { return !IsBlankOrLineEnd(c); });
    column.name.assign(text.substr(p, nameEnd - p));
    p = skipwhite(text, nameEnd, false);
    // Blanks and line ends inside a type are dropped.
    const std::size_t typeEnd = ScanWhile(text, p, [](char c) { return c != ',' && c != ')'; });
    for (char c : text.substr(p, typeEnd - p))
      if (!IsBlankOrLineEnd(c)) column.type += c;
    if (declarations != nullptr)
      declarations->push_back({nameStart, text.substr(p, typeEnd - p), CharAt(text, typeEnd)});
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

// `text` as a message shows it: a long one cut, and a line end as a blank.
std::string ForMessage(std::string_view text) {
  constexpr std::size_t kLongest = 40;
  std::string shown(text.substr(0, kLongest));
  for (char& c : shown)
    if (c == '\n' || c == '\r') c = ' ';
  if (text.size() > kLongest) shown += "...";
  return shown;
}

// The words of a type as written: the texts between blanks and line ends.
std::vector<std::string_view> WordsOf(std::string_view typeText) {
  std::vector<std::string_view> words;
  for (std::size_t p = skipwhite(typeText, 0, false); p < typeText.size(); p = skipwhite(typeText, p, false)) {
    const std::size_t end = ScanWhile(typeText, p, [](char c) { return !IsBlankOrLineEnd(c); });
    words.push_back(typeText.substr(p, end - p));
    p = end;
  }
  return words;
}

// A name ends only at a blank: one declared without a blank before its type,
// as in (k, v) or (k,v), takes the separator in, and the next word becomes
// its type. And a type is every word up to the next ',' or ')': a name
// written with a blank, as in (IMDB Rating real), leaves its second word to
// the type. A word that opens with "(" is a type's length, as in char (10).
// A list never closed has gathered rows into its declarations, which the
// note on the list says; a name that took in the ")" meant to close it, as in
// (a,b), is still worth a note.
void NoteDeclarations(const std::vector<DeclarationText>& declarations, bool closed, const Relacio& relation,
                      std::size_t firstColumn, Notes& notes) {
  const std::string& name = relation.name;
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    const COLUMN& column = relation.columns[firstColumn + i];
    const std::size_t line = notes.LineAt(declarations[i].nameStart);
    // A type whose parentheses hold a comma, as numeric(10,2): the comma
    // ends the column, and the rest begins another, a name and no type,
    // which is then no news of its own.
    if (declarations[i].endedBy == ',' && column.type.find('(') != std::string::npos &&
        column.type.find(')') == std::string::npos && column.type[0] != 'c' && i + 1 < declarations.size()) {
      // The rest of the parentheses, up to their ")", which the next name took in.
      const std::string& next = relation.columns[firstColumn + i + 1].name;
      const std::string rest = next.substr(0, next.find(')') == std::string::npos ? next.size() : next.find(')') + 1);
      notes.Note(FindingKind::kCommaInType, line, name, [&] {
        return "the type of column '" + column.name + "' of " + name + ", '" + ForMessage(column.type) + "," +
               ForMessage(rest) + "', holds a ',' inside its parentheses: a comma ends a column, so '" +
               ForMessage(rest) + "' is read as a column of its own; write the type without the comma, as " +
               column.type.substr(0, column.type.find('('));
      });
      ++i;
      continue;
    }
    if (!closed && column.name.find(')') == std::string::npos) continue;
    const std::size_t separator = column.name.find_first_of(",)");
    if (separator != std::string::npos) {
      notes.Note(FindingKind::kNameHoldsComma, line, name, [&] {
        return "column name '" + ForMessage(column.name) + "' of " + name + " holds a '" + column.name[separator] +
               "': a name ends only at a blank, so its type is '" + ForMessage(column.type) +
               "'; declare each column as a name, a blank and a type, as in (k text, v text)";
      });
      continue;
    }
    const std::vector<std::string_view> words = WordsOf(declarations[i].typeText);
    std::size_t named = 0;  // words that are not a length
    for (std::string_view word : words) named += word[0] != '(';
    if (named < 2) continue;
    notes.Note(FindingKind::kTypeOfWords, line, name, [&] {
      std::string more, meant = column.name;  // the words that may belong to the name
      for (std::size_t w = 0; w + 1 < words.size(); ++w) {
        more += (w > 0 ? " " : "") + std::string(words[w]);
        meant += "_" + std::string(words[w]);
      }
      return "the type of column '" + column.name + "' of " + name + " is '" + ForMessage(column.type) + "', made of " +
             std::to_string(words.size()) +
             " words: a name ends at its first blank, and the words up to the next ',' make its type; if '" +
             ForMessage(more) + "' belongs to the name, write " + ForMessage(meant) + " " + ForMessage(words.back());
    });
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

}  // namespace

// The rows of a piece: this loop reads every value of a large relation, so
// it scans the text once and copies each value once, straight into the row
// store, made room for beforehand: no more rows than lines, and about as many
// bytes as the text, a value's zero byte taking the place of the separator
// that follows it. Returns where the row it could not finish begins (the
// end of the text when there is none): unless the piece is the block's last,
// a quote not closed yet, or a comma with nothing after it, may go on in the
// next piece.
namespace {

// The characters that end an unquoted value: a comma, a blank, a line end.
constexpr std::array<bool, 256> kEndsValue = [] {
  std::array<bool, 256> ends{};
  ends[','] = ends[' '] = ends['\t'] = ends['\n'] = true;
  return ends;
}();

// The end of the unquoted value at `p`: its first comma, blank or line end.
// REQUIRES: one lies before `end`. Sixteen bytes at a time where the machine
// compares so many at once and as many lie before `end`, then a byte at a
// time (which ParseRows does throughout, the reference).
const char* ValueEndFast(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(','), space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'),
                lineEnd = _mm_set1_epi8('\n');
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, space)),
                                      _mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, lineEnd)));
    if (const unsigned k = FirstMatch(ends); k < 16) return p + k;
  }
#elif defined(__ARM_NEON)
  const uint8x16_t comma = vdupq_n_u8(','), space = vdupq_n_u8(' '), tab = vdupq_n_u8('\t'), lineEnd = vdupq_n_u8('\n');
  for (; end - p >= 16; p += 16) {
    const uint8x16_t bytes = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
    const uint8x16_t ends = vorrq_u8(vorrq_u8(vceqq_u8(bytes, comma), vceqq_u8(bytes, space)),
                                     vorrq_u8(vceqq_u8(bytes, tab), vceqq_u8(bytes, lineEnd)));
    if (const unsigned k = FirstMatch(ends); k < 16) return p + k;
  }
#endif
  while (!kEndsValue[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

const char* SkipBlanksAndLineEnds(const char* p, const char* end) {
  while (p != end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
  return p;
}

#if defined(__SSE2__)
// Writes the row of the line at `p` to `writer` in one step where the line
// is of the usual form, and returns its line end; else returns null, having
// written nothing, and sets `longer` where the line passes the window. The
// usual form: at most 16 * kChunks - 1 bytes before the line end, with
// 16 * kChunks bytes of the text readable at p (the window); no quote; no
// blank but one right after a comma; neither at the end. Such a line reads
// as the byte-at-a-time scan reads it: each comma ends a value (an empty one
// after another comma) and the blank after it is skipped, and the line end
// ends the row. So the row's encoding is the line, its blanks left out, its
// commas and line end made zero bytes. REQUIRES: p is neither a blank nor a
// line end.
template <int kChunks>
const char* UsualRowLine(const char* p, RowWriter& writer, bool* longer) {
  using Mask = std::conditional_t<kChunks == 2, std::uint32_t, std::uint64_t>;
  constexpr int kWindow = 16 * kChunks;
  static_assert(kWindow <= RowWriter::kSpare, "the copies below write a window past the row");
  __m128i chunks[kChunks];
  for (int k = 0; k < kChunks; ++k) chunks[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
  auto bits = [&](auto equal) {
    Mask mask = 0;
    for (int k = 0; k < kChunks; ++k)
      mask |= static_cast<Mask>(static_cast<std::uint16_t>(_mm_movemask_epi8(equal(chunks[k])))) << (16 * k);
    return mask;
  };
  auto is = [](char c) { return [c](__m128i x) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); }; };
  const Mask lineEnds = bits(is('\n'));
  *longer = lineEnds == 0;
  if (lineEnds == 0) return nullptr;
  const int length = std::countr_zero(lineEnds);
  const Mask in = (Mask{1} << length) - 1;
  const Mask commas = bits(is(',')) & in;
  const Mask blanks = (bits(is(' ')) | bits(is('\t'))) & in;
  const Mask lastByte = Mask{1} << (length - 1);
  if ((bits(is('\'')) & in) != 0 || ((commas | blanks) & lastByte) != 0 || (blanks & ~(commas << 1)) != 0)
    return nullptr;
  // The line's bytes, commas and line ends zero; copied a run between
  // blanks at a time, a window each, which the writer's room allows.
  alignas(16) char zeroed[2 * kWindow];
  const __m128i comma = _mm_set1_epi8(','), lineEnd = _mm_set1_epi8('\n');
  for (int k = 0; k < kChunks; ++k) {
    const __m128i x = chunks[k];
    _mm_store_si128(reinterpret_cast<__m128i*>(zeroed + 16 * k),
                    _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(x, comma), _mm_cmpeq_epi8(x, lineEnd)), x));
    _mm_store_si128(reinterpret_cast<__m128i*>(zeroed + kWindow + 16 * k), _mm_setzero_si128());
  }
  char* out = writer.next();
  int from = 0;
  for (Mask rest = blanks; rest != 0; rest &= rest - 1) {
    const int blank = std::countr_zero(rest);
    std::memcpy(out, zeroed + from, kWindow);
    out += blank - from;
    from = blank + 1;
  }
  std::memcpy(out, zeroed + from, kWindow);
  out += length + 1 - from;  // the line end's zero byte ends the last value
  writer.Wrote(out);
  return p + length;
}

// UsualRowLine in a window of 32 bytes, which most lines fit, else of 64.
const char* UsualRowLine(const char* p, const char* end, RowWriter& writer) {
  bool longer = false;
  if (end - p < 32) return nullptr;
  if (const char* lineEnd = UsualRowLine<2>(p, writer, &longer)) return lineEnd;
  if (!longer || end - p < 64) return nullptr;
  return UsualRowLine<4>(p, writer, &longer);
}
#endif

}  // namespace

// The rows of a piece when nothing is noted and its text ends with a line
// end, as ParseRows reads them (which stays the reference): every value of a
// large relation passes here, so the scan looks each character up in a
// table, and values go to room made for the piece's rows at once.
std::size_t BlockParser::ParseRowsFast(std::string_view text, std::size_t from, bool last, std::size_t lines,
                                       Rows& rows) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::size_t count = rowCount_;
  auto stop = [&](const char* at) {
    rowCount_ = count;
    return static_cast<std::size_t>(at - begin);
  };
  const char* p = SkipBlanksAndLineEnds(begin + from, end);
  // A block without row lines has one row without values.
  if (p == end && (count > 0 || !last)) return stop(end);
  // A value takes its bytes and a zero byte, where the text has a separator
  // after it, but for a quoted value right after another: at most half as
  // much again.
  const std::size_t room = static_cast<std::size_t>(end - p);
  RowWriter writer(rows, room + room / 2 + 2, lines + 1);
  for (;;) {
    const char* const rowStart = p;
    writer.StartRow();
    std::size_t values = 0;
#if defined(__SSE2__)
    if (const char* lineEnd = UsualRowLine(p, end, writer)) {
      writer.EndRow();
      if (++count == 1) firstRowEmpty_ = false;
      p = SkipBlanksAndLineEnds(lineEnd, end);
      if (p == end) return stop(end);
      continue;
    }
#endif
    // The text ends with a line end, which ends every unquoted value.
    while (p != end && *p != '\n') {
      const char* const start = p;
      if (*p == '\'') {
        const void* close = std::memchr(p + 1, '\'', static_cast<std::size_t>(end - p - 1));
        if (close == nullptr && !last) {
          writer.DropRow();
          return stop(rowStart);
        }
        p = close == nullptr ? end : static_cast<const char*>(close) + 1;
      } else {
        p = ValueEndFast(p, end);
      }
      writer.Value(start, static_cast<std::size_t>(p - start), end - start >= 16);
      ++values;
      while (p != end && (*p == ' ' || *p == '\t')) ++p;
      if (p != end && *p == ',') {
        p = SkipBlanksAndLineEnds(p + 1, end);
        if (p == end && !last) {
          writer.DropRow();
          return stop(rowStart);
        }
      }
    }
    writer.EndRow();
    if (++count == 1) firstRowEmpty_ = values == 0;
    p = SkipBlanksAndLineEnds(p, end);
    if (p == end) return stop(end);
  }
}

std::size_t BlockParser::ParseRows(std::string_view text, std::size_t p, bool last, std::size_t lines, Rows& rows) {
  if (notes_ == nullptr && !text.empty() && text.back() == '\n' && RowWriter::Fits(rows, 2 * text.size() + 2))
    return ParseRowsFast(text, p, last, lines, rows);
  const std::size_t end = text.size();
  const bool noting = notes_ != nullptr;
  // Kept here rather than in the members, which every call in the loop
  // would make the compiler read and write again.
  std::size_t line = line_, count = rowCount_;
  auto skipLines = [&](std::size_t from) {  // blanks and line ends
    const std::size_t to = skipwhite(text, from, false);
    if (noting) line += static_cast<std::size_t>(std::count(text.begin() + from, text.begin() + to, '\n'));
    return to;
  };
  auto stop = [&](std::size_t at) {
    line_ = line;
    rowCount_ = count;
    return at;
  };
  p = skipLines(p);
  // A block without row lines has one row without values.
  if (p == end && (count > 0 || !last)) return stop(end);
  rows.reserve(lines + 1, end - p + 1);
  for (;;) {
    const std::size_t rowStart = p, rowLine = line;
    auto unfinished = [&] {
      rows.pop_back();
      line = rowLine;
      return stop(rowStart);
    };
    rows.AddRow();
    std::size_t values = 0;
    // With notes: where the row first went on past a comma at a line's end
    // (its line, and the line it went on to), and its first value that
    // begins with a double quote. Noted once the row is complete, as a row
    // left for the next piece is parsed again.
    std::size_t endedWithComma = 0, wentOnTo = 0, doubleQuoteLine = 0, doubledQuoteLine = 0;
    std::size_t doubleQuoted = end, doubledQuote = end;
    for (char c; (c = CharAt(text, p)) != '\n' && c != '\0'; ++values) {
      const std::size_t start = p;
      if (noting && c == '"' && doubleQuoted == end) {
        doubleQuoted = start;
        doubleQuoteLine = line;
      }
      if (c == '\'') {
        const std::size_t close = text.find('\'', p + 1);
        if (close == std::string_view::npos && !last) return unfinished();
        p = close == std::string_view::npos ? end : close + 1;
        if (noting) {
          if (close == std::string_view::npos) NoteUnclosedQuote(text.substr(start), line);
          if (CharAt(text, p) == '\'' && doubledQuote == end) doubledQuote = start, doubledQuoteLine = line;
          line += static_cast<std::size_t>(std::count(text.begin() + start, text.begin() + p, '\n'));
        }
      } else {
        p = ValueEnd(text, p);
      }
      rows.AddValueWithoutZero(text.substr(start, p - start));
      if (noting && notes_->quoting != nullptr && values < relation_->columns.size())
        NoteQuoting(values, text.substr(start, p - start));
      p = skipwhite(text, p, true);
      if (CharAt(text, p) == ',') {
        const std::size_t commaLine = line;
        p = skipLines(p + 1);
        if (p == end && !last) return unfinished();
        if (line != commaLine && p < end && endedWithComma == 0) {
          endedWithComma = commaLine;
          wentOnTo = line;
        }
      }
    }
    if (++count == 1) firstRowEmpty_ = values == 0;
    if (noting) {
      if (values != relation_->columns.size() && values > 0) NoteRow(rowLine, values);
      if (endedWithComma != 0) NoteRowGoesOn(endedWithComma, wentOnTo);
      if (doubleQuoted != end)
        NoteDoubleQuote(text.substr(doubleQuoted, ValueEnd(text, doubleQuoted) - doubleQuoted), doubleQuoteLine);
      if (doubledQuote != end) NoteDoubledQuote(text.substr(doubledQuote), doubledQuoteLine);
    }
    p = skipLines(p);
    if (p == end) return stop(end);
  }
}

BlockParser::BlockParser(Relacio* relation, const BlockNotes* notes)
    : relation_(relation),
      notes_(notes),
      line_(notes ? notes->firstLine : 0),
      columnsBefore_(relation->columns.size()) {}

void BlockParser::NoteRow(std::size_t line, std::size_t values) {
  const Relacio& relation = *relation_;
  const std::size_t columns = relation.columns.size();
  // A careless export may have every row malformed: the message is made
  // only for the rows that are shown.
  notes_->findings->Note(values < columns ? FindingKind::kShortRow : FindingKind::kLongRow, line, relation.name, [&] {
    return "a row of " + relation.name + " has " + Grouped(values) + (values == 1 ? " value" : " values") +
           " for its " + Grouped(columns) + (columns == 1 ? " column" : " columns") +
           (values < columns ? "; a join that needs a missing value passes it over"
                             : "; no column holds the values past them");
  });
}

void BlockParser::NoteRowGoesOn(std::size_t line, std::size_t nextLine) {
  const std::string& name = relation_->name;
  notes_->findings->Note(FindingKind::kRowGoesOn, line, name, [&] {
    return "a row of " + name + " ends its line with a comma, so it goes on with the values of line " +
           std::to_string(nextLine) + "; to end a row with an empty value, write ''";
  });
}

void BlockParser::NoteDoubleQuote(std::string_view value, std::size_t line) {
  const std::string& name = relation_->name;
  notes_->findings->Note(FindingKind::kDoubleQuote, line, name, [&] {
    return "a value of " + name + " begins with a double quote (" + ForMessage(value) +
           "): double quotes group nothing, and a comma or a blank ends the value; quote with single quotes, "
           "as in 'a, b'";
  });
}

// `text` runs from a quoted value that a second quote follows at once, as
// in 'it''s', at `line`.
void BlockParser::NoteDoubledQuote(std::string_view text, std::size_t line) {
  const std::size_t first = text.find('\'', 1) + 1;  // where the second value begins
  const std::size_t second = text.find('\'', first + 1);
  const std::string_view both = text.substr(0, second == std::string_view::npos ? text.size() : second + 1);
  const std::string& name = relation_->name;
  notes_->findings->Note(FindingKind::kDoubledQuote, line, name, [&] {
    return "a value of " + name + " holds '' (" + ForMessage(both) +
           "): a quote ends a quoted value, and two do not stand for one, so it is read as " +
           ForMessage(both.substr(0, first)) + " and " + ForMessage(both.substr(first)) +
           "; a quoted value cannot hold a quote (write ’ for an apostrophe)";
  });
}

void BlockParser::NoteQuoting(std::size_t column, std::string_view value) {
  std::vector<ColumnQuoting>& quoting = *notes_->quoting;
  if (quoting.size() <= column) quoting.resize(relation_->columns.size());
  ColumnQuoting& seen = quoting[column];
  const bool quoted = !value.empty() && value[0] == '\'';
  bool& flag = quoted ? seen.quoted : seen.bare;
  if (flag) return;
  flag = true;
  (quoted ? seen.quotedExample : seen.bareExample).assign(value.substr(0, 40));
}

// `rest` is the rest of the block from a quote that is never closed, at `line`.
void BlockParser::NoteUnclosedQuote(std::string_view rest, std::size_t line) {
  const std::size_t lines = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n'));
  const std::string& name = relation_->name;
  notes_->findings->Note(FindingKind::kUnclosedQuote, line, name, [&] {
    return "a quote is never closed: the rest of the block of " + name + ", " + Grouped(lines) +
           (lines == 1 ? " line" : " lines") + ", is one value";
  });
}

bool BlockParser::ParseHeader(std::string_view text, bool last, std::size_t* rowsFrom) {
  Relacio& relation = *relation_;
  std::size_t opening;
  const std::size_t p = ParseName(text, relation.name, &opening);
  std::vector<DeclarationText> declarations;
  const std::size_t close = ParseColumns(text, p, relation.columns, notes_ != nullptr ? &declarations : nullptr);
  // A header scan that ran to the end of the text may go on in the next
  // piece; one that stopped before saw all it reads.
  if (close == text.size() && !last) {
    relation.columns.resize(columnsBefore_);
    return false;
  }
  if (notes_ != nullptr) {
    Notes notes(text, notes_);
    headerLine_ = notes.LineAt(skipwhite(text, 0, false));
    const char taken = CharAt(text, opening);
    if (taken != '(' && taken != '\0' && relation.columns.size() > columnsBefore_)
      notes.Note(FindingKind::kNoParenthesis, headerLine_, relation.name, [&] {
        return "the header of " + relation.name + " has no '(' after its name: the '" + std::string(1, taken) +
               "' there is taken for one, so its first column is named '" +
               ForMessage(relation.columns[columnsBefore_].name) + "'; write " + relation.name + "(" +
               std::string(1, taken) + ForMessage(relation.columns[columnsBefore_].name) + " ...)";
      });
    NoteHeader(text, close, relation, notes);
    NoteDeclarations(declarations, CharAt(text, close) == ')', relation, columnsBefore_, notes);
    line_ = notes.LineAt(close + 1);  // where the rows start
  }
  *rowsFrom = StepOver(text, close);
  return true;
}

bool BlockParser::Feed(std::string_view lines, bool last, Rows& rows, std::size_t lineCount) {
  lines = CutAtZero(lines);
  if (lineCount == 0 || !pending_.empty())
    lineCount = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) + 1;
  std::string_view text = lines;
  if (!pending_.empty()) {
    pending_.append(lines);
    text = pending_;
  }
  std::size_t p = 0;
  if (!headerDone_) {
    // Try again once the text has doubled, or at the end: a header that is
    // never closed is then read in time in proportion to its length.
    if (!last && text.size() < 2 * headerTried_) {
      if (pending_.empty()) pending_.assign(lines);
      return false;
    }
    headerTried_ = text.size();
    if (!ParseHeader(text, last, &p)) {
      if (pending_.empty()) pending_.assign(lines);
      return false;
    }
    headerDone_ = true;
  }
  const std::size_t unfinished = ParseRows(text, p, last, lineCount, rows);
  std::string rest(text.substr(unfinished));
  pending_ = std::move(rest);
  if (last) Finish();
  return true;
}

bool BlockParser::Feed(std::string_view lines, bool last, Rows& rows, std::size_t lineCount, const RowsAhead& ahead) {
  // Rows made ahead are of lines that hold no zero byte: nothing to cut.
  if (!ahead.made || last || !headerDone_ || !pending_.empty() || notes_ != nullptr ||
      !RowWriter::Fits(rows, 2 * lines.size() + 2))
    return Feed(lines, last, rows, lineCount);
  if (rowCount_ == 0 && !ahead.rows.empty()) firstRowEmpty_ = ahead.firstEmpty;
  rowCount_ += ahead.rows.size();
  rows.AppendRows(ahead.rows);
  pending_.assign(lines.substr(ahead.parsed));
  return true;
}

void BlockParser::ReadAhead(std::string_view lines, std::size_t lineCount, RowsAhead& ahead) {
  ahead.rows.clear();
  ahead.made = false;
  // As ParseRows takes the quick way: every line whole, and room to spare;
  // and lines that Feed would not cut at a zero byte, so that it need not
  // look for one again.
  if (lines.empty() || lines.back() != '\n' || CutAtZero(lines).size() != lines.size() ||
      !RowWriter::Fits(ahead.rows, 2 * lines.size() + 2))
    return;
  Relacio none;
  BlockParser parser(&none);
  parser.headerDone_ = true;
  ahead.parsed = parser.ParseRowsFast(lines, 0, false, lineCount, ahead.rows);
  ahead.firstEmpty = parser.firstRowEmpty_;
  ahead.made = true;
}

void BlockParser::Finish() {
  const Relacio& relation = *relation_;
  if (notes_ != nullptr && rowCount_ == 1 && firstRowEmpty_ && !relation.columns.empty())
    notes_->findings->Note(FindingKind::kNoRows, headerLine_, relation.name,
                           [&] { return relation.name + " has no rows: it is read as one row holding no values"; });
}

void ParseBlock(std::string_view text, Relacio* relation, const BlockNotes* notes) {
  BlockParser parser(relation, notes);
  parser.Feed(text, true, relation->rows);
}

void Relacio::Pharse(std::string_view text) { ParseBlock(text, this); }
