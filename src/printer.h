// Rendering relations as report text.
#ifndef RELJOIN_PRINTER_H
#define RELJOIN_PRINTER_H

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "relacio.h"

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

void PrintRelation(OutBuffer& o, std::string_view name, const Relacio& relation);

#endif  // RELJOIN_PRINTER_H
