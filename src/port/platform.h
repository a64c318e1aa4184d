// What the tool asks of the operating system, each behind a portable function
// with a fallback where the system lacks it: randomness, the terminal, memory
// advice, where a thread runs, and files. Nothing here decides when to call
// them: base/memory.h, base/parallel.h and report/report_file.h do.
//
// Errors are errno values (on Windows, the system's codes mapped to them), so
// that one message table serves every system.
#ifndef RELJOIN_PLATFORM_H
#define RELJOIN_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// Which system's calls this build makes.
#if defined(RELJOIN_STANDARD_ONLY)
#define RELJOIN_STANDARD 1
#elif defined(_WIN32)
#define RELJOIN_WINDOWS 1
#elif defined(__unix__) || defined(__APPLE__)
#define RELJOIN_POSIX 1
#else
#define RELJOIN_STANDARD 1
#endif

// ---- Randomness, the terminal, the process ----------------------------------

/// 128 random bits from the system's random source, for keying hashes.
std::pair<std::uint64_t, std::uint64_t> RandomKey();

/// Whether standard error is a terminal, where a progress line may be drawn.
bool StandardErrorIsTerminal();

/// Writes UTF-8 `text` on standard error, at once: on a Windows console as
/// the characters it holds, elsewhere as its bytes.
void WriteStandardError(std::string_view text);

#if RELJOIN_WINDOWS
/// The arguments of wmain as UTF-8 texts.
std::vector<std::string> ArgumentsAsUtf8(int argc, wchar_t** argv);
#endif

/// A path given as UTF-8 text (as every path is, inside the tool) as the
/// system names files: on Windows, UTF-16.
std::filesystem::path NativePath(const std::string& utf8);

/// Reads standard input as bytes: on Windows, not in text mode, which would
/// drop carriage returns and end the input at a Ctrl-Z, so that a pipe gives
/// the same report as a file.
void ReadStandardInputAsBytes();

/// Makes a write past the file size limit (ulimit -f) fail with "File too
/// large" instead of killing the process without a word.
void KeepRunningPastFileSizeLimit();

/// Whether a text file's lines end with a carriage return and a newline, as
/// text mode gives on Windows, rather than a newline alone.
#if RELJOIN_WINDOWS
inline constexpr bool kCarriageReturnLineEnds = true;
#else
inline constexpr bool kCarriageReturnLineEnds = false;
#endif

/// The text of an errno value.
std::string ErrorText(int error);

// ---- Memory --------------------------------------------------------------------

/// `bytes` aligned to `alignment` (a power of two), or null. Freed by
/// FreeAligned only.
void* AllocateAligned(std::size_t alignment, std::size_t bytes);
void FreeAligned(void* p);

/// Asks the system to back the whole huge pages within [p, p + bytes) with
/// huge pages when they are first touched. Where it cannot, nothing changes.
void AdviseHugePages(void* p, std::size_t bytes, std::size_t hugePage);

/// Asks the system to back the whole pages within [p, p + bytes) at once, for
/// memory about to be written: one call instead of a fault per page. Every
/// page backed counts as used. Where the system cannot, the pages are backed
/// as they are touched.
void BackNow(void* p, std::size_t bytes);

/// Gives the memory of the whole units of `unit` bytes (a power of two)
/// within [p, p + bytes) back to the system, for memory still allocated but
/// read no more: its bytes are lost. Where the system cannot, nothing
/// changes.
void GivePagesBack(void* p, std::size_t bytes, std::size_t unit);

/// Gives the memory the C allocator holds freed back to the system. Where the
/// allocator cannot, nothing changes.
void GiveBackFreedMemory();

/// Has the C allocator give every large block back to the system as soon as
/// it is freed, and serve all threads from one arena, so that the memory and
/// the address space a run holds are what its data take: otherwise freed
/// blocks of a join's parts stayed with the threads that used them, and a
/// run within a budget held half as much again, and each thread's arena
/// reserved address space that an address-space limit counts. Call once,
/// before any thread starts. Where the allocator has no such settings,
/// nothing changes.
void KeepAllocatorLean();

/// The memory of the machine and the limits on this process's, in bytes;
/// 0 where there is none or the system does not say.
struct MemoryLimits {
  std::uint64_t physical = 0;      // the machine's memory
  std::uint64_t addressSpace = 0;  // ulimit -v (RLIMIT_AS)
  std::uint64_t data = 0;          // ulimit -d (RLIMIT_DATA)
  std::uint64_t group = 0;         // a control group's limit (a container's)
};
MemoryLimits MemoryLimitsInForce();

// ---- Where a thread runs --------------------------------------------------------

/// The processors this process may run on, 1 at least.
unsigned ProcessorsAvailable();

/// Keeps `thread`, just started, off the calling thread's processor, on the
/// others the process may use. Returns false, and changes nothing, where the
/// system cannot or the process has one processor.
bool KeepOffThisProcessor(std::thread& thread);

/// Lets the calling thread run on every processor the process may use again.
void AllowEveryProcessor();

/// While it lives, the calling thread holds back the stop signals (SIGINT,
/// SIGTERM, SIGHUP, SIGQUIT), and every thread it starts meanwhile holds
/// them back for good. Helper threads are started under one, so that a stop
/// always comes to the main thread, which holds it back while it makes or
/// names a new report and notes the name for removal (ReplacingFile): taken
/// by another thread in between, a stop would leave that file behind. Where
/// the system has no such signals, it does nothing. Not copyable.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  // Unused where the system has no such signals.
  [[maybe_unused]] unsigned char saved_[128];  // the signal mask to restore
  [[maybe_unused]] bool held_ = false;         // whether the signals were held back
};

