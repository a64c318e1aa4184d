// Where the report goes, and when it becomes the report.
#ifndef RELJOIN_REPORT_FILE_H
#define RELJOIN_REPORT_FILE_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

/// The report being written. When the report path names a regular file, or
/// nothing yet, the text goes to a new file beside it, which takes the
/// report's place only on Commit: until then, and whenever the run fails or
/// is stopped, the old report stays as it was and the new file disappears
/// (ReplacingFile, platform.h). The new report keeps the old one's
/// permission bits. A path that is a symbolic link keeps the link: the file
/// it points to is replaced. Any other path (a terminal, a pipe,
/// /dev/stdout), and standard output, is written directly, as it is opened.
/// Not copyable: it owns the open file.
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
  /// For a report written directly (standard output, a pipe, a device):
  /// holds what is written in a temporary file in `folder` until Release, so
  /// that a run that fails on its input has written nothing there. Nothing
  /// to do for a report that replaces a file, which is in place only on
  /// Commit. False, with errno in *error, when no temporary file can be made.
  bool HoldUntilReleased(const std::string& folder, int* error);
  /// Writes out what was held, and writes directly from then on. False, with
  /// errno in *error, when that fails.
  bool Release(int* error);
  /// For a report that replaces a file: past `bytes` of it, the rest is
  /// written past the system's cache of file pages, where the system can, in
  /// blocks sized to `share`, the size past which a report goes past the
  /// cache (`bytes`, unless the report is known to pass it and starts at once).
  void WritePastCacheFrom(std::uint64_t bytes, std::uint64_t share);
  /// The stream to write the report on. It fails at the first write that the
  /// system refuses.
  std::ostream& stream();
  /// errno of the first write that failed.
  int writeErrno() const;
  /// Puts the written report in place. Returns false, with errno in *error,
  /// when it cannot; the old report then stays as it was.
  bool Commit(int* error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

#endif  // RELJOIN_REPORT_FILE_H
