// Rendering relations as report text: the header "NAME(col type, col type"
// (no closing parenthesis), then one line per row, values joined by ","; or,
// for a result alone, as CSV (csv.h).
#ifndef RELJOIN_PRINTER_H
#define RELJOIN_PRINTER_H

#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/parallel.h"
#include "relacio.h"
#include "report/csv.h"
#include "row_store.h"

/// Thrown when the output stream fails a write. The run stops at once rather
/// than go on making text that can no longer be written.
class WriteFailed : public std::runtime_error {
 public:
  WriteFailed() : std::runtime_error("write error") {}
};

/// Appends one row's line of text to `out` (a ByteBuffer or a std::string):
/// the row in the row encoding, in two runs (a join's left row and the
/// values it adds), whose value ends become commas and the last its line end,
/// a row without values an empty line; or, with `csv`, its CSV line.
template <class Buffer>
void AppendRowLine(Buffer& out, std::string_view row, std::string_view more, bool csv) {
  if (csv) return AppendCsvLine(out, row, more);
  const std::size_t n = row.size() + more.size();
  if (n == 0) {
    out.push_back('\n');
    return;
  }
  // Every result row passes here: its two runs copied straight into the
  // room the line takes, made text on the way.
  char* line;
  if constexpr (std::is_same_v<Buffer, ByteBuffer>) {
    line = out.Extend(n);
  } else {
    out.resize(out.size() + n);
    line = out.data() + out.size() - n;
  }
  CopyAsText(line, row.data(), row.size(), ',');
  CopyAsText(line + row.size(), more.data(), more.size(), ',');
  line[LastValueEnd(n)] = '\n';
}

/// Report text gathered in one large buffer and written in few calls: a
/// stream call per value would cost more than copying the value. Writes
/// throw WriteFailed as soon as the stream fails. Not copyable: it holds
/// text not yet written.
class OutBuffer {
 public:
  /// `written`, when not null, counts the bytes written, for a progress line.
  /// With `csv`, headers and rows are written as CSV lines (csv.h).
  explicit OutBuffer(std::ostream& out, Counter* written = nullptr, bool csv = false)
      : out_(out), written_(written), csv_(csv) {
    buf_.BackAhead();
    buf_.reserve(kChunk + kLongestPiece);  // a chunk and the piece that passes it, without doubling
  }
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;

  void Put(char c) { buf_.push_back(c); }
  void Put(std::string_view text) {
    buf_.append(text);
    if (buf_.size() >= kChunk) Drain();
  }
  /// Text of any length: one longer than kLongestPiece is written as it
  /// stands, after what is gathered, rather than copied.
  void PutText(std::string_view text);
  /// One row in the row encoding, which may come in two parts (a join's left
  /// row and the values it adds): the zero bytes become the commas between
  /// values and the line end.
  void PutRow(std::string_view bytes, std::string_view more = {});
  void PutHeader(std::string_view name, const std::vector<COLUMN>& columns);
  /// Writes what is gathered. Text still gathered when the buffer is
  /// destroyed without Finish is dropped: the run failed.
  void Finish() { Drain(); }
  /// Whether headers and rows are written as CSV.
  bool csv() const { return csv_; }

  /// The most bytes one call should add: a larger piece makes the buffer grow.
  static constexpr std::size_t kLongestPiece = std::size_t{16} << 10;

  /// Rows lying back to back in the row encoding, none empty: the ends of
  /// their values become commas, and lineEnds(mark) calls mark(offset) for
  /// each row's last value end (LastValueEnd), which becomes its line end.
  template <class LineEnds>
  void PutRows(std::string_view bytes, LineEnds lineEnds) {
    if (csv_) {
      std::size_t from = 0;
      lineEnds([&](std::size_t offset) {
        AppendCsvLine(buf_, bytes.substr(from, offset + 1 - from));
        from = offset + 1;
      });
      if (buf_.size() >= kChunk) Drain();
      return;
    }
    const std::size_t at = buf_.size();
    buf_.append(bytes);
    EndsToSeparators(buf_.data() + at, buf_.data() + buf_.size(), ',');
    char* out = buf_.data() + at;
    lineEnds([out](std::size_t offset) { out[offset] = '\n'; });
    if (buf_.size() >= kChunk) Drain();
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{128} << 10;

  void Drain();
  void Write(std::string_view bytes);

  std::ostream& out_;
  Counter* written_;
  bool csv_;
  ByteBuffer buf_;
};

/// Writes `relation` under `name` (its own name, or the result's).
void PrintRelation(OutBuffer& out, std::string_view name, const Relacio& relation);

/// Writes the lines of rows `from` on: a relation read a piece at a time is
/// written so, after its header (OutBuffer::PutHeader).
void PrintRows(OutBuffer& out, const Rows& rows, std::size_t from = 0);

#endif  // RELJOIN_PRINTER_H
