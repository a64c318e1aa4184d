// The calls of platform.h on Windows. Paths are UTF-8 texts everywhere else
// in the tool; they become UTF-16 here, at the system's door, so that any
// name Windows allows can be read and written.
#include "port/platform.h"

#if RELJOIN_WINDOWS

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// The errno value for the last error of the system, so that messages read
// as on every other system.
int LastError() {
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return EINVAL;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t Held(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// A name for a new file in `dir` that no file has: random, starting with a
// dot as on other systems.
std::string FreshName(const std::string& dir) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::uint64_t bits = RandomKey().first;
  std::string name = dir;
  if (!name.empty() && name.back() != '\\' && name.back() != '/' && name.back() != ':') name += '\\';
  name += ".reljoin-";
  for (int i = 0; i < 10; ++i, bits /= 36) name += kDigits[bits % 36];
  return name;
}

std::string DirName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  return slash == 0 || (slash == 2 && path[1] == ':') ? path.substr(0, slash + 1) : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> ArgumentsAsUtf8(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(Utf8(argv[i]));
  return arguments;
}

std::filesystem::path NativePath(const std::string& utf8) { return std::filesystem::path(Wide(utf8)); }

bool StandardErrorIsTerminal() {
  // A console, which draws the progress line's control sequences once asked.
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (error == INVALID_HANDLE_VALUE || !::GetConsoleMode(error, &mode)) return false;
  return ::SetConsoleMode(error, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void WriteStandardError(std::string_view text) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (error != INVALID_HANDLE_VALUE && ::GetConsoleMode(error, &mode)) {
    // A console shows UTF-16; its code page would garble a UTF-8 path.
    const std::wstring wide = Wide(text);
    DWORD wrote = 0;
    ::WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &wrote, nullptr);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);  // text mode: CR LF line ends
  std::fflush(stderr);
}

void KeepRunningPastFileSizeLimit() {}

void ReadStandardInputAsBytes() { ::_setmode(::_fileno(stdin), _O_BINARY); }

// ---- Memory --------------------------------------------------------------------

void* AllocateAligned(std::size_t alignment, std::size_t bytes) {
  // _aligned_malloc adds its own room to the size without checking it: near
  // the top of the range that wraps around to a small block.
  if (bytes > ~std::size_t{0} - 2 * alignment) return nullptr;
  return ::_aligned_malloc(bytes, alignment);
}
void FreeAligned(void* p) { ::_aligned_free(p); }
// Large pages need a privilege that users seldom hold, and backing ahead a
// call Windows does not offer for private memory: both are left to faults.
void AdviseHugePages(void*, std::size_t, std::size_t) {}
void BackNow(void*, std::size_t) {}
void GivePagesBack(void*, std::size_t, std::size_t) {}
void GiveBackFreedMemory() {}
void KeepAllocatorLean() {}

MemoryLimits MemoryLimitsInForce() {
  MemoryLimits limits;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (::GlobalMemoryStatusEx(&status)) limits.physical = status.ullTotalPhys;
  return limits;
}

// ---- Where a thread runs --------------------------------------------------------

unsigned ProcessorsAvailable() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
  return 1;
}

bool KeepOffThisProcessor(std::thread&) { return false; }
void AllowEveryProcessor() {}

StopSignalsHeld::StopSignalsHeld() : saved_{} {}
StopSignalsHeld::~StopSignalsHeld() = default;

// ---- Files ------------------------------------------------------------------------

bool SystemFile::WriteAll(const char* bytes, std::size_t n, int* error) {
  while (n > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(n, DWORD{1} << 30));
    DWORD wrote = 0;
    if (!::WriteFile(Handle(handle_), bytes, piece, &wrote, nullptr) || wrote == 0) {
      *error = wrote == 0 && ::GetLastError() == ERROR_SUCCESS ? EIO : LastError();
      return false;
    }
    bytes += wrote;
    n -= wrote;
  }
  return true;
}

