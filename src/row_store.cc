#include "row_store.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform.h"

ByteBuffer::ByteBuffer(const ByteBuffer& other) {
  reserve(other.size_);
  if (other.size_ > 0) std::memcpy(data_, other.data_, other.size_);
  size_ = other.size_;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      ready_(std::exchange(other.ready_, 0)),
      guess_(std::exchange(other.guess_, 0)),
      backAhead_(std::exchange(other.backAhead_, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(ready_, other.ready_);
  std::swap(guess_, other.guess_);
  std::swap(backAhead_, other.backAhead_);
  return *this;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

void ByteBuffer::ReserveGuess(std::size_t n) {
  if (n > capacity_) guess_ = n;
}

void ByteBuffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  n = std::max(n, 2 * capacity_);
  if (guess_ > capacity_ && n > kGuessFirst) {
    // The bytes outgrew a small room: the room guessed, on huge pages if it
    // holds one, as the bytes held then pay for the one huge page at most that
    // stays partly empty.
    const std::size_t guess = std::exchange(guess_, 0);
    if (guess > n && Regrow(guess, guess >= kHugePage)) return;
  }
  if (!Regrow(n, n >= kLargeArray)) throw std::bad_alloc();
}

bool ByteBuffer::Regrow(std::size_t n, bool hugePages) {
  if (!hugePages) {
    void* grown = std::realloc(data_, n);
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = n;
    ready_ = std::min(ready_, size_);  // the bytes kept are backed; the rest may not be
    return true;
  }
  // A large block moves by hand, its new pages advised before the bytes reach
  // them. std::realloc cannot move the pages of a block whose huge page
  // advice split its mapping, and would copy every byte to small pages.
  n = WholeHugePages(n);
  char* grown = static_cast<char*>(std::aligned_alloc(kHugePage, n));
  if (grown == nullptr) return false;
  AdviseHugePages(grown, n);
  if (size_ > 0) std::memcpy(grown, data_, size_);
  std::free(data_);
  data_ = grown;
  capacity_ = n;
  ready_ = n;  // a huge page takes one fault: nothing to gain by backing it first
  return true;
}

void ByteBuffer::resize(std::size_t n) {
  if (n > ready_) Ready(n);
  size_ = n;
}

void ByteBuffer::Ready(std::size_t n) {
  if (n > capacity_) reserve(n);
  if (n <= ready_) return;
  // A small buffer may well lie in memory used before.
  if (!backAhead_ || capacity_ < kBackNow) {
    ready_ = capacity_;
    return;
  }
  // Ahead of the bytes by as many as the buffer holds, up to a step: a large
  // room that stays almost empty is not backed for nothing.
  constexpr std::size_t kStep = std::size_t{64} << 10;
  const std::size_t from = ready_;
  ready_ = std::min(capacity_, n + std::min(n, kStep));
  BackNow(data_ + from, ready_ - from);
}

void ByteBuffer::shrink_to_fit() {
  if (size_ == capacity_) return;
  if (size_ == 0) {
    *this = ByteBuffer();
    return;
  }
  if (void* shrunk = std::realloc(data_, size_)) {
    data_ = static_cast<char*>(shrunk);
    capacity_ = size_;
    guess_ = 0;
    ready_ = std::min(ready_, size_);
  }
}

void ByteBuffer::AppendSlowly(std::string_view bytes) {
  if (bytes.size() <= capacity_ - size_) {
    Ready(size_ + bytes.size());  // never moves the block
    return append(bytes);
  }
  // Growing may move the block; copy bytes that lie in it first.
  const std::string copy(bytes);
  Ready(size_ + copy.size());
  append(copy);
}

std::size_t RowView::CountValues() const { return static_cast<std::size_t>(std::count(data_, data_ + length_, '\0')); }

namespace {

// The zero byte that ends the value at `p`, or `end` when none lies before
// it. Reads eight bytes at a time while they lie before `end`, so that long
// values cost a step per word and short ones no more than a byte loop.
const char* EndOfValue(const char* p, const char* end) {
  constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7F;
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // The top bit of each zero byte, and of no other.
    const std::uint64_t zeros = ~(((word & kLows) + kLows) | word | kLows);
    if (zeros != 0)
      return p + (std::endian::native == std::endian::little ? std::countr_zero(zeros) : std::countl_zero(zeros)) / 8;
  }
  while (p != end && *p != '\0') ++p;
  return p;
}

}  // namespace

void RowView::SplitValues(std::size_t limit, std::vector<std::string_view>& values) const {
  values.clear();
  if (limit == 0) return;
  for (const char *p = data_, *end = data_ + length_; p != end;) {
    const char* zero = EndOfValue(p, end);
    if (zero == end) return;
    values.emplace_back(p, static_cast<std::size_t>(zero - p));
    if (values.size() == limit) return;
    p = zero + 1;
  }
}

namespace {

// Every offset into the rows is 32 bits wide.
void CheckGrowth(std::size_t size, std::size_t more) {
  if (more > kMaxOffset - size) throw std::length_error("a relation holds more than 4 GiB of values");
}

}  // namespace

void Rows::Append(std::string_view bytes) {
  CheckGrowth(bytes_.size(), bytes.size());
  bytes_.append(bytes);
  rowEnds_.back() = static_cast<std::uint32_t>(bytes_.size());
}

void Rows::AddValueWithoutZero(std::string_view value) {
  CheckGrowth(bytes_.size(), value.size() + 1);
  bytes_.append(value);
  bytes_.push_back('\0');
  rowEnds_.back() = static_cast<std::uint32_t>(bytes_.size());
}

void Rows::push_back(const Row& row) {
  AddRow();
  for (const std::string& value : row) AddValue(value);
}

void Rows::pop_back() {
  rowEnds_.pop_back();
  bytes_.resize(rowEnds_.back());
}

void Rows::reserve(std::size_t rows, std::size_t bytes) {
  rowEnds_.reserve(rowEnds_.size() + rows);
  bytes_.reserve(bytes_.size() + bytes);
}

std::string_view Rows::StartInPlace(ByteBuffer&& text) {
  bytes_ = std::move(text);
  const std::string_view view = bytes_.view();
  bytes_.resize(0);  // the room keeps the text
  return view;
}
