#include "read/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>

#include "base/memory.h"
#include "base/parallel.h"
#include "read/chars.h"

namespace {
constexpr std::size_t kReadBlock = 1 << 18;
}

// The buffer is no larger than the input when the stream tells its size, and
// always holds a whole line of the longest length and its line end.
LineReader::LineReader(std::istream& in) : in_(in) {
  const std::streamsize size = in.rdbuf() ? in.rdbuf()->in_avail() : 0;
  capacity_ =
      size > 0 ? std::clamp<std::size_t>(static_cast<std::size_t>(size) + 1, kMaxLine + 2, kReadBlock) : kReadBlock;
  buf_.reset(new char[capacity_]);
  if (capacity_ >= kBackNow) BackNow(buf_.get(), capacity_);  // the first reads fill it
}

// Moves the unread tail to the front and tops the buffer up from the stream.
// Returns false when nothing more could be read.
bool LineReader::Fill() {
  if (streamDone_) return false;
  std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
  errno = 0;
  in_.read(buf_.get() + end_, static_cast<std::streamsize>(capacity_ - end_));
  const auto got = static_cast<std::size_t>(in_.gcount());
  if (in_.bad()) {
    failure_ = Failure::kReadFailed;
    failureErrno_ = errno;
    streamDone_ = true;
    return false;
  }
  if (!in_) streamDone_ = true;
  end_ += got;
  read_ += got;
  if (bytesRead_) bytesRead_->Add(got);
  FindZero(0);
  return got > 0;
}

void LineReader::FindZero(std::size_t from) {
  const void* zero = std::memchr(buf_.get() + from, '\0', end_ - from);
  zero_ = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - buf_.get()) : end_;
}

bool LineReader::Next(std::string_view& line) {
  if (atEnd_ || failure_ != Failure::kNone) return false;
  const char* start;
  std::size_t length;
  bool newline;
  // Lines are found with memchr in a large buffer: reading a million-row file
  // a character at a time through the stream would dominate the run.
  for (;;) {
    start = buf_.get() + pos_;
    if (const void* found = std::memchr(start, '\n', end_ - pos_)) {
      length = static_cast<const char*>(found) - start;
      pos_ += length + 1;
      newline = true;
      break;
    }
    if (end_ - pos_ > kMaxLine + 1) {  // no newline within reach: too long even with a "\r"
      ++line_;
      failure_ = Failure::kLineTooLong;
      return false;
    }
    if (!Fill()) {
      if (failure_ != Failure::kNone) return false;
      atEnd_ = true;
      if (pos_ == end_) return false;
      start = buf_.get() + pos_;
      length = end_ - pos_;
      pos_ = end_;
      newline = false;
      break;
    }
  }
  ++line_;
  if (newline && length > 0 && start[length - 1] == '\r') --length;
  if (length > kMaxLine) {
    failure_ = Failure::kLineTooLong;
    return false;
  }
  // zero_ marks the next zero byte of the buffer: only a line that reaches
  // it needs cutting, so most lines are never searched for one.
  line = {start, length};
  if (zero_ < pos_) {
    line = CutAtZero(line);
    FindZero(pos_);
  }
  return true;
}

bool LineReader::NextPlain(std::size_t most, std::string_view& lines, std::size_t& count) {
  if (atEnd_ || failure_ != Failure::kNone) return false;
  char* const start = buf_.get() + pos_;
  const char* const limit = buf_.get() + zero_;  // the first zero byte ahead, or the buffer's end
  const char* p = start;
  char* out = start;  // where the next line goes: behind p once a carriage return is dropped
  count = 0;
  while (p < limit && static_cast<std::size_t>(out - start) < most) {
    if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') break;
    const auto reach = std::min<std::size_t>(static_cast<std::size_t>(limit - p), kMaxLine + 2);
    const auto* newline = static_cast<const char*>(std::memchr(p, '\n', reach));
    if (newline == nullptr) break;
    const char* end = newline[-1] == '\r' ? newline - 1 : newline;
    if (static_cast<std::size_t>(end - p) > kMaxLine) break;
    if (out != p) std::memmove(out, p, static_cast<std::size_t>(end - p));
    out += end - p;
    *out++ = '\n';
    p = newline + 1;
    ++count;
  }
  if (count == 0) return false;
  lines = std::string_view(start, static_cast<std::size_t>(out - start));
  pos_ += static_cast<std::size_t>(p - start);
  line_ += count;
  return true;
}

std::size_t LineReader::Remaining() const {
  if (size_ > read_) return end_ - pos_ + static_cast<std::size_t>(size_ - read_);
  const std::streamsize unread = in_.rdbuf() ? in_.rdbuf()->in_avail() : 0;
  return end_ - pos_ + static_cast<std::size_t>(std::max<std::streamsize>(unread, 0));
}
