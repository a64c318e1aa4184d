// Reading a CSV file (RFC 4180) a record at a time: fields separated by
// commas, records by a line end (LF or CR LF); a field in double quotes may
// hold commas, line ends and double quotes, each written twice. A byte order
// mark before the first record is dropped, and so are empty lines.
#ifndef RELJOIN_IMPORT_CSV_READER_H
#define RELJOIN_IMPORT_CSV_READER_H

#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <vector>

/// Not copyable: it owns a buffer and a position in one stream.
class CsvReader {
 public:
  explicit CsvReader(std::istream& in);
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  /// Reads the next record into `fields`. False at the end of the input, or
  /// when the stream fails (see failed()). A record the format does not
  /// allow (a quote never closed, text between a closing quote and the next
  /// comma) is read as far as it goes, and problem() says what was wrong
  /// with it until the next call.
  bool Next(std::vector<std::string>& fields);
  /// The line of the input where the record last read begins, from 1.
  std::size_t line() const { return recordLine_; }
  /// What was wrong with the record last read, or empty.
  const std::string& problem() const { return problem_; }
  /// Whether reading the stream failed (not the end of the input).
  bool failed() const { return failed_; }

 private:
  // The next byte, or -1 at the end of the input.
  int Get();
  int Peek();

  std::istream& in_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  bool started_ = false;  // the byte order mark is looked for once
  bool failed_ = false;
  std::size_t line_ = 1, recordLine_ = 0;
  std::string problem_;
};

#endif  // RELJOIN_IMPORT_CSV_READER_H
