/*
 * Bytes gather in pending_ and go to the file when the buffer would overflow or on Flush; the
 * readers then fetch them by offset, each keeping its own position. ReadAt does not look at
 * pending_, so writing has to be flushed before reading begins. RowFileReader stays within its
 * RowFile's stretch and rebuilds Rows, while ByteReader walks a whole file from offset zero.
 */
#include "spill/spill_file.h"

#include <algorithm>
#include <cstring>

SpillFile::SpillFile(const std::string& folder, std::size_t buffer) : folder_(folder), buffer_(buffer) {
  int error = 0;
  if (!CreateTemporaryFile(folder, &file_, &error)) throw SpillFailed(folder, error);
  pending_.reserve(buffer);
}

void SpillFile::Append(std::string_view bytes) {
  // What is gathered goes out first, so that a large piece written directly still follows it. With
  // a buffer of 100 and 80 pending, 30 more bytes flush the 80 and wait; 150 flush the 80 and are
  // written at once.
  if (pending_.size() + bytes.size() > buffer_) Flush();
  if (bytes.size() >= buffer_) {
    int error = 0;
    if (!file_.WriteAll(bytes.data(), bytes.size(), &error)) throw SpillFailed(folder_, error);
    written_ += bytes.size();
    return;
  }
  pending_.append(bytes);
}

void SpillFile::Flush() {
  if (pending_.empty()) return;
  int error = 0;
  if (!file_.WriteAll(pending_.data(), pending_.size(), &error)) throw SpillFailed(folder_, error);
  written_ += pending_.size();
  pending_.clear();
}

std::size_t SpillFile::ReadAt(std::uint64_t offset, char* bytes, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    std::size_t got = 0;
    int error = 0;
    if (!file_.ReadAt(offset + done, bytes + done, n - done, &got, &error)) throw SpillFailed(folder_, error);
    if (got == 0) break;
    done += got;
  }
  return done;
}

RowFile::RowFile(const std::string& folder, std::size_t buffer)
    : own_(std::make_unique<SpillFile>(folder, buffer)), file_(own_.get()), begin_(0), end_(0) {}

RowFile::RowFile(SpillFile& shared) : file_(&shared), begin_(shared.size()), end_(begin_) {}

RowFileReader::RowFileReader(RowFile& rows, std::size_t buffer)
    : rows_(rows),
      offset_(rows.begin()),
      buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(buffer, rows.end() - rows.begin() + 1))) {}

void RowFileReader::ReadAll(Rows& rows) {
  // Room for them all: growing by doubling would hold up to three times the
  // rows while they are copied.
  rows.reserve(static_cast<std::size_t>(rows_.rows()), static_cast<std::size_t>(rows_.bytes() + rows_.rows()));
  // The bound is too large to reach, so ReadSome stops at the end of the rows: true if it took
  // some, then false on the next call.
  while (ReadSome(rows, ~std::size_t{0} / 2)) {
  }
}

bool RowFileReader::Have(std::size_t n) {
  if (end_ - pos_ >= n) return true;
  // Keep what is left of the buffer at its front, then fill the rest; grow
  // it for a row longer than it.
  std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
  if (buffer_.size() < n) buffer_.resize(n);
  while (end_ < n) {
    // The stretch's end limits the read, since another RowFile's rows may follow in a shared file.
    const std::uint64_t left = rows_.end() - offset_;
    const std::size_t got =
        left == 0 ? 0
                  : rows_.file().ReadAt(offset_, buffer_.data() + end_,
                                        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, left)));
    if (got == 0) return false;
    offset_ += got;
    end_ += got;
  }
  return true;
}

bool RowFileReader::ReadSome(Rows& rows, std::size_t bytes) {
  std::size_t taken = 0;
  while (taken < bytes) {
    // A length takes at most ten bytes; fewer at the end of the file.
    if (!Have(1)) return taken > 0;
    std::uint64_t length = 0;
    // Low groups come first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
    for (int shift = 0;; shift += 7) {
      if (!Have(1)) return taken > 0;
      const auto byte = static_cast<unsigned char>(buffer_[pos_++]);
      length |= std::uint64_t{byte & 0x7Fu} << shift;
      if (byte < 0x80) break;
    }
    const auto n = static_cast<std::size_t>(length);
    // Have may move or reallocate the buffer, so the row's address is taken only afterwards.
    if (!Have(n)) return taken > 0;
    rows.AddRow();
    rows.AddValues(RowView(buffer_.data() + pos_, n));
    pos_ += n;
    // The extra one lets empty rows count towards the bound too.
    taken += n + 1;
  }
  return true;
}

// Overwrites the whole buffer, so it is called only when pos_ has reached end_.
bool ByteReader::Refill() {
  end_ = file_.ReadAt(offset_, buffer_.data(), buffer_.size());
  offset_ += end_;
  pos_ = 0;
  return end_ > 0;
}

bool ByteReader::NextVarint(std::uint64_t* n) {
  *n = 0;
  for (int shift = 0;; shift += 7) {
    unsigned char byte;
    if (!Next(&byte)) return false;
    *n |= std::uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return true;
  }
}

void ByteReader::NextBytes(std::size_t n, std::string& out) {
  while (n > 0) {
    if (pos_ == end_ && !Refill()) return;
    // Takes what the buffer still holds, then refills, so n may exceed the buffer's size.
    const std::size_t take = std::min(n, end_ - pos_);
    out.append(buffer_.data() + pos_, take);
    pos_ += take;
    n -= take;
  }
}
