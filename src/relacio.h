// Relations on text tables: the relation and its rows, the natural join, the
// parsers for the input file and its command line, and the report printer.
//
// Texts are byte strings taken from the input as they stand: no trimming beyond
// what the parsers state, no case folding. Two texts are equal only when they
// hold the same bytes. Positions are plain integers; "not found" is -1.
#ifndef RELJOIN_RELACIO_H
#define RELJOIN_RELACIO_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// A row as callers build it: value texts in column order. The length is not
/// enforced; a row may be shorter or longer than its relation's column list.
using Row = std::vector<std::string>;

/// A read-only view of one stored row: its values, each followed by a zero
/// byte (no value holds one: texts end at their first zero byte). Valid until
/// its `Rows` changes.
class RowView {
 public:
  RowView(const char* data, std::size_t length) : data_(data), length_(length) {}

  /// The number of values.
  std::size_t size() const;
  /// Value k, found by walking from the first; loops that read every value
  /// iterate instead.
  std::string_view operator[](std::size_t k) const;
  /// The values, each followed by a zero byte: equal rows have equal bytes.
  std::string_view bytes() const { return {data_, length_}; }

  class iterator {
   public:
    explicit iterator(const char* p) : p_(p) {}
    std::string_view operator*() const { return std::string_view(p_); }
    iterator& operator++() {
      p_ += std::char_traits<char>::length(p_) + 1;
      return *this;
    }
    bool operator==(const iterator&) const = default;

   private:
    const char* p_;
  };
  iterator begin() const { return iterator(data_); }
  iterator end() const { return iterator(data_ + length_); }

 private:
  const char* data_;
  std::size_t length_;
};

