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

void Rows::AddValue(std::string_view value) {
  value = CutAtZero(value);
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
  // straight into the row store, sized beforehand so that it never grows by
  // copying: no more rows than lines, and no more bytes than the text, since
  // every value but the last is followed by at least one byte it does not hold.
  rows.reserve(static_cast<std::size_t>(std::count(text.begin() + p, text.end(), '\n')) + 1, end - p + 1);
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
  std::string block;
  std::string_view line;
  while (!input.AtEnd()) {
    do {
      if (!input.Next(line)) return relations;  // only blank lines were left
    } while (iswhiteline(line));
    block.clear();
    block.reserve(input.Remaining());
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
  // A stored row is its values each followed by a zero byte: written out,
  // the zero bytes become the commas between values and the line end.
  void PutRow(std::string_view bytes) {
    const std::size_t at = buf_.size();
    buf_.append(bytes);
    if (bytes.empty()) {
      buf_.push_back('\n');
    } else {
      for (std::size_t i = at; i < buf_.size(); ++i)
        if (buf_[i] == '\0') buf_[i] = ',';
      buf_.back() = '\n';
    }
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
  for (std::size_t r = 0; r < rows.size(); ++r) o.PutRow(rows[r].bytes());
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


std::uint64_t HashKey(const std::vector<std::string_view>& values, const std::vector<std::size_t>& positions) {
  std::uint64_t h = 0;
  for (std::size_t position : positions) h = HashValue(values[position], h);
  return Mix(h);
}

// The values of a row, into a vector reused from row to row.
void Split(RowView row, std::vector<std::string_view>& values) {
  values.clear();
  for (std::string_view value : row) values.push_back(value);
}

void Prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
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

  const Slot& Home(std::uint64_t h) const { return slots_[h & (slots_.size() - 1)]; }
  void Prefetch(std::uint64_t h) const { ::Prefetch(&Home(h)); }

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

constexpr std::uint32_t kNone = kMaxOffset;

void CheckRowCount(std::size_t rows) {
  if (rows >= kNone - 1) throw std::length_error("a relation holds more than 2^32 - 2 rows");
}

// Walks `count` zero-terminated values from `p`; returns the end.
const char* SkipValues(const char* p, std::size_t count) {
  while (count-- > 0) p += std::char_traits<char>::length(p) + 1;
  return p;
}

// The right side of a join grouped by key: a hash table from key to group, a
// buffer of each group's key values, and a buffer holding, group after group,
// the extra values of the group's rows in right order (all zero-terminated).
// A left row so finds its key check and every value it takes in two places,
// instead of chasing each right row through memory.
class KeyGroups {
 public:
  KeyGroups(const Rows& right, std::size_t need, const std::vector<std::size_t>& key,
            const std::vector<std::size_t>& extras)
      : table_(right.size()) {
    // At most one group per row and one key per group: reserved, never
    // copied by growth, and only the part written is ever touched.
    groups_.reserve(right.size());
    keys_.reserve(right.ByteSize());
    std::vector<std::uint32_t> groupOf(right.size(), kNone);
    std::vector<std::vector<std::string_view>> batch(kBatch);
    std::uint64_t hashes[kBatch];
    // Find every usable row's group, and the size of each group's extras.
    for (std::size_t base = 0; base < right.size(); base += kBatch) {
      const std::size_t count = std::min(kBatch, right.size() - base);
      for (std::size_t i = 0; i < count; ++i) {
        Split(right[base + i], batch[i]);
        if (batch[i].size() >= need) hashes[i] = HashKey(batch[i], key);
      }
      PrefetchBatch(hashes, count, [&](std::size_t i) { return batch[i].size() >= need; });
      for (std::size_t i = 0; i < count; ++i) {
        const std::vector<std::string_view>& values = batch[i];
        if (values.size() < need) continue;
        RowTable::Slot& slot = table_.Probe(hashes[i], [&](std::size_t g) { return SameKey(g, values, key); });
        std::size_t g = slot.row1 - 1;
        if (slot.row1 == 0) {
          g = groups_.size();
          groups_.push_back({0, static_cast<std::uint32_t>(keys_.size()), 0});
          for (std::size_t k : key) PutValue(keys_, values[k]);
          table_.Claim(slot, g, hashes[i]);
        }
        groupOf[base + i] = static_cast<std::uint32_t>(g);
        ++groups_[g].rows;
        for (std::size_t e : extras) groups_[g].start += static_cast<std::uint32_t>(values[e].size() + 1);
      }
    }
    // Turn sizes into ends, then fill each group's part back to front, so
    // that its rows keep right order and its start ends up in place.
    std::uint32_t end = 0;
    for (Group& group : groups_) group.start = end += group.start;
    extras_.resize(end);
    std::vector<std::string_view> values;
    for (std::size_t r = right.size(); r-- > 0;) {
      if (r >= kBatch && groupOf[r - kBatch] != kNone) ::Prefetch(&groups_[groupOf[r - kBatch]]);
      if (groupOf[r] == kNone) continue;
      Group& group = groups_[groupOf[r]];
      Split(right[r], values);
      std::uint32_t size = 0;
      for (std::size_t e : extras) size += static_cast<std::uint32_t>(values[e].size() + 1);
      group.start -= size;
      char* out = extras_.data() + group.start;
      for (std::size_t e : extras) {
        std::memcpy(out, values[e].data(), values[e].size());
        out[values[e].size()] = '\0';
        out += values[e].size() + 1;
      }
    }
  }

  // Fetches, for a batch of key hashes, the table slots, then the groups they
  // lead to, then those groups' keys: each round's cache misses overlap
  // instead of following one another row by row.
  template <class Usable>
  void PrefetchBatch(const std::uint64_t* hashes, std::size_t count, Usable usable) const {
    for (std::size_t i = 0; i < count; ++i)
      if (usable(i)) table_.Prefetch(hashes[i]);
    for (std::size_t i = 0; i < count; ++i)
      if (usable(i) && table_.Home(hashes[i]).row1 != 0) ::Prefetch(&groups_[table_.Home(hashes[i]).row1 - 1]);
    for (std::size_t i = 0; i < count; ++i)
      if (usable(i) && table_.Home(hashes[i]).row1 != 0)
        ::Prefetch(keys_.data() + groups_[table_.Home(hashes[i]).row1 - 1].key);
  }

  // The group whose key equals `values` at `positions`, or kNone.
  std::uint32_t Find(const std::vector<std::string_view>& values, const std::vector<std::size_t>& positions,
                     std::uint64_t h) {
    const RowTable::Slot& slot = table_.Probe(h, [&](std::size_t g) { return SameKey(g, values, positions); });
    return slot.row1 == 0 ? kNone : slot.row1 - 1;
  }

  std::uint32_t Rows(std::uint32_t g) const { return groups_[g].rows; }
  // The extra values of the group's rows, one row after another.
  const char* Extras(std::uint32_t g) const { return extras_.data() + groups_[g].start; }
  std::size_t ExtraBytes(std::uint32_t g) const {
    return (g + 1 < groups_.size() ? groups_[g + 1].start : extras_.size()) - groups_[g].start;
  }
  void PrefetchGroup(std::uint32_t g) const { ::Prefetch(&groups_[g]); }
  void PrefetchExtras(std::uint32_t g) const { ::Prefetch(Extras(g)); }

  static constexpr std::size_t kBatch = 32;

 private:
  struct Group {
    std::uint32_t rows;
    std::uint32_t key;    // offset of its key values in keys_
    std::uint32_t start;  // offset of its rows' extra values in extras_
  };

  static void PutValue(std::string& out, std::string_view value) {
    out.append(value);
    out.push_back('\0');
  }

  bool SameKey(std::size_t g, const std::vector<std::string_view>& values,
               const std::vector<std::size_t>& positions) const {
    const char* p = keys_.data() + groups_[g].key;
    for (std::size_t position : positions) {
      const std::string_view value(p);
      if (value != values[position]) return false;
      p += value.size() + 1;
    }
    return true;
  }

  std::vector<Group> groups_;
  RowTable table_;
  std::string keys_;
  std::string extras_;
};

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
  CheckRowCount(rows.size());
  CheckRowCount(other.rows.size());
  // A matching pair reads every position of the right row and the key
  // positions of the left row; a row too short for that never matches.
  KeyGroups groups(other.rows, other.columns.size(), rightKey, extras);
  const std::size_t leftNeed = leftKey.empty() ? 0 : *std::max_element(leftKey.begin(), leftKey.end()) + 1;

  // Find each left row's group, and so the exact size of the result: growing
  // it by doubling would copy it and touch twice the memory. Rows go in
  // batches whose table lookups are fetched from memory together.
  constexpr std::size_t kBatch = KeyGroups::kBatch;
  std::vector<std::vector<std::string_view>> batch(kBatch);
  std::uint64_t hashes[kBatch];
  std::vector<std::uint32_t> match(rows.size(), kNone);
  std::size_t resultRows = 0, resultBytes = 0;
  for (std::size_t base = 0; base < rows.size(); base += kBatch) {
    const std::size_t count = std::min(kBatch, rows.size() - base);
    for (std::size_t i = 0; i < count; ++i) {
      Split(rows[base + i], batch[i]);
      if (batch[i].size() >= leftNeed) hashes[i] = HashKey(batch[i], leftKey);
    }
    groups.PrefetchBatch(hashes, count, [&](std::size_t i) { return batch[i].size() >= leftNeed; });
    for (std::size_t i = 0; i < count; ++i) {
      if (batch[i].size() < leftNeed) continue;
      const std::uint32_t g = groups.Find(batch[i], leftKey, hashes[i]);
      if (g == kNone) continue;
      match[base + i] = g;
      resultRows += groups.Rows(g);
      resultBytes += groups.Rows(g) * rows[base + i].bytes().size() + groups.ExtraBytes(g);
    }
  }
  CheckRowCount(resultRows);
  result.rows.reserve(resultRows, resultBytes);

  // Repeats are dropped with a hash set over the result rows tested: equal
  // rows have equal bytes. The rows wait in a short queue, so that the set's
  // slots for all of them are fetched together before they are tested in order.
  RowTable seen(resultRows);
  struct Pending {
    std::string_view left, extra;  // the row's values: the left row's, then its group row's extra ones
    std::uint64_t hash;
    bool dedup;
  };
  std::vector<Pending> pending;
  auto settle = [&] {
    for (const Pending& row : pending)
      if (row.dedup) seen.Prefetch(row.hash);
    for (const Pending& row : pending) {
      if (row.dedup) {
        RowTable::Slot& slot = seen.Probe(row.hash, [&](std::size_t stored) {
          const std::string_view bytes = result.rows[stored].bytes();
          return bytes.size() == row.left.size() + row.extra.size() && bytes.starts_with(row.left) &&
                 bytes.ends_with(row.extra);
        });
        if (slot.row1 != 0) continue;
        seen.Claim(slot, result.rows.size(), row.hash);
      }
      result.rows.AddRow();
      result.rows.AddValues(RowView(row.left.data(), row.left.size()));
      result.rows.AddValues(RowView(row.extra.data(), row.extra.size()));
    }
    pending.clear();
  };
  for (std::size_t l = 0; l < rows.size(); ++l) {
    if (l + 2 * kBatch < rows.size() && match[l + 2 * kBatch] != kNone) groups.PrefetchGroup(match[l + 2 * kBatch]);
    if (l + kBatch < rows.size() && match[l + kBatch] != kNone) groups.PrefetchExtras(match[l + kBatch]);
    if (match[l] == kNone) continue;
    const std::string_view left = rows[l].bytes();
    // Only rows holding one value per result column are tested for repeats.
    const bool dedup = rows[l].size() == columns.size();
    const std::uint64_t leftHash = dedup ? HashValue(left, 0) : 0;
    const char* p = groups.Extras(match[l]);
    for (std::uint32_t k = groups.Rows(match[l]); k-- > 0;) {
      const char* rowEnd = SkipValues(p, extras.size());
      const std::string_view extra(p, static_cast<std::size_t>(rowEnd - p));
      pending.push_back({left, extra, dedup ? Mix(HashValue(extra, leftHash)) : 0, dedup});
      p = rowEnd;
    }
    if (pending.size() >= 2 * kBatch) settle();
  }
  settle();
  return result;
}
