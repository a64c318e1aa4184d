// What the tool asks of the operating system, in one place, each with a
// fallback for systems that lack it: a secret random key, huge pages for
// large arrays, memory backed in one call before it is written, freed memory
// given back, the processor a new thread starts on, and a report file that
// replaces the old one only once it is whole.
#ifndef RELJOIN_PLATFORM_H
#define RELJOIN_PLATFORM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

/// 128 random bits from the system's random source, for keying hashes.
std::pair<std::uint64_t, std::uint64_t> RandomKey();

/// Whether standard error is a terminal, where a progress line may be drawn.
bool StandardErrorIsTerminal();

/// The size of a huge page.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
/// Buffers (which grow, and so do not start on a huge page boundary) of at
/// least this many bytes ask for huge pages: in a smaller one, a huge page
/// only partly used would cost more memory than the faults it saves are
/// worth. Arrays filled at once ask from kHugePage up (LargeAllocator).
inline constexpr std::size_t kLargeArray = 4 * kHugePage;

/// `bytes` rounded up to whole huge pages. Memory asked for on huge pages is
/// allocated in whole ones, starting on a boundary: a partial huge page at
/// either end would be backed by small pages, each a fault, and on some
/// virtual machines a fault costs as much as zeroing a huge page. A size
/// too large to round stays too large to allocate.
inline constexpr std::size_t WholeHugePages(std::size_t bytes) {
  return bytes > ~std::size_t{0} - kHugePage ? ~std::size_t{0} : (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

/// Asks the system to back the whole huge pages within [p, p + bytes) with
/// huge pages when they are first touched. A fresh page costs a fault, and
/// large arrays are touched at random: huge pages take 512 times fewer faults
/// and TLB entries. Where the system cannot, nothing changes.
void AdviseHugePages(void* p, std::size_t bytes);

/// Asks the system to back the whole pages within [p, p + bytes) at once,
/// for memory about to be written: one call instead of a fault per page,
/// which costs several microseconds on some virtual machines. Only for memory
/// sure to be written, as every page backed counts as used. Where the system
/// cannot, the pages are backed as they are touched.
void BackNow(void* p, std::size_t bytes);

/// Arrays from this size up, too small for huge pages, are backed at once.
inline constexpr std::size_t kBackNow = std::size_t{64} << 10;

/// The standard allocator, asking for huge pages for large arrays.
template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) {}
  // An array of one huge page or more starts on a huge page boundary, so
  // that all of it can be huge. A vector fills its array from the front, so
  // at most one huge page of it is ever touched but unused.
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) < kHugePage) {
      T* p = std::allocator<T>().allocate(n);
      if (n * sizeof(T) >= kBackNow) BackNow(p, n * sizeof(T));
      return p;
    }
    const std::size_t bytes = WholeHugePages(n * sizeof(T));
    T* p = static_cast<T*>(::operator new(bytes, std::align_val_t(kHugePage)));
    AdviseHugePages(p, bytes);
    return p;
  }
  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < kHugePage) return std::allocator<T>().deallocate(p, n);
    ::operator delete(p, std::align_val_t(kHugePage));
  }
  bool operator==(const LargeAllocator&) const { return true; }
};

/// A vector that may be large.
template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

/// Gives the memory the C allocator holds freed back to the system. What
/// reading the input used on the way (its buffer, the room blocks grew in)
/// stays in the allocator otherwise, unused but counted in the process's
/// memory, while the threads that group a join take fresh memory of their
/// own. Where the allocator cannot, nothing changes.
void GiveBackFreedMemory();

/// Where a new thread first runs. A system may queue a new thread on its
/// creator's processor and move it only later, so that a helper waits for its
/// creator's time slice to end (up to 4 ms measured on a 2-core virtual
/// machine) while another processor idles. The creator calls Steer right after
/// starting the thread, which then starts on another processor the process
/// may use; the thread calls Arrive first, which waits for Steer and frees it
/// to run on any of them again. Where the system cannot, or the process has
/// one processor, nothing changes. Not copyable: both threads use it.
class ThreadStart {
 public:
  ThreadStart() = default;
  ThreadStart(const ThreadStart&) = delete;
  ThreadStart& operator=(const ThreadStart&) = delete;

  /// In the creator, once `thread` is started.
  void Steer(std::thread& thread);
  /// First thing in the new thread.
  void Arrive();

 private:
  std::atomic<bool> steered_{false};
  bool moved_ = false;  // Arrive has a processor mask to undo
};

/// Makes a write past the file size limit (ulimit -f) fail with "File too
/// large" instead of killing the process without a word.
void KeepRunningPastFileSizeLimit();

/// The report being written. When the report path names a regular file, or
/// nothing yet, the text goes to a new file in the same folder, which takes
/// the report's name only on Commit: until then, and whenever the run fails
/// or is killed (SIGINT, SIGTERM, SIGHUP, SIGQUIT), the old report stays as it
/// was and the new file disappears. The new report keeps the old one's
/// permission bits. A path that is a symbolic link keeps the link: the file
/// it points to is replaced. Any other path (a terminal, a pipe,
/// /dev/stdout) is written directly, as it is opened. Not copyable: it owns
/// the open file.
class ReportFile {
 public:
  ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  /// Without Commit, removes the new file and leaves the report as it was.
  ~ReportFile();

  /// Opens the report for writing. Returns false, with errno in *error, when
  /// it cannot be created.
  bool Open(const std::string& path, int* error);
  /// Writes the report on standard output instead.
  bool OpenStandardOutput(int* error);
  /// The stream to write the report on. It fails at the first write that the
  /// system refuses.
  std::ostream& stream();
  /// errno of the first write that failed.
  int writeErrno() const;
  /// Puts the written report in place. Returns false, with errno in *error,
  /// when it cannot; the old report then stays as it was.
  bool Commit(int* error);

 private:
  struct File;
  std::unique_ptr<File> file_;
};

#endif  // RELJOIN_PLATFORM_H
