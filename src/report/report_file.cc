#include "report/report_file.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <streambuf>
#include <vector>

#include "port/platform.h"

namespace {

// Writes straight to a file, with no buffer of its own (the report is
// written in large pieces); records the error of the first write that fails.
// Where text files end their lines with CR LF, each newline becomes one.
class FileBuf : public std::streambuf {
 public:
  SystemFile* file = nullptr;
  int error = 0;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (error != 0) return 0;
    if (kCarriageReturnLineEnds) return WriteWithCarriageReturns(s, static_cast<std::size_t>(n)) ? n : 0;
    return file->WriteAll(s, static_cast<std::size_t>(n), &error) ? n : 0;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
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

  std::string text_;  // a piece with its line ends made CR LF
};

}  // namespace

struct ReportFile::State {
  FileBuf buf;
  std::ostream stream{&buf};
  SystemFile direct;                       // written as it is opened
  SystemFile held;                         // or first held here, until released
  std::optional<ReplacingFile> replacing;  // or a new file put in place on Commit
};

ReportFile::ReportFile() : state_(std::make_unique<State>()) {}
ReportFile::~ReportFile() = default;

std::ostream& ReportFile::stream() { return state_->stream; }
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
  if (s.replacing) return s.replacing->PutInPlace(error);
  return s.direct.Close(error);
}