// ---- Files ------------------------------------------------------------------------

/// An open file of the system, closed when destroyed. Not copyable: it owns
/// the descriptor.
class SystemFile {
 public:
  SystemFile() = default;
  SystemFile(SystemFile&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  SystemFile& operator=(SystemFile&& other) noexcept;
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;
  ~SystemFile();

  bool IsOpen() const { return handle_ != kNone; }
  /// Writes all `n` bytes where the last write ended; false, with the reason
  /// in *error, when the system refuses one.
  bool WriteAll(const char* bytes, std::size_t n, int* error);
  /// Reads up to `n` bytes into `bytes` where the last read ended; *got is 0
  /// at the end of the file. False, with the reason in *error, when the
  /// system refuses.
  bool Read(char* bytes, std::size_t n, std::size_t* got, int* error);
  /// Reads up to `n` bytes from `offset` into `bytes`; *got is 0 at the end
  /// of the file. False, with the reason in *error, when the system refuses.
  /// Several threads may read at once. It may move where WriteAll writes:
  /// write a file whole before reading it.
  bool ReadAt(std::uint64_t offset, char* bytes, std::size_t n, std::size_t* got, int* error);
  /// Closes the file; false, with the reason in *error, when the system
  /// reports a failure only now (some file systems write at close).
  bool Close(int* error);

  /// The descriptor or handle, for the calls below.
  std::intptr_t handle() const { return handle_; }
  static SystemFile Adopt(std::intptr_t handle) {
    SystemFile file;
    file.handle_ = handle;
    return file;
  }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

/// Writes past the system's cache of file pages, straight to the disk, for
/// a file larger than the cache should hold: each of a whole number of
/// kPastCacheUnit bytes, from memory aligned to it, at a file position that
/// is a multiple of it. StartWritesPastCache is false where the system or
/// the file's file system has no such writes (Windows, a pipe, some file
/// systems): the file is written through the cache as before.
/// StopWritesPastCache is false, with the reason in *error, where the
/// system refuses.
inline constexpr std::size_t kPastCacheUnit = 4096;
bool StartWritesPastCache(SystemFile& file);
bool StopWritesPastCache(SystemFile& file, int* error);
/// One write of up to `n` bytes where the last ended, past the cache once
/// started: *wrote says how many went. False, with the reason in *error,
/// when the system refuses.
bool WriteOnce(SystemFile& file, const char* bytes, std::size_t n, std::size_t* wrote, int* error);

/// What a path names now.
struct PathInfo {
  enum class Kind { kMissing, kRegular, kDirectory, kOther };
  Kind kind = Kind::kMissing;
  int writeError = 0;  // why it may not be written, or 0
};
/// False, with the reason in *error, when the system cannot tell (a missing
/// path is not an error: its kind is kMissing).
bool Inspect(const std::string& path, PathInfo* info, int* error);

/// The file that `path` names once every symbolic link of its last part is
/// followed: where a link stays a link and the file it points to changes.
bool FollowLinks(const std::string& path, std::string* target, int* error);

/// Where temporary files go when the user names no folder: $TMPDIR, else
/// /tmp (on Windows, the user's temporary folder).
std::string DefaultTemporaryFolder();

/// A new file in `folder` for the run's own use, open for writing and
/// reading: it has no name anyone can open (or loses it at once), and
/// vanishes when it is closed or the process ends in any way, a kill
/// included. False, with the reason in *error, when it cannot be made.
bool CreateTemporaryFile(const std::string& folder, SystemFile* file, int* error);

/// Opens `path` for reading.
bool OpenForReading(const std::string& path, SystemFile* file, int* error);

/// Standard input, as a file of its own, read as bytes.
bool OpenStandardInput(SystemFile* file, int* error);

/// Opens `path` for writing as it is, created or cut to nothing: for a path
/// that is not a regular file (a terminal, a pipe, a device).
bool OpenForWriting(const std::string& path, SystemFile* file, int* error);

/// Standard output, as a file of its own.
bool OpenStandardOutput(SystemFile* file, int* error);

/// A new file that takes the place of a regular file `target` (which may not
/// exist yet) only once it is whole. Until PutInPlace, and however the run
/// fails or is stopped before that (SIGINT, SIGTERM, SIGHUP, SIGQUIT; on
/// Windows, Ctrl-C, Ctrl-Break and the console closing), `target` stays as
/// it was and the new file disappears. The new file lies in target's folder
/// (a file without a name where the system can make one, which vanishes
/// however the process ends; else a hidden name), and keeps the owner and
/// permission bits of the file it replaces. Not copyable: it owns the file.
class ReplacingFile {
 public:
  ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  /// Without PutInPlace, removes the new file.
  ~ReplacingFile();

  /// False, with the reason in *error, when no new file can be made beside
  /// `target` (a folder where we may not write: a report written in place
  /// there would be cut by a failure).
  bool Create(const std::string& target, int* error);
  SystemFile& file();
  /// Closes the new file and puts it in place of the target. False, with the
  /// reason in *error, when it cannot: the target then stays as it was.
  bool PutInPlace(int* error);

 private:
  struct State;
  State* state_;
};

#endif  // RELJOIN_PLATFORM_H
