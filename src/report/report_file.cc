#include "report/report_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <streambuf>
#include <vector>

#include "base/parallel.h"
#include "port/platform.h"

namespace {

// The bytes gathered for each write past the system's cache, in each of two
// blocks: a sixteenth of the share of the budget past which a report goes
// past the cache, within these, so that a small budget keeps small blocks
// (they are outside the budget, as the program's other fixed buffers are:
// with -S 6M the two take what one block of an eighth took, which a chain's
// peak within 13 MB needs).
constexpr std::size_t kLeastPastCacheBlock = std::size_t{64} << 10;
constexpr std::size_t kMostPastCacheBlock = std::size_t{1} << 20;

// Writes straight to a file, with no buffer of its own (the report is
// written in large pieces); records the error of the first write that fails.
// Where text files end their lines with CR LF, each newline becomes one.
// Past `pastCacheFrom` bytes, the rest goes past the system's cache of file
// pages, gathered in blocks: a report larger than the cache should hold
// would otherwise fill it (and on a VM whose host takes freed memory back,
// each fresh page costs more than writing it to the disk). Such a write
// waits for the disk: a full block is written on a helper, where one is
// free, while the next is gathered in a second block.
class FileBuf : public std::streambuf {
 public:
  SystemFile* file = nullptr;
  int error = 0;
  std::uint64_t pastCacheFrom = ~std::uint64_t{0};
  std::uint64_t pastCacheShare = 0;  // what the blocks past the cache are sized to

  FileBuf() = default;
  FileBuf(const FileBuf&) = delete;
  FileBuf& operator=(const FileBuf&) = delete;
  ~FileBuf() override {
    WaitForWrites();
    for (char* block : blocks_) FreeAligned(block);
  }

  // Writes what is gathered, the last bytes through the cache. False when
  // a write fails.
  bool Finish() {
    if (error != 0 || !Settle()) return false;
    if (!pastCache_ && gathered_ == 0) return true;
    // The block in flight may have ended the writes past the cache: then
    // this one goes through it too (WriteBlocks).
    char* block = blocks_[current_];
    const std::size_t whole = gathered_ - gathered_ % kPastCacheUnit;
    if (!WriteBlocks(block, whole)) return false;
    const std::size_t rest = gathered_ - whole;
    gathered_ = 0;
    if (pastCache_ && !StopPastCache()) return false;
    return Write(block + whole, rest);
  }

  // Waits for a block in flight, whatever came of it: before the file is
  // closed, on a run that ends without Finish.
  void WaitForWrites() {
    if (inFlight_) inFlight_->Wait();
    inFlight_.reset();
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (error != 0) return 0;
    if (kCarriageReturnLineEnds) return WriteWithCarriageReturns(s, static_cast<std::size_t>(n)) ? n : 0;
    return Put(s, static_cast<std::size_t>(n)) ? n : 0;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  bool Write(const char* s, std::size_t n) {
    if (!file->WriteAll(s, n, &error)) return false;
    written_ += n;
    return true;
  }

  bool Put(const char* s, std::size_t n) {
    if (!pastCache_ && written_ + n > pastCacheFrom) {
      // Through the cache up to where the file's position is a whole unit.
      const std::size_t lead = std::min<std::size_t>(n, (kPastCacheUnit - written_ % kPastCacheUnit) % kPastCacheUnit);
      if (!Write(s, lead)) return false;
      s += lead;
      n -= lead;
      if (written_ % kPastCacheUnit == 0) StartPastCache();
    }
    if (!pastCache_) return Write(s, n);
    while (n > 0) {
      const std::size_t take = std::min(n, blockBytes_ - gathered_);
      std::memcpy(blocks_[current_] + gathered_, s, take);
      gathered_ += take;
      s += take;
      n -= take;
      if (gathered_ == blockBytes_) {
        gathered_ = 0;
        if (!WriteFullBlock()) return false;
        if (!pastCache_) return Write(s, n);
      }
    }
    return true;
  }

  void StartPastCache() {
    blockBytes_ = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(pastCacheShare / 16, kLeastPastCacheBlock, kMostPastCacheBlock));
    blockBytes_ -= blockBytes_ % kPastCacheUnit;
    pastCacheFrom = ~std::uint64_t{0};  // tried once
    for (char*& block : blocks_) block = static_cast<char*>(AllocateAligned(kPastCacheUnit, blockBytes_));
    pastCache_ = blocks_[0] != nullptr && StartWritesPastCache(*file);
  }

  // Hands the current block, full, to a helper to write past the cache,
  // once the block before is written, and gathers on in the other. Without
  // a second block it is written now; with one helper free or none, here
  // once the next is full (the same code): the last helper free is kept
  // for the work that starts meanwhile, which would otherwise run on its
  // calling thread alone.
  bool WriteFullBlock() {
    if (!Settle()) return false;
    char* block = blocks_[current_];
    if (!pastCache_ || blocks_[1] == nullptr) return WriteBlocks(block, blockBytes_);
    inFlight_.emplace(/*useHelper=*/HelpersFree() >= 2, [this, block] {
      flight_ = Flight{};
      flight_.ok = WriteOnce(*file, block, blockBytes_, &flight_.wrote, &flight_.refused);
    });
    flightBlock_ = block;
    current_ ^= 1;
    return true;
  }

  // Waits for the block in flight, if any, and takes in how its write went:
  // what it did not write (refused, or short of a whole unit) is written as
  // WriteBlocks writes it. False when a write fails.
  bool Settle() {
    if (!inFlight_) return true;
    inFlight_->Wait();
    inFlight_.reset();
    if (!TakeIn(flight_.ok, flight_.refused, blockBytes_, &flight_.wrote)) return false;
    return WriteBlocks(flightBlock_ + flight_.wrote, blockBytes_ - flight_.wrote);
  }
  bool StopPastCache() {
    pastCache_ = false;
    return StopWritesPastCache(*file, &error);
  }

