// Temporary files for what does not fit in memory: rows written once, in
// order, then read back in order. They lie in the folder the run was given
// (-T), have no name anyone can open, and vanish however the process ends,
// a kill included (CreateTemporaryFile, platform.h).
#ifndef RELJOIN_SPILL_FILE_H
#define RELJOIN_SPILL_FILE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "port/platform.h"
#include "row_store.h"

/// Thrown when a spill file cannot be made, written or read: the run ends
/// with the system's reason, naming the folder.
class SpillFailed : public std::runtime_error {
 public:
  SpillFailed(std::string folder, int error)
      : std::runtime_error(ErrorText(error)), folder_(std::move(folder)), error_(error) {}
  const std::string& folder() const { return folder_; }
  int error() const { return error_; }

 private:
  std::string folder_;
  int error_;
};

/// Appends a number in 7-bit groups, low first: most lengths take a byte.
inline void PutVarint(std::string& out, std::uint64_t n) {
  for (; n >= 0x80; n >>= 7) out += static_cast<char>(n | 0x80);
  out += static_cast<char>(n);
}

/// A temporary file written through a buffer, then read back. Not copyable:
/// it owns the file.
class SpillFile {
 public:
  /// Makes the file in `folder`; `buffer` bytes are gathered before each
  /// write. Throws SpillFailed.
  SpillFile(const std::string& folder, std::size_t buffer);
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  /// Appends `bytes`. Throws SpillFailed.
  void Append(std::string_view bytes);
  /// Writes what is gathered: done before reading. Throws SpillFailed.
  void Flush();
  /// Bytes appended so far.
  std::uint64_t size() const { return written_ + pending_.size(); }
  /// Reads up to `n` bytes from `offset`; fewer only at the end. Throws
  /// SpillFailed.
  std::size_t ReadAt(std::uint64_t offset, char* bytes, std::size_t n);

 private:
  std::string folder_;
  SystemFile file_;
  std::string pending_;
  std::size_t buffer_;
  std::uint64_t written_ = 0;
};

/// Rows in a spill file, each as its length and its bytes in the row
/// encoding: in a file of their own, or in a stretch of a file that several
/// RowFiles share, one written after another (so that a run keeps few files
/// open, however many relations it spills). Not copyable.
class RowFile {
 public:
  /// In a file of its own in `folder`, written through `buffer` bytes.
  RowFile(const std::string& folder, std::size_t buffer);
  /// At the end of `shared`, which must outlive it. REQUIRES: whatever was
  /// written to `shared` before is flushed, and nothing else is written to
  /// it until this is.
  explicit RowFile(SpillFile& shared);
  RowFile(const RowFile&) = delete;
  RowFile& operator=(const RowFile&) = delete;

  void Add(std::string_view row) { Add(row, {}); }
  /// A row made of two runs of values (a join's left row and the values it
  /// adds), as one.
  void Add(std::string_view left, std::string_view extras) {
    PutVarint(frame_, left.size() + extras.size());
    frame_.append(left);
    frame_.append(extras);
    if (frame_.size() >= kFrame) Spill();
    ++rows_;
    bytes_ += left.size() + extras.size();
  }
  /// Writes what is gathered: done before reading.
  void Flush() {
    Spill();
    file_->Flush();
    end_ = file_->size();
  }
  std::uint64_t rows() const { return rows_; }
  /// Bytes of the rows, in the row encoding.
  std::uint64_t bytes() const { return bytes_; }
  SpillFile& file() { return *file_; }
  /// Where the rows lie in file(), once flushed.
  std::uint64_t begin() const { return begin_; }
  std::uint64_t end() const { return end_; }

 private:
  static constexpr std::size_t kFrame = 4096;
  void Spill() {
    file_->Append(frame_);
    frame_.clear();
  }

  std::unique_ptr<SpillFile> own_;
  SpillFile* file_;
  std::uint64_t begin_, end_;
  std::string frame_;
  std::uint64_t rows_ = 0, bytes_ = 0;
};

/// Reads the rows of a RowFile back in order, a piece at a time into Rows.
/// Several readers may read one file at once, on several threads: it is
/// written whole and flushed first. Not copyable.
class RowFileReader {
 public:
  /// `buffer` bytes are read at a time, no more than the rows hold.
  /// REQUIRES: `rows` is flushed.
  RowFileReader(RowFile& rows, std::size_t buffer);
  RowFileReader(const RowFileReader&) = delete;
  RowFileReader& operator=(const RowFileReader&) = delete;

  /// Appends the next rows to `rows`, up to about `bytes` bytes of them (one
  /// at least); false at the end of the file. Throws SpillFailed.
  bool ReadSome(Rows& rows, std::size_t bytes);
  /// Appends every row left, given room for them all at once.
  void ReadAll(Rows& rows);

 private:
  // Makes sure `n` bytes from pos_ are in the buffer; false at the end.
  bool Have(std::size_t n);

  RowFile& rows_;
  std::uint64_t offset_;  // of the buffer's end in the file
  std::vector<char> buffer_;
  std::size_t pos_ = 0, end_ = 0;
};

/// Reads a spill file of bytes back in order: a sequence, or frames that
/// RowFile did not write. REQUIRES: the file is flushed.
class ByteReader {
 public:
  /// `buffer` bytes are read at a time, no more than the file holds.
  ByteReader(SpillFile& file, std::size_t buffer)
      : file_(file), buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(buffer, file.size() + 1))) {}
  /// The next byte; false at the end. Throws SpillFailed.
  bool Next(unsigned char* byte) {
    if (pos_ == end_ && !Refill()) return false;
    *byte = static_cast<unsigned char>(buffer_[pos_++]);
    return true;
  }
  /// The next number written by PutVarint; false at the end.
  bool NextVarint(std::uint64_t* n);
  /// The next `n` bytes, into `out` (appended).
  void NextBytes(std::size_t n, std::string& out);
  /// The next `n` bytes: a view into the buffer where they lie in it whole,
  /// else a copy in `scratch`.
  std::string_view NextView(std::size_t n, std::string& scratch) {
    if (end_ - pos_ >= n) {
      const std::string_view view(buffer_.data() + pos_, n);
      pos_ += n;
      return view;
    }
    scratch.clear();
    NextBytes(n, scratch);
    return scratch;
  }

 private:
  bool Refill();

  SpillFile& file_;
  std::vector<char> buffer_;
  std::uint64_t offset_ = 0;
  std::size_t pos_ = 0, end_ = 0;
};

#endif  // RELJOIN_SPILL_FILE_H
