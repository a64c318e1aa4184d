// The calls of platform.h with the standard library alone, for a system that
// is neither POSIX nor Windows: no terminal, no memory advice, a new report
// renamed over the old one.
#include "port/platform.h"

#if RELJOIN_STANDARD

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// Answers the platform calls with C streams, malloc and std::filesystem, and gives a no-op or a
// fixed answer where the standard library has nothing to offer. An open file is a FILE* kept as an
// integer: the open functions hand it to SystemFile::Adopt, and Stream turns it back for each
// read, write or close. Calls that can fail return false and leave an error number in *error. A
// report goes through ReplacingFile in order: Create, writes through file(), then PutInPlace;
// destroyed before that succeeds, it removes the new file.
void GiveBackFreedMemory() {}
void KeepAllocatorLean() {}

std::filesystem::path NativePath(const std::string& utf8) { return utf8; }

void WriteStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool StandardErrorIsTerminal() { return false; }
void KeepRunningPastFileSizeLimit() {}
void ReadStandardInputAsBytes() {}

// The block from malloc lies just before the aligned bytes.
void* AllocateAligned(std::size_t alignment, std::size_t bytes) {
  // Keeps the sum in the malloc call from wrapping around to a small block.
  if (bytes > ~std::size_t{0} - alignment - sizeof(void*)) return nullptr;
  void* block = std::malloc(bytes + alignment + sizeof(void*));
  if (block == nullptr) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
  // Rounds up to a multiple of alignment, which must be a power of two. With 8-byte pointers,
  // alignment 64 and a block at 0x1010, start is 0x1018 and the result 0x1040; the block's address
  // then goes at 0x1038.
  void* aligned = reinterpret_cast<void*>((start + alignment - 1) & ~(alignment - 1));
  // FreeAligned reads this address back, so it takes only pointers from AllocateAligned. memcpy is
  // used because a small alignment may leave the slot misaligned for a pointer.
  std::memcpy(static_cast<char*>(aligned) - sizeof(void*), &block, sizeof block);
  return aligned;
}
void FreeAligned(void* p) {
  if (p == nullptr) return;
  void* block;
  std::memcpy(&block, static_cast<char*>(p) - sizeof(void*), sizeof block);
  std::free(block);
}
void AdviseHugePages(void*, std::size_t, std::size_t) {}
void BackNow(void*, std::size_t) {}
void GivePagesBack(void*, std::size_t, std::size_t) {}

MemoryLimits MemoryLimitsInForce() { return {}; }
// hardware_concurrency may return 0 when the count is unknown; callers get at least 1.
unsigned ProcessorsAvailable() { return std::max(1u, std::thread::hardware_concurrency()); }
std::string DefaultTemporaryFolder() {
  std::error_code ec;
  const auto folder = std::filesystem::temp_directory_path(ec);
  return ec ? "." : folder.string();
}

bool KeepOffThisProcessor(std::thread&) { return false; }
void AllowEveryProcessor() {}

StopSignalsHeld::StopSignalsHeld() : saved_{} {}
StopSignalsHeld::~StopSignalsHeld() = default;

namespace {
std::FILE* Stream(std::intptr_t handle) { return reinterpret_cast<std::FILE*>(handle); }
// The C library need not set errno when a stream call fails. Callers clear it first, so that no
// stale value is reported, and EIO stands in when it stays 0.
int Errno() { return errno != 0 ? errno : EIO; }
}  // namespace

bool SystemFile::WriteAll(const char* bytes, std::size_t n, int* error) {
  errno = 0;
  // A full count may only mean that the bytes reached the stream's buffer; a full disk can still
  // show up in Close.
  if (std::fwrite(bytes, 1, n, Stream(handle_)) == n) return true;
  *error = Errno();
  return false;
}

// Every write goes through the system's cache.
bool StartWritesPastCache(SystemFile&) { return false; }
bool StopWritesPastCache(SystemFile&, int*) { return true; }
bool WriteOnce(SystemFile& file, const char* bytes, std::size_t n, std::size_t* wrote, int* error) {
  if (!file.WriteAll(bytes, n, error)) return false;
  *wrote = n;
  return true;
}

bool SystemFile::Close(int* error) {
  errno = 0;
  // The handle is given up before the result is known, because the stream is gone after fclose
  // even when it fails.
  if (std::fclose(Stream(std::exchange(handle_, kNone))) == 0) return true;
  *error = Errno();
  return false;
}

