#include "relacio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

constexpr std::uint32_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

// The character at `pos`, or a zero byte at and past the end: every scan below
// stops at a zero byte, so none can run past the text.
char At(std::string_view text, std::size_t pos) { return pos < text.size() ? text[pos] : '\0'; }

// A second thread pays for itself on large inputs only. Below these sizes,
// work meant for it runs on the calling thread instead, when its result is
// asked for: the same steps, in turn.
constexpr std::size_t kManyRows = 1 << 13;
constexpr std::size_t kLargeBlock = 1 << 18;  // bytes
std::launch OnAnotherThreadIf(bool large) { return large ? std::launch::async : std::launch::deferred; }

// Texts handed in as zero-terminated strings end at their first zero byte.
std::string_view CutAtZero(std::string_view text) {
  if (text.empty()) return text;  // its data may be null, which memchr may not take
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

ByteBuffer::ByteBuffer(const ByteBuffer& other) {
  reserve(other.size_);
  if (other.size_ > 0) std::memcpy(data_, other.data_, other.size_);
  size_ = other.size_;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  return *this;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

void ByteBuffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  n = std::max(n, 2 * capacity_);
  void* grown = std::realloc(data_, n);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = n;
}

void ByteBuffer::resize(std::size_t n) {
  if (n > capacity_) reserve(n);
  size_ = n;
}

void ByteBuffer::shrink_to_fit() {
  if (size_ == capacity_) return;
  if (size_ == 0) {
    *this = ByteBuffer();
    return;
  }
  if (void* shrunk = std::realloc(data_, size_)) {
    data_ = static_cast<char*>(shrunk);
    capacity_ = size_;
  }
}

void ByteBuffer::AppendGrowing(std::string_view bytes) {
  // Growing may move the block; copy bytes that lie in it first.
  const std::string copy(bytes);
  reserve(size_ + copy.size());
  append(copy);
}

std::size_t RowView::size() const {
  return static_cast<std::size_t>(std::count(data_, data_ + length_, '\0'));
}

std::string_view RowView::operator[](std::size_t k) const {
  iterator it = begin();
  while (k-- > 0) ++it;
  return *it;
}

void Rows::Append(std::string_view bytes) {
  if (bytes.size() > kMaxOffset - bytes_.size())
    throw std::length_error("a relation holds more than 4 GiB of values");
  bytes_.append(bytes);
  rowEnds_.back() = static_cast<std::uint32_t>(bytes_.size());
}

void Rows::AddValue(std::string_view value) { AddText(CutAtZero(value)); }

void Rows::AddText(std::string_view value) {
  if (value.size() >= kMaxOffset - bytes_.size())
    throw std::length_error("a relation holds more than 4 GiB of values");
  bytes_.append(value);
  bytes_.push_back('\0');
  rowEnds_.back() = static_cast<std::uint32_t>(bytes_.size());
}

void Rows::push_back(const Row& row) {
  AddRow();
  for (const std::string& value : row) AddValue(value);
}

void Rows::pop_back() {
  rowEnds_.pop_back();
  bytes_.resize(rowEnds_.back());
}

void Rows::reserve(std::size_t rows, std::size_t bytes) {
  rowEnds_.reserve(rowEnds_.size() + rows);
  bytes_.reserve(bytes_.size() + bytes);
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
    auto value = stored.begin();
    std::size_t k = 0;
    while (k < row.size() && value != stored.end() && *value == row[k]) ++k, ++value;
    if (k == row.size() && value == stored.end()) return static_cast<std::ptrdiff_t>(r);
  }
  return -1;
}

void Relacio::Insert(Row row) {
  if (Find(row) == -1) rows.push_back(row);
}

// ---- Relation block parser --------------------------------------------------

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
    for (char c; (c = At(text, p)) != '\n' && c != '\0';) {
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
      if (At(text, p) == ',') p = skipwhite(text, p + 1, false);
    }
    p = skipwhite(text, p, false);
    if (p == end) break;
  }
  rows.bytes_.shrink_to_fit();
}

// ---- Input file reader ------------------------------------------------------

namespace {
constexpr std::size_t kReadBlock = 1 << 20;
}

// The buffer is no larger than the input when the stream tells its size, and
// always holds a whole line of the longest length and its line end.
LineReader::LineReader(std::istream& in) : in_(in) {
  const std::streamsize size = in.rdbuf() ? in.rdbuf()->in_avail() : 0;
  capacity_ = size > 0 ? std::clamp<std::size_t>(static_cast<std::size_t>(size) + 1, kMaxLine + 2, kReadBlock)
                       : kReadBlock;
  buf_.reset(new char[capacity_]);
}

