// The calls of platform.h on POSIX systems (Linux, the BSDs, macOS).
#include "port/platform.h"

#if RELJOIN_POSIX

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/vfs.h>
#endif

std::filesystem::path NativePath(const std::string& utf8) { return utf8; }

void WriteStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void GiveBackFreedMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void KeepAllocatorLean() {
#if defined(__GLIBC__)
  // A fixed threshold: glibc raises its own up to 32 MiB as blocks are freed,
  // and keeps every block under it for reuse, out of the budget's sight.
  // 4 MiB still keeps the key buffers of wide keys (a few MiB, taken at every
  // batch) on the heap rather than on fresh pages; larger blocks go back to
  // the system when freed. Free memory at the top of the heap goes back past
  // a few of those blocks, not at every one: a chain of many joins frees and
  // takes rows of a few hundred KiB at every join.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
  ::mallopt(M_ARENA_MAX, 1);
#endif
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void KeepRunningPastFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

void ReadStandardInputAsBytes() {}

// ---- Memory --------------------------------------------------------------------

void* AllocateAligned(std::size_t alignment, std::size_t bytes) {
  // aligned_alloc takes whole multiples of the alignment only.
  if (bytes > ~std::size_t{0} - alignment) return nullptr;
  return std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
}
void FreeAligned(void* p) { std::free(p); }

namespace {
// Gives `advice` for the whole units of `unit` bytes (a power of two) that
// lie within [p, p + bytes): the system takes advice for whole pages only.
void AdviseWithin(void* p, std::size_t bytes, std::uintptr_t unit, int advice) {
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + unit - 1) & ~(unit - 1);
  const std::uintptr_t last = (begin + bytes) & ~(unit - 1);
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, advice);
}
}  // namespace

void AdviseHugePages(void* p, std::size_t bytes, std::size_t hugePage) {
#ifdef MADV_HUGEPAGE
  AdviseWithin(p, bytes, hugePage, MADV_HUGEPAGE);
#else
  (void)p, (void)bytes, (void)hugePage;
#endif
}

void BackNow(void* p, std::size_t bytes) {
#if defined(__linux__)
  // Linux 5.14 and later; older ones refuse the advice and fault as usual.
  constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE, absent from older headers
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  AdviseWithin(p, bytes, page, kPopulateWrite);
#else
  (void)p, (void)bytes;
#endif
}

void GivePagesBack(void* p, std::size_t bytes, std::size_t unit) { AdviseWithin(p, bytes, unit, MADV_DONTNEED); }

namespace {

std::uint64_t Limit(int resource) {
  struct rlimit limit;
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}

// The first number in a file, or 0 (also for "max").
std::uint64_t NumberIn(const char* path) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return 0;
  unsigned long long n = 0;
  if (std::fscanf(file, "%llu", &n) != 1) n = 0;
  std::fclose(file);
  return n;
}

// The least memory limit of the control group this process is in and of
// every group above it, as far as this process sees them; 0 for none. A
// limit is read from version 2's memory.max, or version 1's
// memory.limit_in_bytes, whose "no limit" is a number near 2^63.
std::uint64_t GroupLimit() {
  std::FILE* groups = std::fopen("/proc/self/cgroup", "r");
  if (groups == nullptr) return 0;
  std::uint64_t least = 0;
  auto consider = [&least](const std::string& file) {
    const std::uint64_t limit = NumberIn(file.c_str());
    if (limit > 0 && limit < (std::uint64_t{1} << 60) && (least == 0 || limit < least)) least = limit;
  };
  char line[4096];
  while (std::fgets(line, sizeof line, groups) != nullptr) {
    // "ID:CONTROLLERS:PATH": version 2 is ID 0 with no controllers; version
    // 1's memory group names "memory" among its controllers.
    std::string_view text(line);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const std::size_t first = text.find(':'), second = text.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const std::string_view controllers = text.substr(first + 1, second - first - 1);
    std::string path(text.substr(second + 1));
    std::string root, file;
    if (text.substr(0, first) == "0" && controllers.empty()) {
      root = "/sys/fs/cgroup";
      file = "/memory.max";
    } else if (("," + std::string(controllers) + ",").find(",memory,") != std::string::npos) {
      root = "/sys/fs/cgroup/memory";
      file = "/memory.limit_in_bytes";
    } else {
      continue;
    }
    // The group, then each group above it, up to the root.
    for (;;) {
      consider(root + (path == "/" ? "" : path) + file);
      if (path.empty() || path == "/") break;
      path.erase(path.rfind('/'));
      if (path.empty()) path = "/";
    }
  }
  std::fclose(groups);
  return least;
}

}  // namespace