// Every write goes through the system's cache.
bool StartWritesPastCache(SystemFile&) { return false; }
bool StopWritesPastCache(SystemFile&, int*) { return true; }
bool WriteOnce(SystemFile& file, const char* bytes, std::size_t n, std::size_t* wrote, int* error) {
  if (!file.WriteAll(bytes, n, error)) return false;
  *wrote = n;
  return true;
}

bool SystemFile::Read(char* bytes, std::size_t n, std::size_t* got, int* error) {
  DWORD read = 0;
  if (!::ReadFile(Handle(handle_), bytes, static_cast<DWORD>(std::min<std::size_t>(n, DWORD{1} << 30)), &read,
                  nullptr)) {
    // The writing end of a pipe closed: the end of the input.
    if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) {
      *got = 0;
      return true;
    }
    *error = LastError();
    return false;
  }
  *got = read;
  return true;
}

bool SystemFile::ReadAt(std::uint64_t offset, char* bytes, std::size_t n, std::size_t* got, int* error) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!::ReadFile(Handle(handle_), bytes, static_cast<DWORD>(std::min<std::size_t>(n, DWORD{1} << 30)), &read, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) {
      *got = 0;
      return true;
    }
    *error = LastError();
    return false;
  }
  *got = read;
  return true;
}

bool SystemFile::Close(int* error) {
  if (::CloseHandle(Handle(std::exchange(handle_, kNone)))) return true;
  *error = LastError();
  return false;
}

bool Inspect(const std::string& path, PathInfo* info, int* error) {
  *info = PathInfo();
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const int e = LastError();
    if (e == ENOENT) return true;
    *error = e;
    return false;
  }
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    info->kind = PathInfo::Kind::kOther;  // a console, a pipe, NUL
  } else {
    BY_HANDLE_FILE_INFORMATION about;
    if (!::GetFileInformationByHandle(h, &about)) {
      *error = LastError();
      ::CloseHandle(h);
      return false;
    }
    info->kind =
        about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? PathInfo::Kind::kDirectory : PathInfo::Kind::kRegular;
    if (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY) info->writeError = EACCES;
  }
  ::CloseHandle(h);
  return true;
}

bool FollowLinks(const std::string& path, std::string* target, int* error) {
  *target = path;
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;  // nothing there yet: nothing to follow
  // The final path of a link is the file it points to.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool link = ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                    (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (link) {
    std::wstring final(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    if (n >= final.size()) {
      final.resize(n + 1);
      n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0) {
      *error = LastError();
      ::CloseHandle(h);
      return false;
    }
    final.resize(n);
    *target = Utf8(final);
  }
  ::CloseHandle(h);
  return true;
}

bool CreateTemporaryFile(const std::string& folder, SystemFile* file, int* error) {
  for (int tries = 0; tries < 100; ++tries) {
    const std::wstring name = Wide(FreshName(folder));
    // Deleted when its handle closes, which the system does however the
    // process ends.
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      *file = SystemFile::Adopt(Held(h));
      return true;
    }
    const int e = LastError();
    if (e != EEXIST) {
      *error = e;
      return false;
    }
  }
  *error = EEXIST;
  return false;
}

std::string DefaultTemporaryFolder() {
  wchar_t folder[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, folder);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  return Utf8(std::wstring_view(folder, n));
}

bool OpenForReading(const std::string& path, SystemFile* file, int* error) {
  const HANDLE h =
      ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = LastError();
    return false;
  }
  *file = SystemFile::Adopt(Held(h));
  return true;
}

namespace {
// A handle of its own on standard input or output (`which`).
bool StandardHandle(DWORD which, SystemFile* file, int* error) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  const HANDLE process = ::GetCurrentProcess();
  if (!::DuplicateHandle(process, ::GetStdHandle(which), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    *error = LastError();
    return false;
  }
  *file = SystemFile::Adopt(Held(copy));
  return true;
}
}  // namespace

bool OpenStandardInput(SystemFile* file, int* error) { return StandardHandle(STD_INPUT_HANDLE, file, error); }

