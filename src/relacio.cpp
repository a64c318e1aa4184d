#include "relacio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace {

constexpr std::uint32_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

// The character at `pos`, or a zero byte at and past the end: every scan below
// stops at a zero byte, so none can run past the text.
char At(std::string_view text, std::size_t pos) { return pos < text.size() ? text[pos] : '\0'; }

// Texts handed in as zero-terminated strings end at their first zero byte.
std::string_view CutAtZero(std::string_view text) {
  const void* zero = std::memchr(text.data(), '\0', text.size());
  return zero ? text.substr(0, static_cast<const char*>(zero) - text.data()) : text;
}

}  // namespace

// ---- Character tests --------------------------------------------------------

bool iswhite(char c, bool stopAtNewline) {
  return c == ' ' || c == '\t' || (c == '\n' && !stopAtNewline);
}

std::size_t skipwhite(std::string_view text, std::size_t pos, bool stopAtNewline) {
  while (pos < text.size() && iswhite(text[pos], stopAtNewline)) ++pos;
  return std::min(pos, text.size());
}

bool iswhiteline(std::string_view line) {
  for (char c : line) {
    if (c == '\0') break;
    if (c != ' ') return false;
  }
  return true;
}

// ---- Rows -------------------------------------------------------------------

void Rows::AddValue(std::string_view value) {
  if (value.size() > kMaxOffset - bytes_.size() || valueEnds_.size() >= kMaxOffset)
    throw std::length_error("a relation holds more than 4 GiB of values");
  bytes_.append(value);
  valueEnds_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  ++rowEnds_.back();
}

void Rows::AddValues(RowView row) {
  for (std::size_t k = 0; k < row.size(); ++k) AddValue(row[k]);
}

void Rows::push_back(const Row& row) {
  AddRow();
  for (const std::string& value : row) AddValue(value);
}

void Rows::pop_back() {
  rowEnds_.pop_back();
  valueEnds_.resize(rowEnds_.back() + 1);
  bytes_.resize(valueEnds_.back());
}

void Rows::reserve(std::size_t rows, std::size_t values, std::size_t bytes) {
  rowEnds_.reserve(rows + 1);
  valueEnds_.reserve(values + 1);
  bytes_.reserve(bytes);
}

// ---- Relation model ---------------------------------------------------------

int Relacio::GetColumnIndex(std::string_view wanted) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == wanted) return static_cast<int>(i);
  return -1;
}

std::ptrdiff_t Relacio::Find(const Row& row) const {
  if (row.size() != columns.size()) return -1;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const RowView stored = rows[r];
    if (stored.size() != row.size()) continue;
    std::size_t k = 0;
    while (k < row.size() && stored[k] == row[k]) ++k;
    if (k == row.size()) return static_cast<std::ptrdiff_t>(r);
  }
  return -1;
}

void Relacio::Insert(Row row) {
  if (Find(row) == -1) rows.push_back(row);
}

// ---- Relation block parser --------------------------------------------------

void Relacio::Pharse(std::string_view text) {
  text = CutAtZero(text);
  const std::size_t end = text.size();
  auto advance = [end](std::size_t p) { return std::min(p + 1, end); };

  name.clear();
  std::size_t p = skipwhite(text, 0, false);
  for (char c; (c = At(text, p)) != '(' && c != '\0' && !iswhite(c, false); ++p) name += c;
  // The character after the name and its blanks is taken for "(" unseen.
  p = advance(skipwhite(text, p, false));

  for (;;) {
    COLUMN& column = columns.emplace_back();
    p = skipwhite(text, p, false);
    for (char c; (c = At(text, p)) != '\0' && !iswhite(c, false); ++p) column.name += c;
    p = skipwhite(text, p, false);
    for (char c; (c = At(text, p)) != ',' && c != ')' && c != '\0'; ++p)
      if (!iswhite(c, false)) column.type += c;
    // A type such as char(10) stops at the ")" of its length: take that ")"
    // in, whatever stopped the scan.
    if (!column.type.empty() && column.type[0] == 'c') {
      column.type += ')';
      p = advance(p);
    }
    p = skipwhite(text, p, false);
    const char c = At(text, p);
    if (c == ')' || c == '\0') break;
    if (c == ',') ++p;
  }
  p = skipwhite(text, advance(p), false);

  // Rows follow right after the header's ")". This loop reads every value of a
  // large relation, so it scans the text in place and copies each value once,
  // straight into the row store.
  for (;;) {
    rows.AddRow();
    for (char c; (c = At(text, p)) != '\n' && c != '\0';) {
      const std::size_t start = p;
      if (c == '\'') {
        const std::size_t close = text.find('\'', p + 1);
        p = close == std::string_view::npos ? end : close + 1;
      } else {
        while (p < end && (c = text[p]) != ',' && !iswhite(c, false)) ++p;
      }
      rows.AddValue(text.substr(start, p - start));
      p = skipwhite(text, p, true);
      if (At(text, p) == ',') p = skipwhite(text, p + 1, false);
    }
    p = skipwhite(text, p, false);
    if (p == end) break;
  }
}