MemoryLimits MemoryLimitsInForce() {
  MemoryLimits limits;
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) limits.physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  limits.addressSpace = Limit(RLIMIT_AS);
#ifdef RLIMIT_DATA
  limits.data = Limit(RLIMIT_DATA);
#endif
  limits.group = GroupLimit();
  return limits;
}

// ---- Where a thread runs --------------------------------------------------------

unsigned ProcessorsAvailable() {
#if defined(__linux__)
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

#if defined(__linux__)
namespace {
// The processors the process may use, as the first thread to ask found
// them; null when there is only one, or the system does not say.
const cpu_set_t* Processors() {
  static const std::unique_ptr<cpu_set_t> all = [] {
    auto set = std::make_unique<cpu_set_t>();
    if (::sched_getaffinity(0, sizeof *set, set.get()) != 0 || CPU_COUNT(set.get()) < 2) set.reset();
    return set;
  }();
  return all.get();
}
}  // namespace

bool KeepOffThisProcessor(std::thread& thread) {
  const cpu_set_t* all = Processors();
  const int here = ::sched_getcpu();
  if (all == nullptr || here < 0 || here >= CPU_SETSIZE || !CPU_ISSET(here, all)) return false;
  cpu_set_t elsewhere = *all;
  CPU_CLR(here, &elsewhere);
  return ::pthread_setaffinity_np(thread.native_handle(), sizeof elsewhere, &elsewhere) == 0;
}

void AllowEveryProcessor() {
  if (const cpu_set_t* all = Processors()) ::pthread_setaffinity_np(::pthread_self(), sizeof *all, all);
}
#else
bool KeepOffThisProcessor(std::thread&) { return false; }
void AllowEveryProcessor() {}
#endif

// ---- Files ------------------------------------------------------------------------

bool SystemFile::WriteAll(const char* bytes, std::size_t n, int* error) {
  while (n > 0) {
    std::size_t wrote = 0;
    if (!WriteOnce(*this, bytes, n, &wrote, error)) return false;
    bytes += wrote;
    n -= wrote;
  }
  return true;
}

bool StartWritesPastCache(SystemFile& file) {
#if defined(O_DIRECT)
  const int fd = static_cast<int>(file.handle());
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
#else
  (void)file;
  return false;
#endif
}

bool StopWritesPastCache(SystemFile& file, int* error) {
#if defined(O_DIRECT)
  const int fd = static_cast<int>(file.handle());
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0) return true;
  *error = errno;
  return false;
#else
  (void)file;
  (void)error;
  return true;
#endif
}

bool WriteOnce(SystemFile& file, const char* bytes, std::size_t n, std::size_t* wrote, int* error) {
  for (;;) {
    const ssize_t done = ::write(static_cast<int>(file.handle()), bytes, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      *error = done < 0 ? errno : EIO;
      return false;
    }
    *wrote = static_cast<std::size_t>(done);
    return true;
  }
}

bool SystemFile::Read(char* bytes, std::size_t n, std::size_t* got, int* error) {
  for (;;) {
    const ssize_t read = ::read(static_cast<int>(handle_), bytes, n);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      *error = errno;
      return false;
    }
    *got = static_cast<std::size_t>(read);
    return true;
  }
}

bool SystemFile::ReadAt(std::uint64_t offset, char* bytes, std::size_t n, std::size_t* got, int* error) {
  for (;;) {
    const ssize_t read = ::pread(static_cast<int>(handle_), bytes, n, static_cast<off_t>(offset));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      *error = errno;
      return false;
    }
    *got = static_cast<std::size_t>(read);
    return true;
  }
}

