#include "base/memory.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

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
    // The bytes outgrew a small room: the room guessed, as only the part
    // written is ever touched.
    const std::size_t guess = std::exchange(guess_, 0);
    if (guess > n && Regrow(guess)) return;
  }
  if (!Regrow(n)) throw std::bad_alloc();
}

bool ByteBuffer::Regrow(std::size_t n) {
  void* grown = std::realloc(data_, n);
  if (grown == nullptr) return false;
  data_ = static_cast<char*>(grown);
  capacity_ = n;
  ready_ = std::min(ready_, size_);  // the bytes kept are backed; the rest may not be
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
  void* shrunk = std::realloc(data_, size_);
  if (shrunk == nullptr) return;
  data_ = static_cast<char*>(shrunk);
  capacity_ = size_;
  guess_ = 0;
  ready_ = std::min(ready_, size_);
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