  // Writes `n` bytes (whole units, aligned) past the cache; where the file
  // system refuses such a write, or one goes short of a whole unit (a file
  // size limit, a full disk), the rest goes through the cache, which says
  // why it cannot be written where there is a reason.
  bool WriteBlocks(const char* s, std::size_t n) {
    while (n > 0 && pastCache_) {
      std::size_t wrote = 0;
      int refused = 0;
      const bool ok = WriteOnce(*file, s, n, &wrote, &refused);
      if (!TakeIn(ok, refused, n, &wrote)) return false;
      s += wrote;
      n -= wrote;
    }
    return Write(s, n);
  }

  // Takes in how one write of `n` bytes past the cache went (here or on a
  // helper): a refusal (EINVAL) wrote nothing, and where bytes are left after
  // a refusal or a write short of a whole unit, the rest goes through the
  // cache. False when the write failed.
  bool TakeIn(bool ok, int refused, std::size_t n, std::size_t* wrote) {
    if (!ok) {
      if (refused != EINVAL) {
        error = refused;
        return false;
      }
      *wrote = 0;
    }
    written_ += *wrote;
    return *wrote == n || (*wrote != 0 && *wrote % kPastCacheUnit == 0) || StopPastCache();
  }

  bool WriteWithCarriageReturns(const char* s, std::size_t n) {
    text_.clear();
    for (const char* end = s + n; s != end;) {
      const char* line = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)));
      if (line == nullptr) {
        text_.append(s, end);
        break;
      }
      text_.append(s, line);
      text_ += "\r\n";
      s = line + 1;
    }
    return file->WriteAll(text_.data(), text_.size(), &error);
  }

  // How the write of the block in flight went, set on the helper and read
  // here once it is waited for.
  struct Flight {
    bool ok = false;
    std::size_t wrote = 0;
    int refused = 0;
  };

  std::string text_;  // a piece with its line ends made CR LF
  std::uint64_t written_ = 0;
  bool pastCache_ = false;
  char* blocks_[2] = {nullptr, nullptr};  // aligned, for the writes past the cache
  int current_ = 0;                       // the block being gathered
  std::size_t blockBytes_ = 0, gathered_ = 0;
  std::optional<Background> inFlight_;  // the other block's write
  const char* flightBlock_ = nullptr;
  Flight flight_;
};

}  // namespace

struct ReportFile::State {
  // Before the files close: a block may still be written on a helper.
  ~State() { buf.WaitForWrites(); }

  FileBuf buf;
  std::ostream stream{&buf};
  SystemFile direct;                       // written as it is opened
  SystemFile held;                         // or first held here, until released
  std::optional<ReplacingFile> replacing;  // or a new file put in place on Commit
};

ReportFile::ReportFile() : state_(std::make_unique<State>()) {}
ReportFile::~ReportFile() = default;

std::ostream& ReportFile::stream() { return state_->stream; }
void ReportFile::WritePastCacheFrom(std::uint64_t bytes, std::uint64_t share) {
  if (!state_->replacing) return;
  state_->buf.pastCacheFrom = bytes;
  state_->buf.pastCacheShare = share;
}
int ReportFile::writeErrno() const { return state_->buf.error; }

bool ReportFile::Open(const std::string& path, int* error) {
  State& s = *state_;
  PathInfo info;
  if (!Inspect(path, &info, error)) return false;
  if (info.kind == PathInfo::Kind::kDirectory) {
    *error = EISDIR;
    return false;
  }
  if (info.kind == PathInfo::Kind::kOther) {  // a terminal, a pipe, a device
    if (!OpenForWriting(path, &s.direct, error)) return false;
    s.buf.file = &s.direct;
    return true;
  }
  // A report that may not be written must not be replaced either.
  if (info.kind == PathInfo::Kind::kRegular && info.writeError != 0) {
    *error = info.writeError;
    return false;
  }
  std::string target;
  if (!FollowLinks(path, &target, error)) return false;
  s.replacing.emplace();
  if (!s.replacing->Create(target, error)) return false;
  s.buf.file = &s.replacing->file();
  return true;
}

bool ReportFile::OpenStandardOutput(int* error) {
  if (!::OpenStandardOutput(&state_->direct, error)) return false;
  state_->buf.file = &state_->direct;
  return true;
}

bool ReportFile::HoldUntilReleased(const std::string& folder, int* error) {
  State& s = *state_;
  if (!s.direct.IsOpen()) return true;
  if (!CreateTemporaryFile(folder, &s.held, error)) return false;
  s.buf.file = &s.held;
  return true;
}

bool ReportFile::Release(int* error) {
  State& s = *state_;
  if (!s.held.IsOpen()) return true;
  if (s.buf.error != 0) {
    *error = s.buf.error;
    return false;
  }
  // The held text has its line ends as written: copied as it is.
  std::vector<char> piece(std::size_t{1} << 20);
  for (std::uint64_t at = 0;;) {
    std::size_t got = 0;
    if (!s.held.ReadAt(at, piece.data(), piece.size(), &got, error)) return false;
    if (got == 0) break;
    if (!s.direct.WriteAll(piece.data(), got, error)) return false;
    at += got;
  }
  s.buf.file = &s.direct;
  return s.held.Close(error);
}

bool ReportFile::Commit(int* error) {
  State& s = *state_;
  if (s.buf.error != 0) {
    *error = s.buf.error;
    return false;
  }
  if (!s.buf.Finish()) {
    *error = s.buf.error;
    return false;
  }
  if (s.replacing) return s.replacing->PutInPlace(error);
  return s.direct.Close(error);
}