bool SystemFile::Close(int* error) {
  const int fd = static_cast<int>(std::exchange(handle_, kNone));
  if (::close(fd) == 0) return true;
  *error = errno;
  return false;
}

bool Inspect(const std::string& path, PathInfo* info, int* error) {
  struct stat st;
  *info = PathInfo();
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = errno;
    return false;
  }
  info->kind = S_ISREG(st.st_mode)   ? PathInfo::Kind::kRegular
               : S_ISDIR(st.st_mode) ? PathInfo::Kind::kDirectory
                                     : PathInfo::Kind::kOther;
  if (::access(path.c_str(), W_OK) != 0) info->writeError = errno;
  return true;
}

namespace {

std::string DirName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool FollowLinks(const std::string& start, std::string* target, int* error) {
  std::string path = start;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = path;
      return true;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
    if (length < 0) {
      *error = errno;
      return false;
    }
    link.resize(static_cast<std::size_t>(length));
    path = link[0] == '/' ? link : DirName(path) + "/" + link;
  }
  *error = ELOOP;
  return false;
}

bool CreateTemporaryFile(const std::string& folder, SystemFile* file, int* error) {
#ifdef O_TMPFILE
  // No name at all; where the file system cannot make such a file, it says
  // so in one of these ways, and the file is made and unlinked instead.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    *file = SystemFile::Adopt(fd);
    return true;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    *error = errno;
    return false;
  }
#endif
  std::string name = folder + "/.reljoin-XXXXXX";
  const int named = ::mkstemp(name.data());
  if (named < 0) {
    *error = errno;
    return false;
  }
  ::unlink(name.c_str());
  *file = SystemFile::Adopt(named);
  return true;
}

std::string DefaultTemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

namespace {
// `fd`, just opened, as `file`; false, with the reason, when it was refused.
bool Adopted(int fd, SystemFile* file, int* error) {
  if (fd < 0) {
    *error = errno;
    return false;
  }
  *file = SystemFile::Adopt(fd);
  return true;
}
}  // namespace

bool OpenForReading(const std::string& path, SystemFile* file, int* error) {
  return Adopted(::open(path.c_str(), O_RDONLY | O_CLOEXEC), file, error);
}

bool OpenStandardInput(SystemFile* file, int* error) { return Adopted(::dup(STDIN_FILENO), file, error); }

bool OpenForWriting(const std::string& path, SystemFile* file, int* error) {
  return Adopted(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), file, error);
}

bool OpenStandardOutput(SystemFile* file, int* error) { return Adopted(::dup(STDOUT_FILENO), file, error); }

namespace {

// ---- Cleanup on stop signals ----------------------------------------------------
// A named new file is removed when the run is stopped by a signal; the
// handler may only touch what it is handed here, as async-signal-safe calls
// allow.

char cleanupPath[PATH_MAX];
volatile std::sig_atomic_t cleanupArmed = 0;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RemoveAndStop(int signal) {
  if (cleanupArmed) ::unlink(cleanupPath);
  ::signal(signal, SIG_DFL);
  ::raise(signal);  // delivered as the handler returns: the default action
}

void InstallStopHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal : kStopSignals) {
    struct sigaction now;
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;  // nohup stays nohup
    struct sigaction action {};
    action.sa_handler = RemoveAndStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

bool Arm(const std::string& path) {
  if (path.size() >= sizeof cleanupPath) return false;
  std::memcpy(cleanupPath, path.c_str(), path.size() + 1);
  cleanupArmed = 1;
  return true;
}

void Disarm() { cleanupArmed = 0; }

static_assert(sizeof(sigset_t) <= 128, "StopSignalsHeld keeps a sigset_t");

// A name for a new file in `dir` that no file has: random, hidden.
std::string FreshName(const std::string& dir) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::uint64_t bits = RandomKey().first;
  std::string name = dir + "/.reljoin-";
  for (int i = 0; i < 10; ++i, bits /= 36) name += kDigits[bits % 36];
  return name;
}

}  // namespace

