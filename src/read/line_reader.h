// Reading a stream as lines: line ends (LF or CRLF), zero bytes, the longest
// line the input format allows, line numbers.
#ifndef RELJOIN_LINE_READER_H
#define RELJOIN_LINE_READER_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string_view>

class Counter;

/// Lines of more than this many bytes (without the newline and a carriage
/// return right before it) are outside the input format.
inline constexpr std::size_t kMaxLine = 254;

/// Reads a stream line by line in large blocks. Not copyable: it owns a buffer
/// and the position in one stream.
class LineReader {
 public:
  enum class Failure { kNone, kLineTooLong, kReadFailed };

  explicit LineReader(std::istream& in);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// Reads the next line into `line`, valid until the next call: without its
  /// newline, without a carriage return right before that newline, and cut at
  /// its first zero byte. Returns false when no line was read: at the end of
  /// the input, or after an error (see failure()).
  bool Next(std::string_view& line);
  /// Reads, as one text, the lines ahead that Next would give whole and that
  /// cannot be white lines, as many as the buffer holds, up to the line that
  /// reaches `most` bytes: `lines` gets them back to back as Next gives them,
  /// each followed by a newline (a CR LF line end becomes LF), valid until
  /// the next call, and `count` how many they are. Such a line holds no zero
  /// byte, is no longer than kMaxLine, and starts with neither a space, a
  /// tab nor a carriage return. Returns false, reading nothing, when the next
  /// line is not one of them or not in the buffer whole: Next reads it.
  /// Spares a call per line on inputs of many short lines.
  bool NextPlain(std::size_t most, std::string_view& lines, std::size_t& count);
  /// True once a read has reached the end of the input: the read of a last
  /// line without newline, or the first read after a last line with one.
  bool AtEnd() const { return atEnd_; }
  Failure failure() const { return failure_; }
  /// errno of a failed read, for kReadFailed.
  int failureErrno() const { return failureErrno_; }
  /// The bytes left to read: counted from the size given to SetSize, or else
  /// as far as the stream tells (0 when it cannot).
  std::size_t Remaining() const;
  /// The input's whole size, when known before reading (a regular file). A
  /// stream cannot always tell: Linux tells a file's unread bytes in an int.
  void SetSize(std::uint64_t bytes) { size_ = bytes; }
  /// Number of the line last read (or being read when an error occurred), from 1.
  std::size_t LineNumber() const { return line_; }
  /// Adds the bytes read from the stream to `bytes` from now on, for a
  /// progress line on another thread.
  void CountInto(Counter* bytes) { bytesRead_ = bytes; }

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
  Failure failure_ = Failure::kNone;
  int failureErrno_ = 0;
  std::size_t line_ = 0;
  std::uint64_t size_ = 0;  // the input's size, when known
  std::uint64_t read_ = 0;  // bytes read from the stream
  Counter* bytesRead_ = nullptr;
};

#endif  // RELJOIN_LINE_READER_H