// ---- Input file reader ------------------------------------------------------

namespace {
constexpr std::size_t kReadBlock = 1 << 20;
}

LineReader::LineReader(std::istream& in) : in_(in), buf_(new char[kReadBlock]) {}

// Moves the unread tail to the front and tops the buffer up from the stream.
// Returns false when nothing more could be read.
bool LineReader::Fill() {
  if (streamDone_) return false;
  std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
  errno = 0;
  in_.read(buf_.get() + end_, static_cast<std::streamsize>(kReadBlock - end_));
  const auto got = static_cast<std::size_t>(in_.gcount());
  if (in_.bad()) {
    error_ = Error::kReadFailed;
    readErrno_ = errno;
    streamDone_ = true;
    return false;
  }
  if (!in_) streamDone_ = true;
  end_ += got;
  return got > 0;
}

bool LineReader::Next(std::string_view& line) {
  if (atEnd_ || error_ != Error::kNone) return false;
  const char* start;
  std::size_t length;
  bool newline;
  // Lines are found with memchr in a large buffer: reading a million-row file
  // a character at a time through the stream would dominate the run.
  for (;;) {
    start = buf_.get() + pos_;
    if (const void* found = std::memchr(start, '\n', end_ - pos_)) {
      length = static_cast<const char*>(found) - start;
      pos_ += length + 1;
      newline = true;
      break;
    }
    if (end_ - pos_ > kMaxLine + 1) {  // no newline within reach: too long even with a "\r"
      ++line_;
      error_ = Error::kLineTooLong;
      return false;
    }
    if (!Fill()) {
      if (error_ != Error::kNone) return false;
      atEnd_ = true;
      if (pos_ == end_) return false;
      start = buf_.get() + pos_;
      length = end_ - pos_;
      pos_ = end_;
      newline = false;
      break;
    }
  }
  ++line_;
  if (newline && length > 0 && start[length - 1] == '\r') --length;
  if (length > kMaxLine) {
    error_ = Error::kLineTooLong;
    return false;
  }
  line = CutAtZero({start, length});
  return true;
}

bool ReadCommand(LineReader& input, std::string& command) {
  std::string_view line;
  do {
    if (!input.Next(line)) return false;
  } while (iswhiteline(line));
  command.assign(line);
  return true;
}

std::vector<Relacio> LoadAll(LineReader& input) {
  std::vector<Relacio> relations;
  std::string block;
  std::string_view line;
  while (!input.AtEnd()) {
    do {
      if (!input.Next(line)) return relations;  // only blank lines were left
    } while (iswhiteline(line));
    block.clear();
    // Next fails once the end is reached, so a last line without newline ends
    // the block as the end of the input does.
    do {
      block += line;
      block += '\n';
    } while (input.Next(line) && !iswhiteline(line));
    relations.emplace_back().Pharse(block);
  }
  return relations;
}

// ---- Command parser ---------------------------------------------------------

std::vector<std::string> ParseCommand(std::string_view text) {
  text = CutAtZero(text);
  std::vector<std::string> names;
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos) return names;
  std::size_t p = skipwhite(text, open + 1, false);
  while (p < text.size() && text[p] != ')') {
    std::string& name = names.emplace_back();
    for (char c; (c = At(text, p)) != ')' && c != ',' && c != '\0' && !iswhite(c, false); ++p)
      name += c;
    p = skipwhite(text, p, false);
    if (At(text, p) == ',') p = skipwhite(text, p + 1, false);
  }
  return names;
}

// ---- Printer ----------------------------------------------------------------