// A name is made and noted for cleanup, or a file renamed and forgotten, as
// one step: under a StopSignalsHeld.
StopSignalsHeld::StopSignalsHeld() : saved_{} {
  sigset_t stop, before;
  sigemptyset(&stop);
  for (int signal : kStopSignals) sigaddset(&stop, signal);
  held_ = pthread_sigmask(SIG_BLOCK, &stop, &before) == 0;
  std::memcpy(saved_, &before, sizeof before);
}

StopSignalsHeld::~StopSignalsHeld() {
  if (!held_) return;
  sigset_t before;
  std::memcpy(&before, saved_, sizeof before);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

namespace {

// Where renaming a file over another first writes the new one out (ext4 and
// btrfs do, so that a crash right after finds data in it: 0.4 s for a report
// of 760 MB here), that writing is started while the new file has no name
// yet. A run killed during the rename would leave its file behind under the
// name it was given for it.
void StartWritingOut(int fd) {
#if defined(__linux__)
  constexpr unsigned long kExt4 = 0xEF53, kBtrfs = 0x9123683E;  // their f_type
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return;
  const auto type = static_cast<unsigned long>(fs.f_type);
  if (type != kExt4 && type != kBtrfs) return;
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // the rename writes out whatever is left
#else
  (void)fd;
#endif
}

}  // namespace

struct ReplacingFile::State {
  SystemFile file;
  bool unnamed = false;
  bool replaces = false;  // a file of the target's name was there
  std::string target;
  std::string named;  // the new file's name, while it has one

  ~State() {
    int ignored;
    if (file.IsOpen()) file.Close(&ignored);
    if (!named.empty()) {
      ::unlink(named.c_str());
      Disarm();
    }
  }

  bool Fail(int* error) {
    *error = errno;
    return false;
  }

  // Gives the unnamed new file a name beside the target.
  bool Name(int* error) {
    const std::string self = "/proc/self/fd/" + std::to_string(file.handle());
    for (int tries = 0; tries < 100; ++tries) {
      const std::string name = FreshName(DirName(target));
      StopSignalsHeld hold;
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named = name;
        Arm(named);
        return true;
      }
      if (errno != EEXIST) return Fail(error);
    }
    return Fail(error);
  }
};

ReplacingFile::ReplacingFile() : state_(new State) {}
ReplacingFile::~ReplacingFile() { delete state_; }
SystemFile& ReplacingFile::file() { return state_->file; }

bool ReplacingFile::Create(const std::string& target, int* error) {
  State& s = *state_;
  s.target = target;
  const std::string dir = DirName(target);
  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  InstallStopHandlers();
  // A file without a name vanishes by itself however the run ends.
#ifdef O_TMPFILE
  if (::access("/proc/self/fd", X_OK) == 0) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      s.file = SystemFile::Adopt(fd);
      s.unnamed = true;
    }
  }
#endif
  // Else a hidden name, removed on failure and on the stop signals.
  for (int tries = 0; !s.file.IsOpen(); ++tries) {
    if (tries == 100) return s.Fail(error);
    const std::string name = FreshName(dir);
    StopSignalsHeld hold;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      s.file = SystemFile::Adopt(fd);
      s.named = name;
      Arm(name);
    } else if (errno != EEXIST) {
      return s.Fail(error);
    }
  }
  s.replaces = exists;
  if (exists) {
    // The old file's owner and permission bits. Only the owner may be
    // refused, for a user who may not give files away; bits that cannot be
    // kept would leave a private report readable to others.
    (void)::fchown(static_cast<int>(s.file.handle()), old.st_uid, old.st_gid);
    if (::fchmod(static_cast<int>(s.file.handle()), old.st_mode & 07777) != 0) return s.Fail(error);
  }
  return true;
}

bool ReplacingFile::PutInPlace(int* error) {
  State& s = *state_;
  if (s.unnamed && s.replaces) StartWritingOut(static_cast<int>(s.file.handle()));
  if (s.unnamed && !s.Name(error)) return false;
  if (!s.file.Close(error)) return false;
  StopSignalsHeld hold;
  if (::rename(s.named.c_str(), s.target.c_str()) != 0) return s.Fail(error);  // ~State removes the new file
  s.named.clear();
  Disarm();
  return true;
}

#endif  // RELJOIN_POSIX
