// The input file as a stream, read through the system's own calls: a read
// that fails then fails the stream (its bad bit, with errno saying why) on
// every standard library, where one library's file streams would end
// quietly, as if the file ended there, and write a report of part of it.
#ifndef RELJOIN_INPUT_FILE_H
#define RELJOIN_INPUT_FILE_H

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>

#include "port/platform.h"

/// A file, or standard input, read once from start to end. Not copyable: it
/// owns the file.
class InputFile : public std::streambuf {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  /// Opens `path`, or standard input for "-". False, with the reason in
  /// *error, when the system refuses, or `path` names a folder.
  bool Open(const std::string& path, int* error);
  /// Why the last read failed, or 0.
  int error() const { return error_; }
  /// Closes the file, once read.
  void Close();

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* bytes, std::streamsize n) override;

 private:
  // Reads up to `n` bytes; 0 at the end. Throws when the system refuses,
  // which the stream takes for a failure.
  std::size_t Read(char* bytes, std::size_t n);

  static constexpr std::size_t kBuffer = std::size_t{64} << 10;
  SystemFile file_;
  int error_ = 0;
  std::unique_ptr<char[]> buffer_;  // for reads a byte at a time; large reads bypass it
};

#endif  // RELJOIN_INPUT_FILE_H