/// Bytes in one block from std::malloc, so that std::realloc can resize it:
/// for a large block the C library moves pages rather than bytes, and
/// shrinking never copies. Copies are deep.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer other) noexcept;
  ~ByteBuffer();

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

  /// Grows the block to hold `n` bytes at least.
  void reserve(std::size_t n);
  /// Sets the size; bytes added are unspecified.
  void resize(std::size_t n);
  /// Gives back the room beyond the size.
  void shrink_to_fit();
  /// `bytes` may lie in this buffer's room past its size.
  void append(std::string_view bytes) {
    if (bytes.size() > capacity_ - size_) return AppendGrowing(bytes);
    if (!bytes.empty()) std::memmove(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  void push_back(char c) {
    if (size_ == capacity_) reserve(size_ + 1);
    data_[size_++] = c;
  }

  bool operator==(const ByteBuffer& other) const { return view() == other.view(); }

 private:
  void AppendGrowing(std::string_view bytes);

  char* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

/// The rows of a relation, stored compactly: all values in one buffer, each
/// followed by a zero byte, and the end offset of every row. A million rows
/// cost a few allocations instead of millions of strings. Intentionally
/// copyable: a copy is deep, a move is cheap.
///
/// A value ends at its first zero byte, as every text of the input does. A
/// relation's rows hold at most 4 GiB; beyond that the appends throw
/// std::length_error.
class Rows {
 public:
  std::size_t size() const { return rowEnds_.size() - 1; }
  bool empty() const { return size() == 0; }
  RowView operator[](std::size_t r) const {
    return {bytes_.data() + rowEnds_[r], rowEnds_[r + 1] - rowEnds_[r]};
  }
  /// Bytes held by all rows, one zero byte per value included.
  std::size_t ByteSize() const { return bytes_.size(); }

  void push_back(const Row& row);
  /// Starts an empty row at the end; AddValue and AddValues append to it.
  void AddRow() { rowEnds_.push_back(rowEnds_.back()); }
  void AddValue(std::string_view value);
  /// Appends all values of `row`, which may belong to other Rows.
  void AddValues(RowView row) { Append(row.bytes()); }
  void pop_back();
  /// Makes room for `rows` more rows holding `bytes` more bytes of values
  /// (one zero byte per value included), so that filling them never copies.
  void reserve(std::size_t rows, std::size_t bytes);

  bool operator==(const Rows&) const = default;

 private:
  friend class Relacio;  // its parser appends values it has cut at zero already
  void AddText(std::string_view value);  // REQUIRES: no zero byte in value
  void Append(std::string_view bytes);

  ByteBuffer bytes_;
  std::vector<std::uint32_t> rowEnds_{0};  // row r spans [rowEnds_[r], rowEnds_[r+1])
};

/// One column declaration: a name and a type text. The type is stored, copied
/// and printed; no lookup or join looks at it.
struct COLUMN {
  std::string name;
  std::string type;
};

/// One relation: its column declarations, its name and its rows. A plain
/// value with public data; copies are deep. Nothing enforces the shape of the
/// data: column names may repeat and rows may be of any length.
class Relacio {
 public:
  std::vector<COLUMN> columns;
  std::string name;
  Rows rows;

  /// Position of the first column named `name`, or -1.
  int GetColumnIndex(std::string_view name) const;
  /// Position of the first stored row equal to `row` (same length, same
  /// values), or -1. A probe whose length differs from the column count is
  /// never found. A linear scan.
  std::ptrdiff_t Find(const Row& row) const;
  /// Appends `row` unless Find finds it, so a row of another length than the
  /// column list is always appended.
  void Insert(Row row);

  /// The natural join of this relation (left) and `other` (right), named
  /// "result": the left columns, then the right columns whose names the left
  /// lacks; rows in left order, and within a left row in right order, repeats
  /// of rows holding one value per column removed (first kept). A pair that
  /// would read past the end of either row does not match.
  Relacio Join(const Relacio& other) const;

  /// Writes Join(other) as Print would, without holding the result.
  void PrintJoin(const Relacio& other, std::ostream& out) const;

  /// Parses one relation block (its lines, each followed by a newline) into
  /// this relation: sets the name, appends columns and rows. Never fails:
  /// malformed text is read leniently. The text ends at its first zero byte.
  void Pharse(std::string_view text);
  /// Pharse for a block held in `text`, whose buffer becomes the row store
  /// when the relation has no rows yet: values move to its front, so the
  /// block is not held twice.
  void Pharse(ByteBuffer&& text);

  /// Writes the report form: "NAME(col type, col type" on one line (no
  /// closing parenthesis), then one line per row with values joined by ",".
  void Print(std::ostream& out) const;
  /// Writes a diagnostic form on standard output.
  void PrintTable() const;

 private:
  // Parses `text`; when `inPlace`, `text` is the room of this relation's rows.
  void ParseBlock(std::string_view text, bool inPlace);
};

/// Lines of more than this many bytes (without the newline and a carriage
/// return right before it) are outside the input format.
inline constexpr std::size_t kMaxLine = 254;

/// Reads a stream line by line in large blocks. Not copyable: it owns a buffer
/// and the position in one stream.
class LineReader {
 public:
  enum class Error { kNone, kLineTooLong, kReadFailed };

  explicit LineReader(std::istream& in);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// Reads the next line into `line`, valid until the next call: without its
  /// newline, without a carriage return right before that newline, and cut at
  /// its first zero byte. Returns false when no line was read: at the end of
  /// the input, or after an error (see error()).
  bool Next(std::string_view& line);
  /// True once a read has reached the end of the input: the read of a last
  /// line without newline, or the first read after a last line with one.
  bool AtEnd() const { return atEnd_; }
  Error error() const { return error_; }
  /// errno of a failed read, for kReadFailed.
  int readErrno() const { return readErrno_; }
  /// The bytes left to read, as far as the stream tells (0 when it cannot).
  std::size_t Remaining() const;
  /// Number of the line last read (or being read when an error occurred), from 1.
  std::size_t LineNumber() const { return line_; }

 private:
  bool Fill();
  // Sets zero_ to the first zero byte at or after `from`, or end_.
  void FindZero(std::size_t from);

  std::istream& in_;
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_ = 0;
  std::size_t pos_ = 0, end_ = 0;
  std::size_t zero_ = 0;  // the first zero byte at or after the lines handed out, or end_
  bool streamDone_ = false;
  bool atEnd_ = false;
  Error error_ = Error::kNone;
  int readErrno_ = 0;
  std::size_t line_ = 0;
};

/// Reads the lines up to the first non-blank one into `command`. Returns false
/// when there is none, or the reader failed (see LineReader::error()).
bool ReadCommand(LineReader& input, std::string& command);

/// Reads the relation blocks that follow the command line, in file order. A
/// block is a run of non-blank lines; blank lines (spaces only) separate
/// blocks. Stops at the end of the input or at the reader's first error, which
/// the caller checks with input.error().
std::vector<Relacio> LoadAll(LineReader& input);

/// The relation names in the command line: after the first "(", names
/// separated by blanks or one comma, up to ")" or the end of the text.
std::vector<std::string> ParseCommand(std::string_view text);

/// Folds the relations whose names the command lists, in file order (and for
/// each relation, once per listing), by the natural join. The first match is
/// the result as read, renamed "result"; no match leaves a default relation.
Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names);

/// Writes the report: the command line, an empty line, every relation followed
/// by an empty line, and the join of the listed relations as JoinListed makes
/// it, named "result".
void WriteReport(std::ostream& out, std::string_view command, const std::vector<Relacio>& relations,
                 const std::vector<std::string>& names);

/// True for a space or a tab, and for a newline unless `stopAtNewline`.
bool iswhite(char c, bool stopAtNewline);
/// The first position at or after `pos` whose character is not blank in the
/// sense of iswhite; the end of the text at most.
std::size_t skipwhite(std::string_view text, std::size_t pos, bool stopAtNewline);
/// True when the line holds only spaces (an empty line too). A tab is not blank.
bool iswhiteline(std::string_view line);

#endif  // RELJOIN_RELACIO_H
