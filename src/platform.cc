#include "platform.h"

#include <cerrno>
#include <chrono>
#include <random>
#include <streambuf>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__unix__) || defined(__APPLE__)
#define RELJOIN_POSIX 1
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#else
#include <filesystem>
#include <fstream>
#include <iostream>
#endif

std::pair<std::uint64_t, std::uint64_t> RandomKey() {
  try {
    std::random_device device;
    auto word = [&device] { return (std::uint64_t{device()} << 32) ^ device(); };
    return {word(), word()};
  } catch (const std::exception&) {
    // No random source: the clock and an address are what is left. Even a
    // known key costs no more than O(log n) per lookup (hashing.h).
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto place = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&now));
    return {now * 0x9E3779B97F4A7C15ULL, place ^ (now >> 17)};
  }
}

void GiveBackFreedMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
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
#endif

void ThreadStart::Steer(std::thread& thread) {
#if defined(__linux__)
  const cpu_set_t* all = Processors();
  const int here = ::sched_getcpu();
  if (all != nullptr && here >= 0 && here < CPU_SETSIZE && CPU_ISSET(here, all)) {
    cpu_set_t elsewhere = *all;
    CPU_CLR(here, &elsewhere);
    moved_ = ::pthread_setaffinity_np(thread.native_handle(), sizeof elsewhere, &elsewhere) == 0;
  }
#else
  (void)thread;
#endif
  steered_.store(true, std::memory_order_release);
}

void ThreadStart::Arrive() {
  while (!steered_.load(std::memory_order_acquire)) std::this_thread::yield();
#if defined(__linux__)
  if (moved_) ::pthread_setaffinity_np(::pthread_self(), sizeof *Processors(), Processors());
#endif
}

#if RELJOIN_POSIX

namespace {

// ---- Cleanup on signals -------------------------------------------------------
// A named new report is removed when the run is stopped by a signal; the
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

// Holds back the stop signals for its lifetime, so that a name is made and
// noted for cleanup, or a file renamed and forgotten, as one step.
class HoldSignals {
 public:
  HoldSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    for (int signal : kStopSignals) sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, &saved_);
  }
  ~HoldSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  HoldSignals(const HoldSignals&) = delete;
  HoldSignals& operator=(const HoldSignals&) = delete;

 private:
  sigset_t saved_;
};

bool Arm(const std::string& path) {
  if (path.size() >= sizeof cleanupPath) return false;
  std::memcpy(cleanupPath, path.c_str(), path.size() + 1);
  cleanupArmed = 1;
  return true;
}

void Disarm() { cleanupArmed = 0; }

// ---- Paths --------------------------------------------------------------------

std::string DirName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path with every symbolic link of its last part followed, so that the
// link stays and the file it points to is replaced. False, with errno set,
// on a loop.
bool FollowLinks(std::string path, std::string* target) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = path;
      return true;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
    if (length < 0) return false;
    link.resize(static_cast<std::size_t>(length));
    path = link[0] == '/' ? link : DirName(path) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

// A name for a new file in `dir` that no file has: random, hidden.
std::string FreshName(const std::string& dir) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::uint64_t bits = RandomKey().first;
  std::string name = dir + "/.reljoin-";
  for (int i = 0; i < 10; ++i, bits /= 36) name += kDigits[bits % 36];
  return name;
}

// Writes straight to a file descriptor, no buffer of its own (the report is
// written in large pieces); records the errno of the first write that fails.
class FdBuf : public std::streambuf {
 public:
  int fd = -1;
  int error = 0;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n && error == 0) {
      const ssize_t wrote = ::write(fd, s + done, static_cast<std::size_t>(n - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        error = wrote < 0 ? errno : EIO;
        break;
      }
      done += wrote;
    }
    return done;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
};

}  // namespace

struct ReportFile::File {
  enum class Kind { kNone, kDirect, kUnnamed, kNamed };

  FdBuf buf;
  std::ostream stream{&buf};
  Kind kind = Kind::kNone;
  std::string target;  // where the report ends up
  std::string named;   // the new file's name, while it has one

  ~File() {
    if (buf.fd >= 0) ::close(buf.fd);
    if (!named.empty()) {
      ::unlink(named.c_str());
      Disarm();
    }
  }