// Moves the unread tail to the front and tops the buffer up from the stream.
// Returns false when nothing more could be read.
bool LineReader::Fill() {
  if (streamDone_) return false;
  std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
  errno = 0;
  in_.read(buf_.get() + end_, static_cast<std::streamsize>(capacity_ - end_));
  const auto got = static_cast<std::size_t>(in_.gcount());
  if (in_.bad()) {
    error_ = Error::kReadFailed;
    readErrno_ = errno;
    streamDone_ = true;
    return false;
  }
  if (!in_) streamDone_ = true;
  end_ += got;
  FindZero(0);
  return got > 0;
}

void LineReader::FindZero(std::size_t from) {
  const void* zero = std::memchr(buf_.get() + from, '\0', end_ - from);
  zero_ = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - buf_.get()) : end_;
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
  // Zero bytes are looked for once per buffer rather than once per line.
  line = {start, length};
  if (zero_ < pos_) {
    line = CutAtZero(line);
    FindZero(pos_);
  }
  return true;
}

std::size_t LineReader::Remaining() const {
  const std::streamsize unread = in_.rdbuf() ? in_.rdbuf()->in_avail() : 0;
  return end_ - pos_ + static_cast<std::size_t>(std::max<std::streamsize>(unread, 0));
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
  // A large block is parsed on another thread while the next one is read.
  std::future<Relacio> parsed;
  auto collect = [&] {
    if (parsed.valid()) relations.push_back(parsed.get());
  };
  std::string_view line;
  while (!input.AtEnd()) {
    do {
      if (!input.Next(line)) {  // only blank lines were left
        collect();
        return relations;
      }
    } while (iswhiteline(line));
    // Room for the rest of the input: only the part written is ever touched,
    // and the parser gives back the rest.
    ByteBuffer block;
    block.reserve(input.Remaining() + 1);
    // Next fails once the end is reached, so a last line without newline ends
    // the block as the end of the input does.
    do {
      block.append(line);
      block.push_back('\n');
    } while (input.Next(line) && !iswhiteline(line));
    collect();
    parsed = std::async(OnAnotherThreadIf(block.size() >= kLargeBlock), [text = std::move(block)]() mutable {
      Relacio relation;
      relation.Pharse(std::move(text));
      return relation;
    });
  }
  collect();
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
  // A stored row is its values each followed by a zero byte: written out,
  // the zero bytes become the commas between values and the line end. A row
  // may come in two parts (a join's left row and the values it adds).
  void PutRow(std::string_view bytes, std::string_view more = {}) {
    const std::size_t at = buf_.size();
    buf_.append(bytes);
    buf_.append(more);
    if (buf_.size() == at) {
      buf_.push_back('\n');
    } else {
      ZerosToCommas(at);
      buf_.back() = '\n';
    }
    if (buf_.size() >= kChunk) Flush();
  }
  // Rows back to back, none empty: their zero bytes become commas, and
  // forEachEnd(lineEnd) calls lineEnd(offset) for each row's last zero byte.
  template <class ForEachEnd>
  void PutRows(std::string_view bytes, ForEachEnd forEachEnd) {
    const std::size_t at = buf_.size();
    buf_.append(bytes);
    ZerosToCommas(at);
    char* out = buf_.data() + at;
    forEachEnd([out](std::size_t offset) { out[offset] = '\n'; });
    if (buf_.size() >= kChunk) Flush();
  }
  void PutHeader(std::string_view name, const std::vector<COLUMN>& columns) {
    Put(name);
    Put('(');
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) Put(", ");
      Put(columns[i].name);
      Put(' ');
      Put(columns[i].type);
    }
    Put('\n');
  }
  void Flush() {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }

 private:
  // From `at` to the end of the buffer. Branch-free so that the compiler can
  // turn it into vector code.
  void ZerosToCommas(std::size_t at) {
    for (char *p = buf_.data() + at, *end = buf_.data() + buf_.size(); p != end; ++p) *p = *p == '\0' ? ',' : *p;
  }

  static constexpr std::size_t kChunk = 1 << 20;
  std::ostream& out_;
  std::string buf_;
};

void PrintRelation(OutBuffer& o, std::string_view name, const Relacio& relation) {
  o.PutHeader(name, relation.columns);
  const Rows& rows = relation.rows;
  // Stored rows lie back to back, so a run of them is written in one piece.
  // A row without values has no zero byte to become its line end: it ends a
  // run and is written alone.
  constexpr std::size_t kRun = 1 << 16;
  for (std::size_t r = 0; r < rows.size();) {
    const char* start = rows[r].bytes().data();
    std::size_t end = r;
    while (end < rows.size() && !rows[end].bytes().empty() &&
           rows[end].bytes().data() - start < static_cast<std::ptrdiff_t>(kRun))
      ++end;
    if (end == r) {
      o.PutRow({});
      ++r;
      continue;
    }
    const RowView last = rows[end - 1];
    o.PutRows(std::string_view(start, static_cast<std::size_t>(last.bytes().data() + last.bytes().size() - start)),
              [&](auto lineEnd) {
                for (; r < end; ++r) lineEnd(rows[r].bytes().data() + rows[r].bytes().size() - 1 - start);
              });
  }
}