namespace {

// Report text is gathered in one large buffer and written in few calls: a
// stream call per value would cost more than copying the value.
class OutBuffer {
 public:
  explicit OutBuffer(std::ostream& out) : out_(out) {}
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;
  ~OutBuffer() { Flush(); }

  void Put(char c) { buf_.push_back(c); }
  void Put(std::string_view text) {
    buf_.append(text);
    if (buf_.size() >= kChunk) Flush();
  }
  void Flush() {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  std::ostream& out_;
  std::string buf_;
};

}  // namespace

void Relacio::Print(std::ostream& out) const {
  OutBuffer o(out);
  o.Put(name);
  o.Put('(');
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) o.Put(", ");
    o.Put(columns[i].name);
    o.Put(' ');
    o.Put(columns[i].type);
  }
  o.Put('\n');
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const RowView row = rows[r];
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (k > 0) o.Put(',');
      o.Put(row[k]);
    }
    o.Put('\n');
  }
}

void Relacio::PrintTable() const {
  std::ostream& out = std::cout;
  out << "Name: " << name << '\n';
  for (const COLUMN& column : columns) out << "  " << column.name << '\t';
  out << '\n';
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const RowView row = rows[r];
    for (std::size_t k = 0; k < row.size(); ++k) out << '|' << row[k] << '\t';
    out << "|\n";
  }
  out << '\n';
}

void WriteReport(std::ostream& out, std::string_view command,
                 const std::vector<Relacio>& relations, const Relacio& result) {
  out << command << "\n\n";
  for (const Relacio& relation : relations) {
    relation.Print(out);
    out << '\n';
  }
  result.Print(out);
}

// ---- Natural join -----------------------------------------------------------

Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names) {
  // The first match is only copied when nothing is joined onto it: a join
  // reads it as its left side directly.
  const Relacio* first = nullptr;
  bool joined = false;
  Relacio result;
  for (const Relacio& relation : relations) {
    for (const std::string& listed : names) {
      if (relation.name != listed) continue;
      if (first == nullptr) {
        first = &relation;
        continue;
      }
      const Relacio& left = joined ? result : *first;
      result = left.Join(relation);
      joined = true;
    }
  }
  if (first != nullptr && !joined) {
    result = *first;
    result.name = "result";
  }
  return result;
}

namespace {

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ULL;
  x ^= x >> 32;
  return x;
}

// A fast byte hash: eight bytes a step. The length goes in first, so that the
// hash of a run of values depends on where one value ends and the next begins.
std::uint64_t HashValue(std::string_view value, std::uint64_t h) {
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ULL;
  h = Mix(h ^ (value.size() * kOdd));
  std::size_t i = 0;
  for (; i + 8 <= value.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, value.data() + i, 8);
    h = Mix(h ^ word) * kOdd;
  }
  if (i < value.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, value.data() + i, value.size() - i);
    h = Mix(h ^ word) * kOdd;
  }
  return h;
}

std::uint64_t HashAt(RowView row, const std::vector<std::size_t>& positions) {
  std::uint64_t h = 0;
  for (std::size_t position : positions) h = HashValue(row[position], h);
  return Mix(h);
}

std::uint64_t HashAll(RowView row) {
  std::uint64_t h = 0;
  for (std::size_t k = 0; k < row.size(); ++k) h = HashValue(row[k], h);
  return Mix(h);
}

bool SameAt(RowView a, const std::vector<std::size_t>& aPositions, RowView b,
            const std::vector<std::size_t>& bPositions) {
  for (std::size_t i = 0; i < aPositions.size(); ++i)
    if (a[aPositions[i]] != b[bPositions[i]]) return false;
  return true;
}

bool SameRow(RowView a, RowView b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (a[k] != b[k]) return false;
  return true;
}

// Row numbers in an open-addressing table with linear probing. A slot keeps
// row + 1 (0 when empty) and the low 32 bits of the row's hash, which also
// place it, so the table grows without hashing any row again. The caller
// decides which stored row equals the one it holds.
class RowTable {
 public:
  struct Slot {
    std::uint32_t row1;
    std::uint32_t tag;
  };

