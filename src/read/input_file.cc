#include "read/input_file.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

bool InputFile::Open(const std::string& path, int* error) {
  if (path == "-") return OpenStandardInput(&file_, error);
  // Some systems open a folder for reading and fail only at the first read.
  std::error_code ec;
  if (std::filesystem::is_directory(NativePath(path), ec)) {
    *error = EISDIR;
    return false;
  }
  return OpenForReading(path, &file_, error);
}

void InputFile::Close() {
  int ignored;  // nothing was written: nothing can be lost at close
  if (file_.IsOpen()) file_.Close(&ignored);
  buffer_.reset();
  setg(nullptr, nullptr, nullptr);
}

std::size_t InputFile::Read(char* bytes, std::size_t n) {
  std::size_t got = 0;
  int error = 0;
  if (!file_.Read(bytes, n, &got, &error)) {
    error_ = errno = error;  // where the reader looks for the reason
    throw std::system_error(error, std::generic_category());
  }
  return got;
}

InputFile::int_type InputFile::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBuffer);
  const std::size_t got = Read(buffer_.get(), kBuffer);
  setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
  return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

std::streamsize InputFile::xsgetn(char* bytes, std::streamsize n) {
  // What is buffered first, then straight into the caller's memory: a large
  // read costs one copy, as reading the file directly does.
  std::streamsize done = std::min<std::streamsize>(n, egptr() - gptr());
  if (done > 0) {
    std::memcpy(bytes, gptr(), static_cast<std::size_t>(done));
    gbump(static_cast<int>(done));
  }
  while (done < n) {
    const std::size_t got = Read(bytes + done, static_cast<std::size_t>(n - done));
    if (got == 0) break;
    done += static_cast<std::streamsize>(got);
  }
  return done;
}