// The relations the command lists, in the order they are joined: file order,
// and each relation once for every time the command names it.
std::vector<const Relacio*> Listed(const std::vector<Relacio>& relations, const std::vector<std::string>& names) {
  std::vector<const Relacio*> listed;
  for (const Relacio& relation : relations)
    for (const std::string& name : names)
      if (relation.name == name) listed.push_back(&relation);
  return listed;
}

// Joins the listed relations (two or more) but the last one, in order, and
// returns the left side for the last join: the first relation itself when
// there are two, else `joined`, which holds the joins so far.
const Relacio& JoinAllButLast(const std::vector<const Relacio*>& listed, Relacio& joined) {
  const Relacio* left = listed[0];
  for (std::size_t i = 1; i + 1 < listed.size(); ++i) {
    joined = left->Join(*listed[i]);
    left = &joined;
  }
  return *left;
}

}  // namespace

void Relacio::Print(std::ostream& out) const {
  OutBuffer o(out);
  PrintRelation(o, name, *this);
}

void Relacio::PrintTable() const {
  std::ostream& out = std::cout;
  out << "Name: " << name << '\n';
  for (const COLUMN& column : columns) out << "  " << column.name << '\t';
  out << '\n';
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::string_view value : rows[r]) out << '|' << value << '\t';
    out << "|\n";
  }
  out << '\n';
}

