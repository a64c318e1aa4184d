// How the tool takes memory: the largest arrays on huge pages, pages backed
// ahead of their writing, and the byte buffer that most units fill.
//
// A fresh page costs a fault: the largest arrays, touched at random, ask for
// huge pages (512 times fewer faults and TLB entries), and buffers filled
// once with much data are backed a step ahead of their writing, in one call.
// The system calls behind this are in platform.h.
//
// A huge page must be found whole, and on a virtual machine whose host has
// taken back the memory its guest freed a while ago, a fresh one costs a
// host fault for each of its small pages: on the development VM 0.7 to 2 ns
// a byte, against 0.4 ns for small pages, whose faults mostly find memory
// freed lately. So byte buffers, written in order, stay on small pages
// backed a step at a time, and only arrays too large for the TLB's reach on
// small pages ask for huge ones.
#ifndef RELJOIN_MEMORY_H
#define RELJOIN_MEMORY_H

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "port/platform.h"

/// The size of a huge page.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
/// Arrays of at least this many bytes ask for huge pages. With huge pages
/// from 2 MiB up, a run of 10^6 rows a side (65 MB at its peak) took 0.14
/// to 0.25 s, as what ran before it had left, against 0.17 s on small pages;
/// at 10^7 rows a side, after a pause, from 8 or 16 MiB up 1.74 to 2.25 s
/// against 1.60 to 1.82 s from this size up.
inline constexpr std::size_t kHugePagesFrom = std::size_t{64} << 20;
/// Arrays from this size up to a huge page are backed at once: filled at
/// once, or reserved with a few pages to spare at most.
inline constexpr std::size_t kBackNow = std::size_t{64} << 10;

/// `bytes` rounded up to whole huge pages. Memory asked for on huge pages is
/// allocated in whole ones, starting on a boundary: a partial huge page at
/// either end would be backed by small pages, each a fault. A size too large
/// to round stays too large to allocate.
inline constexpr std::size_t WholeHugePages(std::size_t bytes) {
  return bytes > ~std::size_t{0} - kHugePage ? ~std::size_t{0} : (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

/// The standard allocator, asking for huge pages for the largest arrays.
template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) {}
  // An array on huge pages starts on a huge page boundary, so that all of
  // it can be huge. A vector fills its array from the front, so at most one
  // huge page of it is ever touched but unused. A smaller array of more than
  // a huge page may be reserved far beyond its use: its pages come as it is
  // written.
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) < kHugePagesFrom) {
      T* p = std::allocator<T>().allocate(n);
      if (n * sizeof(T) >= kBackNow && n * sizeof(T) < kHugePage) BackNow(p, n * sizeof(T));
      return p;
    }
    const std::size_t bytes = WholeHugePages(n * sizeof(T));
    T* p = static_cast<T*>(AllocateAligned(kHugePage, bytes));
    if (p == nullptr) throw std::bad_alloc();
    AdviseHugePages(p, bytes, kHugePage);
    return p;
  }
  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < kHugePagesFrom) return std::allocator<T>().deallocate(p, n);
    FreeAligned(p);
  }
  bool operator==(const LargeAllocator&) const { return true; }
};

/// A vector that may be large.
template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

/// Bytes in one block from the C allocator, on small pages, so that
/// std::realloc can grow or shrink it without copying. Copies are deep.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer other) noexcept;
  ~ByteBuffer();

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

  /// Asks for the room to be backed by memory a step ahead of the bytes
  /// written (BackNow), so that a large buffer filled bit by bit does not pay
  /// a fault per page: for a buffer filled once with much data, which lands in
  /// fresh memory. Not for one made over and over, whose memory is mostly in
  /// use already: backing it again would cost a system call for nothing.
  void BackAhead() { backAhead_ = true; }
  /// Grows the block to hold `n` bytes at least.
  void reserve(std::size_t n);
  /// Room for `n` bytes on a guess, far beyond what the buffer may hold (a
  /// block of the input takes room for the rest of the input): the buffer
  /// grows as usual up to kGuessFirst bytes, then takes the room guessed at
  /// once. Many buffers of a few bytes then cost no more than their bytes,
  /// and a large one is copied a few times, a small room's worth in all. Where the room guessed cannot be had, the
  /// buffer goes on growing as usual.
  void ReserveGuess(std::size_t n);
  static constexpr std::size_t kGuessFirst = std::size_t{256} << 10;
  /// Sets the size; bytes added are unspecified.
  void resize(std::size_t n);
  /// Gives back the room beyond the size.
  void shrink_to_fit();
  /// `bytes` may lie in this buffer's room past its size.
  void append(std::string_view bytes) {
    if (bytes.size() > ready_ - size_) return AppendSlowly(bytes);
    if (!bytes.empty()) std::memmove(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  void push_back(char c) {
    if (size_ == ready_) Ready(size_ + 1);
    data_[size_++] = c;
  }
  /// Grows the size by `n` and returns where those bytes begin, for the
  /// caller to write: they are unspecified until it does.
  char* Extend(std::size_t n) {
    if (n > ready_ - size_) Ready(size_ + n);
    char* at = data_ + size_;
    size_ += n;
    return at;
  }

  bool operator==(const ByteBuffer& other) const { return view() == other.view(); }

 private:
  void AppendSlowly(std::string_view bytes);
  // Moves the bytes to a room of `n` bytes; false, and nothing changed, when
  // the room cannot be had.
  bool Regrow(std::size_t n);
  // Grows the room to `n` bytes if need be, and backs it at least that far.
  void Ready(std::size_t n);

  char* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
  std::size_t ready_ = 0;  // the room backed so far: at most capacity_
  std::size_t guess_ = 0;  // the room guessed, while it exceeds the room taken
  bool backAhead_ = false;
};

#endif  // RELJOIN_MEMORY_H
