/*
 * Splits a byte stream into CSV records through a 64 KiB buffer. Peek refills the buffer once it
 * is used up, Get consumes a byte and counts line ends, and Next builds one record's fields from
 * the two.
 */
#include "import/csv_reader.h"

#include <cstring>

namespace {
constexpr std::size_t kBuffer = std::size_t{1} << 16;
}

CsvReader::CsvReader(std::istream& in) : in_(in), buffer_(new char[kBuffer]) {}

int CsvReader::Peek() {
  if (pos_ == end_) {
    if (failed_ || !in_) return -1;
    in_.read(buffer_.get(), static_cast<std::streamsize>(kBuffer));
    end_ = static_cast<std::size_t>(in_.gcount());
    pos_ = 0;
    // A short last read sets the stream's fail bit too, so only bad() tells a failure from the
    // end.
    if (in_.bad()) failed_ = true;
    if (end_ == 0) return -1;
  }
  return static_cast<unsigned char>(buffer_[pos_]);
}

int CsvReader::Get() {
  const int c = Peek();
  if (c < 0) return c;
  ++pos_;
  if (c == '\n') ++line_;
  return c;
}

bool CsvReader::Next(std::vector<std::string>& fields) {
  fields.clear();
  problem_.clear();
  if (!started_) {
    started_ = true;
    static constexpr unsigned char kMark[] = {0xEF, 0xBB, 0xBF};
    if (Peek() == kMark[0] && end_ - pos_ >= 3 && std::memcmp(buffer_.get() + pos_, kMark, 3) == 0) pos_ += 3;
  }
  // Empty lines hold no record.
  for (;;) {
    const int c = Peek();
    if (c == '\n') {
      Get();
    } else if (c == '\r' && (Get(), Peek() == '\n')) {
      Get();
    } else {
      break;
    }
  }
  if (Peek() < 0) return false;
  // Taken after empty lines are skipped and before a quoted field's line ends move line_ on.
  recordLine_ = line_;
  std::string field;
  for (;;) {
    int c = Peek();
    if (c == '"') {
      Get();
      for (;;) {
        c = Get();
        if (c < 0) {
          problem_ = "a field's double quote is never closed";
          fields.push_back(std::move(field));
          return true;
        }
        // A doubled quote adds one quote to the field; a single one closes it.
        if (c == '"') {
          if (Peek() != '"') break;
          Get();
        }
        field += static_cast<char>(c);
      }
      // Only a comma or a line end may follow the closing quote.
      c = Peek();
      if (c >= 0 && c != ',' && c != '\n' && c != '\r' && problem_.empty())
        problem_ = "text follows a field's closing double quote";
    }
    // Reads a bare field, and also what follows a closing quote: "a"b gives ab.
    for (c = Peek(); c >= 0 && c != ',' && c != '\n' && c != '\r'; c = Peek()) field += static_cast<char>(Get());
    fields.push_back(std::move(field));
    field.clear();
    if (c == ',') {
      Get();
      // Another field follows even at the end of the input, so a record ending in a comma has an
      // empty last field.
      continue;
    }
    if (c == '\r') {
      Get();
      if (Peek() != '\n') {
        // A lone carriage return ends the record as a line end would.
        return true;
      }
    }
    if (Peek() == '\n') Get();
    return true;
  }
}