// ---- Natural join -----------------------------------------------------------

Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names) {
  const std::vector<const Relacio*> listed = Listed(relations, names);
  if (listed.empty()) return Relacio();
  // The first match is only copied when nothing is joined onto it: a join
  // reads it as its left side directly.
  if (listed.size() == 1) {
    Relacio result = *listed[0];
    result.name = "result";
    return result;
  }
  Relacio joined;
  return JoinAllButLast(listed, joined).Join(*listed.back());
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

std::uint64_t HashKey(const std::vector<std::string_view>& values, const std::vector<std::size_t>& positions) {
  std::uint64_t h = 0;
  for (std::size_t position : positions) h = HashValue(values[position], h);
  return Mix(h);
}

// The values of a row, into a vector reused from row to row. Values are a
// few bytes long: a byte loop finds their ends sooner than calls to strlen.
void Split(RowView row, std::vector<std::string_view>& values) {
  values.clear();
  const std::string_view bytes = row.bytes();
  for (std::size_t start = 0, i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') continue;
    values.emplace_back(bytes.data() + start, i - start);
    start = i + 1;
  }
}

void Prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// Slots for an open-addressing table of `expected` rows: a power of two, so
// that a hash masks to a slot, and at most three quarters full.
std::size_t TableCapacity(std::size_t expected) {
  std::size_t capacity = 16;
  while (capacity * 3 < expected * 4) capacity *= 2;
  return capacity;
}

// Row numbers in an open-addressing table with linear probing, made for at
// most `expected` rows. A slot keeps row + 1 (0 when empty) and the low 32
// bits of the row's hash, which place it. The caller decides which stored row
// equals the one it holds.
class RowTable {
 public:
  struct Slot {
    std::uint32_t row1;
    std::uint32_t tag;
  };

  explicit RowTable(std::size_t expected) : slots_(TableCapacity(expected), Slot{0, 0}) {}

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

  // Fills an empty slot returned by Probe.
  void Claim(Slot& slot, std::size_t row, std::uint64_t h) {
    slot = Slot{static_cast<std::uint32_t>(row + 1), static_cast<std::uint32_t>(h)};
  }

 private:
  std::vector<Slot> slots_;
};

constexpr std::uint32_t kNone = kMaxOffset;

void CheckRowCount(std::size_t rows) {
  if (rows >= kNone - 1) throw std::length_error("a relation holds more than 2^32 - 2 rows");
}

// Walks `count` zero-terminated values from `p`; returns the end.
const char* SkipValues(const char* p, std::size_t count) {
  for (; count > 0; ++p)
    if (*p == '\0') --count;
  return p;
}

constexpr std::size_t kBatch = 32;

// Walks rows `begin` to `end` - 1 in batches, looking each up in `groups`:
// prepare(i, values, hash) splits row i and says whether it takes part, then
// visit(i, values, hash) looks it up. Two batches are in flight: the table
// slots of the next are on their way from memory while the current one is
// looked up, and its group entries are fetched just before they are read, so
// that cache misses overlap instead of following one another row by row.
template <class Groups, class Prepare, class Visit>
void InBatches(const Groups& groups, std::size_t begin, std::size_t end, Prepare prepare, Visit visit) {
  struct Batch {
    std::size_t base = 0, count = 0;
    std::vector<std::string_view> values[kBatch];
    std::uint64_t hashes[kBatch];
    bool used[kBatch];
  };
  Batch batches[2];
  auto fill = [&](Batch& batch, std::size_t base) {
    batch.base = base;
    batch.count = base < end ? std::min(kBatch, end - base) : 0;
    for (std::size_t i = 0; i < batch.count; ++i) {
      batch.used[i] = prepare(base + i, batch.values[i], batch.hashes[i]);
      if (batch.used[i]) groups.PrefetchSlot(batch.hashes[i]);
    }
  };
  fill(batches[0], begin);
  for (std::size_t base = begin, k = 0; base < end; base += kBatch, k ^= 1) {
    Batch& current = batches[k];
    fill(batches[k ^ 1], base + kBatch);
    for (std::size_t i = 0; i < current.count; ++i)
      if (current.used[i]) groups.PrefetchEntry(current.hashes[i]);
    for (std::size_t i = 0; i < current.count; ++i)
      if (current.used[i]) visit(base + i, current.values[i], current.hashes[i]);
  }
}

// The right side of a join grouped by key. Each group has an entry in one
// buffer: its row count, where its rows start, their size, and its key values;
// a hash table leads from a key to its entry. A second buffer holds, group
// after group, each group's rows in right order: a mark byte (1 when the row
// repeats an earlier row of its group) and the row's extra values, all
// zero-terminated. A left row so finds its key check and the values it takes
// in two places, instead of chasing right rows through memory.
//
// Keys fall in two halves by one bit of their hash, each with its own table
// and entries, so that two threads group the rows at once.
class KeyGroups {
 public:
  // A left row's group: where its rows start, and how many there are (none
  // when the left row has no group).
  struct Match {
    std::uint32_t start = 0;
    std::uint32_t rows = 0;
  };

  KeyGroups(const Rows& right, std::size_t need, const std::vector<std::size_t>& key,
            const std::vector<std::size_t>& extras)
      : extraCount_(extras.size()), halves_{Half(right, key.size()), Half(right, key.size())} {
    // Each row's group: its entry times two, plus its half.
    std::vector<std::uint32_t> groupOf(right.size(), kNone);
    auto count = [&](std::uint32_t which) {
      Half& half = halves_[which];
      InBatches(
          half, 0, right.size(),
          [&](std::size_t r, std::vector<std::string_view>& values, std::uint64_t& h) {
            Split(right[r], values);
            if (values.size() < need) return false;
            h = HashKey(values, key);
            return HalfOf(h) == which;
          },
          [&](std::size_t r, const std::vector<std::string_view>& values, std::uint64_t h) {
            const Entry e = half.Add(values, key, h);
            groupOf[r] = e * 2 + which;
            half.Set(e, kRows, half.Get(e, kRows) + 1);
            const std::size_t bytes = half.Get(e, kBytes) + RowSize(values, extras);
            if (bytes > kMaxOffset) throw std::length_error("a join holds more than 4 GiB of rows");
            half.Set(e, kBytes, static_cast<std::uint32_t>(bytes));
          });
    };
    InBoth(count, right.size());
    // Place each group's rows after those of the groups before it, and fill
    // them back to front, so that they keep right order and the group's start
    // ends up in place.
    std::size_t end = 0;
    for (Half& half : halves_) {
      for (Entry e : half.order) {
        end += half.Get(e, kBytes);
        if (end > kMaxOffset) throw std::length_error("a join holds more than 4 GiB of rows");
        half.Set(e, kStart, static_cast<std::uint32_t>(end));
      }
    }
    rows_.resize(end);  // left unset: the fill writes every byte
    auto fill = [&](std::uint32_t which) {
      Half& half = halves_[which];
      auto mine = [&](std::size_t r) { return groupOf[r] != kNone && groupOf[r] % 2 == which; };
      std::vector<std::string_view> values;
      for (std::size_t r = right.size(); r-- > 0;) {
        if (r >= kBatch && mine(r - kBatch)) ::Prefetch(half.entries.data() + groupOf[r - kBatch] / 2);
        if (!mine(r)) continue;
        const Entry e = groupOf[r] / 2;
        Split(right[r], values);
        const std::uint32_t start = half.Get(e, kStart) - static_cast<std::uint32_t>(RowSize(values, extras));
        half.Set(e, kStart, start);
        char* out = rows_.data() + start;
        *out++ = 0;
        for (std::size_t x : extras) {
          std::memcpy(out, values[x].data(), values[x].size());
          out[values[x].size()] = '\0';
          out += values[x].size() + 1;
        }
      }
      MarkRepeats(half);
    };
    InBoth(fill, right.size());
  }

  void PrefetchSlot(std::uint64_t h) const { halves_[HalfOf(h)].PrefetchSlot(h); }
  void PrefetchEntry(std::uint64_t h) const { halves_[HalfOf(h)].PrefetchEntry(h); }
  void PrefetchRows(Match match) const { ::Prefetch(rows_.data() + match.start); }

  // The group whose key equals `values` at `positions`.
  Match Find(const std::vector<std::string_view>& values, const std::vector<std::size_t>& positions,
             std::uint64_t h) const {
    const Half& half = halves_[HalfOf(h)];
    const std::uint32_t e1 = half.Find(values, positions, h);
    if (e1 == 0) return {};
    return {half.Get(e1 - 1, kStart), half.Get(e1 - 1, kRows)};
  }

  // The size of the group's rows, mark bytes included.
  std::size_t Bytes(Match match) const {
    const char* start = rows_.data() + match.start;
    const char* p = start;
    for (std::uint32_t k = match.rows; k-- > 0;) p = SkipValues(p + 1, extraCount_);
    return static_cast<std::size_t>(p - start);
  }
  // Calls visit(repeat, extra values) for each row of the group, in right order.
  template <class Visit>
  void ForEachRow(Match match, Visit visit) const {
    const char* p = rows_.data() + match.start;
    for (std::uint32_t k = match.rows; k-- > 0;) {
      const char* values = p + 1;
      p = SkipValues(values, extraCount_);
      visit(values[-1] != 0, std::string_view(values, static_cast<std::size_t>(p - values)));
    }
  }

 private:
  using Entry = std::uint32_t;  // offset of a group's entry in its half

  // An entry: three numbers, then the key values.
  enum Field { kRows, kStart, kBytes };
  static constexpr std::size_t kHeader = 3 * sizeof(std::uint32_t);

  static std::uint32_t HalfOf(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 63); }

  // Runs work(0) here and work(1) on another thread, for `rows` rows.
  template <class Work>
  static void InBoth(Work& work, std::size_t rows) {
    std::future<void> other = std::async(OnAnotherThreadIf(rows >= kManyRows), [&] { work(1); });
    work(0);
    other.get();
  }

  // The groups of one half: an open-addressing table of entry + 1 (0 when
  // empty), the entries, and the entries in the order their groups were met.
  // Sized for half the rows, it grows if the keys fall unevenly.
  struct Half {
    Half(const Rows& right, std::size_t keyCount)
        : keyCount(keyCount), slots(TableCapacity(right.size() / 2 + 1), 0) {
      // Room for one entry per row: reserved, never copied by growth, and
      // only the part written is ever touched.
      entries.reserve(right.ByteSize() + kHeader * right.size());
    }

    void PrefetchSlot(std::uint64_t h) const { ::Prefetch(&slots[h & (slots.size() - 1)]); }
    void PrefetchEntry(std::uint64_t h) const {
      if (const std::uint32_t e1 = slots[h & (slots.size() - 1)]) ::Prefetch(entries.data() + e1 - 1);
    }

    // The slot of the group whose key equals `values` at `positions`, or the
    // empty slot where it would go.
    std::size_t Probe(const std::vector<std::string_view>& values, const std::vector<std::size_t>& positions,
                      std::uint64_t h) const {
      const std::size_t mask = slots.size() - 1;
      for (std::size_t i = h & mask;; i = (i + 1) & mask)
        if (slots[i] == 0 || SameKey(slots[i] - 1, values, positions)) return i;
    }

    // The entry + 1 of the group whose key equals `values` at `positions`,
    // or 0.
    std::uint32_t Find(const std::vector<std::string_view>& values, const std::vector<std::size_t>& positions,
                       std::uint64_t h) const {
      return slots[Probe(values, positions, h)];
    }

    // The entry of the group whose key equals `values` at `key`, made if new.
    Entry Add(const std::vector<std::string_view>& values, const std::vector<std::size_t>& key, std::uint64_t h) {
      const std::size_t i = Probe(values, key, h);
      if (slots[i] != 0) return slots[i] - 1;
      const std::size_t e = entries.size();
      // A row keeps its group as twice the entry plus the half.
      if (e >= kNone / 2) throw std::length_error("a join holds more than 2 GiB of keys");
      entries.append(kHeader, '\0');
      for (std::size_t k : key) {
        entries.append(values[k]);
        entries.push_back('\0');
      }
      order.push_back(static_cast<Entry>(e));
      slots[i] = static_cast<std::uint32_t>(e + 1);
      if (order.size() * 4 > slots.size() * 3) Grow();
      return static_cast<Entry>(e);
    }

    std::uint32_t Get(Entry e, Field field) const {
      std::uint32_t value;
      std::memcpy(&value, entries.data() + e + field * sizeof value, sizeof value);
      return value;
    }
    void Set(Entry e, Field field, std::uint32_t value) {
      std::memcpy(entries.data() + e + field * sizeof value, &value, sizeof value);
    }

    bool SameKey(Entry e, const std::vector<std::string_view>& values, const std::vector<std::size_t>& positions) const {
      const char* p = entries.data() + e + kHeader;
      for (std::size_t position : positions) {
        // The stored value ends at a zero byte, which `value` cannot hold, so
        // the comparison stops there at the latest.
        const std::string_view value = values[position];
        std::size_t i = 0;
        while (i < value.size() && p[i] == value[i]) ++i;
        if (i < value.size() || p[i] != '\0') return false;
        p += i + 1;
      }
      return true;
    }

    // Doubles the table, hashing each stored key as HashKey hashed it.
    void Grow() {
      slots.assign(slots.size() * 2, 0);
      const std::size_t mask = slots.size() - 1;
      for (Entry e : order) {
        std::uint64_t h = 0;
        const char* p = entries.data() + e + kHeader;
        for (std::size_t k = 0; k < keyCount; ++k) {
          const std::string_view value(p);
          h = HashValue(value, h);
          p += value.size() + 1;
        }
        std::size_t i = Mix(h) & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = e + 1;
      }
    }

    std::size_t keyCount;
    std::vector<std::uint32_t> slots;
    std::string entries;
    std::vector<Entry> order;
  };

  // A row's size in the rows buffer: its mark byte and extra values.
  static std::size_t RowSize(const std::vector<std::string_view>& values, const std::vector<std::size_t>& extras) {
    std::size_t size = 1;
    for (std::size_t x : extras) size += values[x].size() + 1;
    return size;
  }

  // Rows of one group agree on the key, so two with equal extra values are
  // equal rows: such a row repeats every result row of the earlier one.
  // Small groups are compared pairwise, larger ones through a hash set.
  void MarkRepeats(const Half& half) {
    constexpr std::uint32_t kSmall = 16;
    std::vector<std::pair<char*, std::string_view>> group;
    for (Entry e : half.order) {
      if (half.Get(e, kRows) < 2) continue;
      group.clear();
      char* p = rows_.data() + half.Get(e, kStart);
      for (std::uint32_t k = half.Get(e, kRows); k-- > 0;) {
        char* values = p + 1;
        p = const_cast<char*>(SkipValues(values, extraCount_));
        group.emplace_back(values - 1, std::string_view(values, static_cast<std::size_t>(p - values)));
      }
      if (group.size() <= kSmall) {
        for (std::size_t i = 1; i < group.size(); ++i)
          for (std::size_t j = 0; j < i && *group[i].first == 0; ++j)
            if (group[j].second == group[i].second) *group[i].first = 1;
        continue;
      }
      RowTable seen(group.size());
      for (std::size_t i = 0; i < group.size(); ++i) {
        const std::uint64_t h = Mix(HashValue(group[i].second, 0));
        RowTable::Slot& slot = seen.Probe(h, [&](std::size_t j) { return group[j].second == group[i].second; });
        if (slot.row1 == 0)
          seen.Claim(slot, i, h);
        else
          *group[i].first = 1;
      }
    }
  }

  std::size_t extraCount_;
  Half halves_[2];
  ByteBuffer rows_;
};