bool OpenForWriting(const std::string& path, SystemFile* file, int* error) {
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = LastError();
    return false;
  }
  if (::GetFileType(h) == FILE_TYPE_DISK) ::SetEndOfFile(h);
  *file = SystemFile::Adopt(Held(h));
  return true;
}

bool OpenStandardOutput(SystemFile* file, int* error) { return StandardHandle(STD_OUTPUT_HANDLE, file, error); }

namespace {

// ---- Cleanup on Ctrl-C, Ctrl-Break and the console closing -----------------------
// The new file is marked for deletion on close, so that it vanishes however
// the process ends; the handler removes it by name where that mark could not
// be set, and in the moment between the mark's removal and the rename.

std::mutex cleanupMutex;
std::wstring cleanupPath;  // guarded by cleanupMutex

BOOL WINAPI RemoveOnStop(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    std::lock_guard<std::mutex> lock(cleanupMutex);
    if (!cleanupPath.empty()) ::DeleteFileW(cleanupPath.c_str());
  }
  return FALSE;  // and then the default: the process ends
}

// Installs the handler, once: before the new file is made, so that nothing
// slow lies between its making and its mark.
void InstallRemoveOnStop() {
  static std::once_flag installed;
  std::call_once(installed, [] { ::SetConsoleCtrlHandler(RemoveOnStop, TRUE); });
}

void Arm(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(cleanupMutex);
  cleanupPath = path;
}

void Disarm() {
  std::lock_guard<std::mutex> lock(cleanupMutex);
  cleanupPath.clear();
}

bool DeleteOnClose(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = on ? TRUE : FALSE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

struct ReplacingFile::State {
  SystemFile file;
  std::wstring target;
  std::wstring named;  // the new file's name, while it exists

  ~State() {
    int ignored;
    if (file.IsOpen()) file.Close(&ignored);  // a file marked for deletion goes with its handle
    if (!named.empty()) {
      ::DeleteFileW(named.c_str());
      Disarm();
    }
  }
};

ReplacingFile::ReplacingFile() : state_(new State) {}
ReplacingFile::~ReplacingFile() { delete state_; }
SystemFile& ReplacingFile::file() { return state_->file; }

bool ReplacingFile::Create(const std::string& target, int* error) {
  State& s = *state_;
  s.target = Wide(target);
  const std::string dir = DirName(target);
  InstallRemoveOnStop();
  for (int tries = 0; !s.file.IsOpen(); ++tries) {
    if (tries == 100) {
      *error = EEXIST;
      return false;
    }
    const std::wstring name = Wide(FreshName(dir));
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const int e = LastError();
      if (e == EEXIST) continue;
      *error = e;
      return false;
    }
    // Marked at once: a process ended before the mark leaves the file
    // behind. Where the file system cannot mark it, the handler and ~State
    // remove it.
    DeleteOnClose(h, true);
    s.file = SystemFile::Adopt(Held(h));
    s.named = name;
    Arm(name);
  }
  return true;
}

bool ReplacingFile::PutInPlace(int* error) {
  State& s = *state_;
  const HANDLE h = Handle(s.file.handle());
  if (!DeleteOnClose(h, false) && ::GetLastError() != ERROR_INVALID_PARAMETER) {
    *error = LastError();
    return false;
  }
  if (!s.file.Close(error)) return false;
  // Over an existing report, ReplaceFileW keeps its permissions (its access
  // list and attributes), as a new report keeps the old one's mode bits on
  // other systems. Where there is none, or ReplaceFileW refuses (Wine's
  // does, with ERROR_DIRECTORY), the new file is moved over it: also in one
  // step, and it fails for the same reasons as the replacement would.
  const bool replaced =
      ::ReplaceFileW(s.target.c_str(), s.named.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) ||
      ::MoveFileExW(s.named.c_str(), s.target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!replaced) {
    *error = LastError();
    return false;  // ~State removes the new file
  }
  s.named.clear();
  Disarm();
  return true;
}

#endif  // RELJOIN_WINDOWS