  explicit RowTable(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity * 3 < expected * 4) capacity *= 2;
    slots_.assign(capacity, Slot{0, 0});
  }

  // The slot of a row that `same` accepts among those of hash h, or the empty
  // slot where such a row would go.
  template <class Same>
  Slot& Probe(std::uint64_t h, Same same) {
    const auto tag = static_cast<std::uint32_t>(h);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.row1 == 0 || (slot.tag == tag && same(slot.row1 - 1))) return slot;
    }
  }

  // Fills an empty slot returned by Probe. Invalidates every Slot reference.
  void Claim(Slot& slot, std::size_t row, std::uint64_t h) {
    slot = Slot{static_cast<std::uint32_t>(row + 1), static_cast<std::uint32_t>(h)};
    if (++count_ * 4 > slots_.size() * 3) Grow();
  }

 private:
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{0, 0});
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.row1 == 0) continue;
      std::size_t i = slot.tag & mask;
      while (slots_[i].row1 != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

constexpr std::uint32_t kNoRow = kMaxOffset;

void CheckRowCount(std::size_t rows) {
  if (rows >= kNoRow - 1) throw std::length_error("a relation holds more than 2^32 - 2 rows");
}

}  // namespace

Relacio Relacio::Join(const Relacio& other) const {
  Relacio result;
  result.name = "result";
  result.columns = columns;
  // Right columns whose name the left side has are compared with the left's
  // first column of that name; the others are appended to the result.
  std::vector<std::size_t> rightKey, leftKey, extras;
  for (std::size_t i = 0; i < other.columns.size(); ++i) {
    const int p = GetColumnIndex(other.columns[i].name);
    if (p != -1) {
      rightKey.push_back(i);
      leftKey.push_back(static_cast<std::size_t>(p));
    } else {
      result.columns.push_back(other.columns[i]);
      extras.push_back(i);
    }
  }
  // A matching pair reads every position of the right row and the key
  // positions of the left row; a row too short for that never matches.
  const std::size_t rightNeed = other.columns.size();
  const std::size_t leftNeed = leftKey.empty() ? 0 : *std::max_element(leftKey.begin(), leftKey.end()) + 1;
  CheckRowCount(rows.size());
  CheckRowCount(other.rows.size());

  // Index the right rows by key once. Each key's rows are chained in right
  // order (built back to front), so probing with the left rows in order gives
  // exactly the order of the nested loops: left outermost, right inner.
  RowTable index(other.rows.size());
  std::vector<std::uint32_t> next(other.rows.size(), kNoRow);
  for (std::size_t r = other.rows.size(); r-- > 0;) {
    const RowView right = other.rows[r];
    if (right.size() < rightNeed) continue;
    const std::uint64_t h = HashAt(right, rightKey);
    RowTable::Slot& slot = index.Probe(h, [&](std::size_t head) {
      return SameAt(other.rows[head], rightKey, right, rightKey);
    });
    if (slot.row1 == 0) {
      index.Claim(slot, r, h);
    } else {
      next[r] = slot.row1 - 1;
      slot.row1 = static_cast<std::uint32_t>(r + 1);
    }
  }

  // Repeats are dropped with a hash set over the result rows that hold one
  // value per result column (those made from a full-length left row).
  RowTable seen(rows.size());
  for (std::size_t l = 0; l < rows.size(); ++l) {
    const RowView left = rows[l];
    if (left.size() < leftNeed) continue;
    const RowTable::Slot& group = index.Probe(HashAt(left, leftKey), [&](std::size_t head) {
      return SameAt(other.rows[head], rightKey, left, leftKey);
    });
    const bool dedup = left.size() == columns.size();
    const std::uint64_t leftHash = dedup ? HashAll(left) : 0;
    for (std::uint32_t r = group.row1 == 0 ? kNoRow : group.row1 - 1; r != kNoRow; r = next[r]) {
      const RowView right = other.rows[r];
      result.rows.AddRow();
      result.rows.AddValues(left);
      for (std::size_t e : extras) result.rows.AddValue(right[e]);
      if (!dedup) continue;
      const std::size_t added = result.rows.size() - 1;
      CheckRowCount(added);
      const std::uint64_t h = Mix(leftHash ^ HashAt(right, extras));
      RowTable::Slot& slot = seen.Probe(h, [&](std::size_t row) {
        return SameRow(result.rows[row], result.rows[added]);
      });
      if (slot.row1 == 0)
        seen.Claim(slot, added, h);
      else
        result.rows.pop_back();
    }
  }
  return result;
}