// A join of two relations, prepared: the result's columns and each left row's
// group of right rows. Its rows are then visited in order, to be stored
// (Join) or written (PrintJoin).
class JoinRun {
 public:
  // Starts grouping the right side on another thread (when it is large), and
  // finds meanwhile the left rows that repeat. The two never write what the
  // other reads.
  JoinRun(const Relacio& left, const Relacio& right) : left_(left) {
    columns_ = left.columns;
    // Right columns whose name the left side has are compared with the left's
    // first column of that name; the others are appended to the result.
    std::vector<std::size_t> rightKey, extras;
    for (std::size_t i = 0; i < right.columns.size(); ++i) {
      const int p = left.GetColumnIndex(right.columns[i].name);
      if (p != -1) {
        rightKey.push_back(i);
        leftKey_.push_back(static_cast<std::size_t>(p));
      } else {
        columns_.push_back(right.columns[i]);
        extras.push_back(i);
      }
    }
    CheckRowCount(left.rows.size());
    CheckRowCount(right.rows.size());
    // A matching pair reads every position of the right row and the key
    // positions of the left row; a row too short for that never matches.
    leftNeed_ = leftKey_.empty() ? 0 : *std::max_element(leftKey_.begin(), leftKey_.end()) + 1;

    grouped_ = std::async(OnAnotherThreadIf(right.rows.size() >= kManyRows), [this, &right, rightKey, extras] {
      groups_.emplace(right.rows, right.columns.size(), rightKey, extras);
    });
    repeated_ = RepeatedLeftRows();
    match_.assign(left.rows.size(), {});
  }
  JoinRun(const JoinRun&) = delete;
  JoinRun& operator=(const JoinRun&) = delete;