bool SystemFile::Read(char* bytes, std::size_t n, std::size_t* got, int* error) {
  std::FILE* stream = Stream(handle_);
  errno = 0;
  *got = std::fread(bytes, 1, n, stream);
  // A short count without a stream error is the end of the input and counts as success, with *got
  // possibly 0.
  if (*got < n && std::ferror(stream)) {
    *error = Errno();
    return false;
  }
  return true;
}

// Reads and writes share the stream's one position, which this call moves, so it must not overlap
// another call on the same file.
bool SystemFile::ReadAt(std::uint64_t offset, char* bytes, std::size_t n, std::size_t* got, int* error) {
  std::FILE* stream = Stream(handle_);
  errno = 0;
  if (std::fseek(stream, static_cast<long>(offset), SEEK_SET) != 0) {
    *error = Errno();
    return false;
  }
  *got = std::fread(bytes, 1, n, stream);
  if (*got < n && std::ferror(stream)) {
    *error = Errno();
    return false;
  }
  // C also requires a seek between a read and a following write on one stream.
  std::fseek(stream, 0, SEEK_END);  // where the next write goes
  return true;
}

bool CreateTemporaryFile(const std::string&, SystemFile* file, int* error) {
  errno = 0;
  // The folder argument has no effect: tmpfile picks the place itself and the file goes away when
  // closed.
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) {
    *error = Errno();
    return false;
  }
  *file = SystemFile::Adopt(reinterpret_cast<std::intptr_t>(stream));
  return true;
}

bool Inspect(const std::string& path, PathInfo* info, int* error) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  *info = PathInfo();
  // A missing path may set ec too, yet it is an answer, kMissing, and not a failure.
  if (ec && status.type() != std::filesystem::file_type::not_found) {
    *error = ec.value();
    return false;
  }
  using std::filesystem::file_type;
  // status follows links, so a link to a regular file is kRegular and a dangling one kMissing.
  info->kind = status.type() == file_type::not_found   ? PathInfo::Kind::kMissing
               : status.type() == file_type::regular   ? PathInfo::Kind::kRegular
               : status.type() == file_type::directory ? PathInfo::Kind::kDirectory
                                                       : PathInfo::Kind::kOther;
  return true;
}

bool FollowLinks(const std::string& path, std::string* target, int*) {
  *target = path;
  return true;
}

namespace {
// `path` opened by the C library in `mode`.
bool OpenStream(const std::string& path, const char* mode, SystemFile* file, int* error) {
  errno = 0;
  std::FILE* stream = std::fopen(path.c_str(), mode);
  if (stream == nullptr) {
    *error = Errno();
    return false;
  }
  *file = SystemFile::Adopt(reinterpret_cast<std::intptr_t>(stream));
  return true;
}
}  // namespace

bool OpenForReading(const std::string& path, SystemFile* file, int* error) {
  return OpenStream(path, "rb", file, error);
}

bool OpenStandardInput(SystemFile* file, int*) {
  *file = SystemFile::Adopt(reinterpret_cast<std::intptr_t>(stdin));
  return true;
}

bool OpenForWriting(const std::string& path, SystemFile* file, int* error) {
  return OpenStream(path, "wb", file, error);
}

bool OpenStandardOutput(SystemFile* file, int*) {
  *file = SystemFile::Adopt(reinterpret_cast<std::intptr_t>(stdout));
  return true;
}

// A new file beside the target, renamed over it.
struct ReplacingFile::State {
  SystemFile file;
  std::string target, named;
  ~State() {
    int ignored;
    // Closed before the removal, since some systems refuse to remove an open file.
    if (file.IsOpen()) file.Close(&ignored);
    std::error_code ec;
    if (!named.empty()) std::filesystem::remove(named, ec);
  }
};

ReplacingFile::ReplacingFile() : state_(new State) {}
ReplacingFile::~ReplacingFile() { delete state_; }
SystemFile& ReplacingFile::file() { return state_->file; }

bool ReplacingFile::Create(const std::string& target, int* error) {
  state_->target = target;
  if (!OpenForWriting(target + ".reljoin-new", &state_->file, error)) return false;
  // Set only once the open has succeeded, so that ~State never removes a file this object did not
  // open.
  state_->named = target + ".reljoin-new";
  return true;
}

bool ReplacingFile::PutInPlace(int* error) {
  // Closing flushes the last buffered bytes; if that fails, the old report stays untouched.
  if (!state_->file.Close(error)) return false;
  std::error_code ec;
  std::filesystem::rename(state_->named, state_->target, ec);
  if (ec) {
    *error = ec.value();
    return false;
  }
  // With the name cleared, ~State has nothing left to remove.
  state_->named.clear();
  return true;
}

#endif  // RELJOIN_STANDARD