  // Gives the unnamed new file a name beside the report.
  bool Name() {
    const std::string self = "/proc/self/fd/" + std::to_string(buf.fd);
    for (int tries = 0; tries < 100; ++tries) {
      const std::string name = FreshName(DirName(target));
      HoldSignals hold;
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named = name;
        Arm(named);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // Closes the file; false, with errno set, when the system reports a
  // failure only now (some file systems write at close).
  bool Close() {
    const int fd = buf.fd;
    buf.fd = -1;
    return ::close(fd) == 0;
  }
};

ReportFile::ReportFile() : file_(std::make_unique<File>()) {}
ReportFile::~ReportFile() = default;

std::ostream& ReportFile::stream() { return file_->stream; }
int ReportFile::writeErrno() const { return file_->buf.error; }

bool ReportFile::Open(const std::string& path, int* error) {
  File& f = *file_;
  auto fail = [&] {
    *error = errno;
    return false;
  };
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return fail();
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return fail();
  }
  auto openDirect = [&] {
    f.buf.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (f.buf.fd < 0) return fail();
    f.kind = File::Kind::kDirect;
    return true;
  };
  // A terminal, a pipe, a device: written as it is opened.
  if (exists && !S_ISREG(st.st_mode)) return openDirect();
  // A report that may not be written must not be replaced either.
  if (exists && ::access(path.c_str(), W_OK) != 0) return fail();
  if (!FollowLinks(path, &f.target)) return fail();
  const std::string dir = DirName(f.target);

  InstallStopHandlers();
  // A file without a name vanishes by itself however the run ends.
#ifdef O_TMPFILE
  if (::access("/proc/self/fd", X_OK) == 0) {
    f.buf.fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (f.buf.fd >= 0) f.kind = File::Kind::kUnnamed;
  }
#endif
  // Else a hidden name, removed on failure and on the stop signals.
  for (int tries = 0; f.kind == File::Kind::kNone && tries < 100; ++tries) {
    const std::string name = FreshName(dir);
    HoldSignals hold;
    f.buf.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f.buf.fd >= 0) {
      f.kind = File::Kind::kNamed;
      f.named = name;
      Arm(name);
    } else if (errno != EEXIST) {
      // Also in a folder we may not write in: a report written in place
      // there would be cut by a failure, so it is refused, as sed -i does.
      return fail();
    }
  }
  if (f.kind == File::Kind::kNone) return fail();
  if (exists) {
    // The old report's owner and permission bits; only the owner can be
    // refused, for a user who may not give files away.
    (void)::fchown(f.buf.fd, st.st_uid, st.st_gid);
    ::fchmod(f.buf.fd, st.st_mode & 07777);
  }
  return true;
}

bool ReportFile::Commit(int* error) {
  File& f = *file_;
  auto fail = [&](int e) {
    *error = e;
    return false;
  };
  if (f.buf.error != 0) return fail(f.buf.error);
  if (f.kind == File::Kind::kUnnamed && !f.Name()) return fail(errno);
  if (!f.Close()) return fail(errno);
  if (f.kind == File::Kind::kDirect) return true;
  HoldSignals hold;
  if (::rename(f.named.c_str(), f.target.c_str()) != 0) return fail(errno);  // ~File removes the new file
  f.named.clear();
  Disarm();
  return true;
}

bool ReportFile::OpenStandardOutput(int* error) {
  file_->buf.fd = ::dup(STDOUT_FILENO);
  if (file_->buf.fd < 0) {
    *error = errno;
    return false;
  }
  file_->kind = File::Kind::kDirect;
  return true;
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void KeepRunningPastFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

namespace {
// Gives `advice` for the whole units of `unit` bytes (a power of two) that
// lie within [p, p + bytes): the system takes advice for whole pages only.
[[maybe_unused]] void AdviseWithin(void* p, std::size_t bytes, std::uintptr_t unit, int advice) {
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + unit - 1) & ~(unit - 1);
  const std::uintptr_t last = (begin + bytes) & ~(unit - 1);
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, advice);
}
}  // namespace

void AdviseHugePages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  AdviseWithin(p, bytes, kHugePage, MADV_HUGEPAGE);
#else
  (void)p, (void)bytes;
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

#else  // Standard C++ only: a new file beside the report, renamed over it.

struct ReportFile::File {
  std::ofstream file;
  std::ostream* stream = &file;
  std::string target, named;
  ~File() {
    if (file.is_open()) file.close();
    std::error_code ignored;
    if (!named.empty()) std::filesystem::remove(named, ignored);
  }
};

ReportFile::ReportFile() : file_(std::make_unique<File>()) {}
ReportFile::~ReportFile() = default;

std::ostream& ReportFile::stream() { return *file_->stream; }
int ReportFile::writeErrno() const { return errno != 0 ? errno : EIO; }

bool ReportFile::OpenStandardOutput(int*) {
  file_->stream = &std::cout;
  return true;
}

bool StandardErrorIsTerminal() { return false; }

bool ReportFile::Open(const std::string& path, int* error) {
  file_->target = path;
  file_->named = path + ".reljoin-new";
  errno = 0;
  file_->file.open(file_->named, std::ios::binary | std::ios::trunc);
  if (!file_->file) {
    file_->named.clear();
    *error = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool ReportFile::Commit(int* error) {
  if (file_->stream != &file_->file) {
    file_->stream->flush();
    *error = *file_->stream ? 0 : EIO;
    return *error == 0;
  }
  file_->file.close();
  if (!file_->file) {
    *error = errno != 0 ? errno : EIO;
    return false;
  }
  std::error_code failed;
  std::filesystem::rename(file_->named, file_->target, failed);
  if (failed) {
    *error = failed.value();
    return false;
  }
  file_->named.clear();
  return true;
}

void KeepRunningPastFileSizeLimit() {}

void AdviseHugePages(void*, std::size_t) {}

void BackNow(void*, std::size_t) {}

#endif