  // Waits for the groups: call once, before LookUp.
  void Wait() { grouped_.get(); }

  std::size_t LeftRows() const { return match_.size(); }

  // Finds the groups of left rows `begin` to `end` - 1. Threads may look up
  // separate ranges at once.
  void LookUp(std::size_t begin, std::size_t end) {
    InBatches(
        *groups_, begin, end,
        [&](std::size_t l, std::vector<std::string_view>& values, std::uint64_t& h) {
          if (repeated_[l]) return false;
          Split(left_.rows[l], values);
          if (values.size() < leftNeed_) return false;
          h = HashKey(values, leftKey_);
          return true;
        },
        [&](std::size_t l, const std::vector<std::string_view>& values, std::uint64_t h) {
          match_[l] = groups_->Find(values, leftKey_, h);
        });
  }

  const std::vector<COLUMN>& columns() const { return columns_; }

  // At least the number of rows and of bytes of the result.
  std::pair<std::size_t, std::size_t> Size() const {
    std::size_t rows = 0, bytes = 0;
    for (std::size_t l = 0; l < match_.size(); ++l) {
      if (l + kBatch < match_.size()) groups_->PrefetchRows(match_[l + kBatch]);
      rows += match_[l].rows;
      bytes += match_[l].rows * left_.rows[l].bytes().size() + groups_->Bytes(match_[l]);
    }
    return {rows, bytes};
  }

  // Calls emit(left row's bytes, extra values' bytes) for every result row
  // made from left rows `begin` to `end` - 1, in order. A row made from a
  // full-length left row is left out when it repeats an earlier row of its
  // group; any other row is never tested.
  template <class Emit>
  void ForEachRow(std::size_t begin, std::size_t end, Emit emit) const {
    for (std::size_t l = begin; l < end; ++l) {
      if (l + kBatch < end) groups_->PrefetchRows(match_[l + kBatch]);
      if (match_[l].rows == 0) continue;
      const RowView row = left_.rows[l];
      const bool full = row.size() == left_.columns.size();
      groups_->ForEachRow(match_[l], [&](bool repeat, std::string_view extra) {
        if (!(full && repeat)) emit(row.bytes(), extra);
      });
    }
  }

 private:
  // A left row holding one value per column that repeats an earlier one would
  // only repeat that row's result rows (equal rows match alike): it is left
  // out. Rows are told apart by hash first, in two bit sets small enough to
  // stay in the cache (seen once, seen twice); only rows whose hash was seen
  // twice are compared, through a hash set. The hashes are made first, so
  // that the bits each row needs can be fetched ahead of it.
  std::vector<bool> RepeatedLeftRows() const {
    const Rows& rows = left_.rows;
    // 32 bits of each full row's hash; 0 for the other rows.
    std::vector<std::uint32_t> hashes(rows.size());
    for (std::size_t l = 0; l < rows.size(); ++l)
      if (rows[l].size() == left_.columns.size())
        hashes[l] = std::max<std::uint32_t>(static_cast<std::uint32_t>(Mix(HashValue(rows[l].bytes(), 0))), 1);

    std::size_t buckets = 64;
    while (buckets < 8 * rows.size() && buckets < (std::size_t{1} << 32)) buckets *= 2;
    std::vector<std::uint64_t> once(buckets / 64), twice(buckets / 64);
    auto word = [&](std::size_t l) { return (hashes[l] & (buckets - 1)) / 64; };
    auto bit = [&](std::size_t l) { return std::uint64_t{1} << (hashes[l] % 64); };
    std::size_t candidates = 0;  // rows whose hash was seen twice or more
    for (std::size_t l = 0; l < rows.size(); ++l) {
      if (l + kBatch < rows.size()) ::Prefetch(&once[word(l + kBatch)]), ::Prefetch(&twice[word(l + kBatch)]);
      if (hashes[l] == 0) continue;
      if (!(once[word(l)] & bit(l))) {
        once[word(l)] |= bit(l);
      } else {
        candidates += twice[word(l)] & bit(l) ? 1 : 2;
        twice[word(l)] |= bit(l);
      }
    }
    std::vector<bool> repeated(rows.size());
    RowTable seen(candidates);
    for (std::size_t l = 0; l < rows.size(); ++l) {
      if (l + kBatch < rows.size()) ::Prefetch(&twice[word(l + kBatch)]);
      if (hashes[l] == 0 || !(twice[word(l)] & bit(l))) continue;
      RowTable::Slot& slot =
          seen.Probe(hashes[l], [&](std::size_t earlier) { return rows[earlier].bytes() == rows[l].bytes(); });
      if (slot.row1 == 0)
        seen.Claim(slot, l, hashes[l]);
      else
        repeated[l] = true;
    }
    return repeated;
  }

  const Relacio& left_;
  std::vector<COLUMN> columns_;
  std::vector<std::size_t> leftKey_;
  std::size_t leftNeed_;
  std::vector<bool> repeated_;
  std::optional<KeyGroups> groups_;
  std::vector<KeyGroups::Match> match_;
  std::future<void> grouped_;  // last: destroyed first, waiting for the thread that writes groups_
};

// Looks up the left rows of `run` in pieces on two threads (when there are
// many), and calls use(begin, end) on this thread for each piece, in order,
// once it is looked up. The other thread only looks up pieces; this one looks
// up the next free piece itself whenever the piece it is to use next is not
// ready, so that neither waits while there is work.
template <class Use>
void InPieces(JoinRun& run, Use use) {
  run.Wait();
  constexpr std::size_t kPiece = 1 << 13;
  const std::size_t n = run.LeftRows(), pieces = (n + kPiece - 1) / kPiece;
  auto begin = [&](std::size_t p) { return p * kPiece; };
  auto end = [&](std::size_t p) { return std::min(n, (p + 1) * kPiece); };
  std::atomic<std::size_t> next{0};
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[pieces]{});
  auto lookUpNext = [&] {
    const std::size_t p = next.fetch_add(1);
    if (p >= pieces) return false;
    try {
      run.LookUp(begin(p), end(p));
    } catch (...) {
      done[p].store(true);  // never waited for; the failure is rethrown below
      throw;
    }
    done[p].store(true, std::memory_order_release);
    return true;
  };
  std::future<void> helper = std::async(OnAnotherThreadIf(n >= kManyRows), [&] {
    while (lookUpNext()) {
    }
  });
  for (std::size_t p = 0; p < pieces; ++p) {
    while (!done[p].load(std::memory_order_acquire))
      if (!lookUpNext()) std::this_thread::yield();
    use(begin(p), end(p));
  }
  helper.get();
}

}  // namespace

Relacio Relacio::Join(const Relacio& other) const {
  JoinRun run(*this, other);
  InPieces(run, [](std::size_t, std::size_t) {});
  Relacio result;
  result.name = "result";
  result.columns = run.columns();
  const auto [rows, bytes] = run.Size();
  result.rows.reserve(rows, bytes);
  run.ForEachRow(0, run.LeftRows(), [&](std::string_view left, std::string_view extra) {
    result.rows.AddRow();
    result.rows.AddValues(RowView(left.data(), left.size()));
    result.rows.AddValues(RowView(extra.data(), extra.size()));
  });
  return result;
}

namespace {

void PrintJoin(OutBuffer& o, JoinRun& run) {
  o.PutHeader("result", run.columns());
  InPieces(run, [&](std::size_t begin, std::size_t end) {
    run.ForEachRow(begin, end, [&](std::string_view row, std::string_view extra) { o.PutRow(row, extra); });
  });
}

}  // namespace

void Relacio::PrintJoin(const Relacio& other, std::ostream& out) const {
  OutBuffer o(out);
  JoinRun run(*this, other);
  ::PrintJoin(o, run);
}

// ---- Report -----------------------------------------------------------------

void WriteReport(std::ostream& out, std::string_view command, const std::vector<Relacio>& relations,
                 const std::vector<std::string>& names) {
  const std::vector<const Relacio*> listed = Listed(relations, names);
  // All joins but the last are held in memory; the last is written as it is
  // made, so the report's largest relation is never held whole. Its right
  // side is grouped (on another thread, when large) while the relations as
  // read are written.
  Relacio joined;
  std::optional<JoinRun> last;
  if (listed.size() >= 2) last.emplace(JoinAllButLast(listed, joined), *listed.back());

  OutBuffer o(out);
  o.Put(command);
  o.Put("\n\n");
  for (const Relacio& relation : relations) {
    PrintRelation(o, relation.name, relation);
    o.Put('\n');
  }
  if (listed.empty()) return PrintRelation(o, "", Relacio());
  if (listed.size() == 1) return PrintRelation(o, "result", *listed[0]);
  PrintJoin(o, *last);
}
