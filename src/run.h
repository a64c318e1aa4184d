// One run of the tool, from the paths to the report in place: open the input
// and read its command line, open the report, read the relations (writing
// each as it is read, keeping the listed ones), note what the reading did,
// write the result, and put the report in place. The driver (main.cpp)
// parses the options, prints and chooses the exit status; tests call Run as
// the tool does.
#ifndef RELJOIN_RUN_H
#define RELJOIN_RUN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "budget.h"
#include "outcome.h"
#include "row_store.h"

/// What a run is asked to do. Intentionally copyable.
struct RunOptions {
  std::string input;      // a path, or "-" for standard input
  std::string report;     // a path, or "-" for standard output; unused by a check
  bool warnings = false;  // tell what the lenient reading did (-W)
  bool strict = false;    // and write no report when there is something to tell
  bool check = false;     // read and tell only
  bool csv = false;       // the result alone, as CSV
  Resources resources;
  /// Bytes of rows that one store holds in memory at most, whatever the
  /// budget: past them the rows spill, as past the budget. The row store's
  /// own limit, which tests lower.
  std::uint64_t holdAtMost = kStoreHoldsAtMost;
  /// What the options did that may not have been meant (operands ignored, a
  /// size raised): said, with warnings asked for, before the input's.
  std::vector<std::string> optionWarnings;
};

/// How the driver follows a run; each member may be left empty.
struct RunObserver {
  Counter* bytesRead = nullptr;     // input bytes read
  Counter* bytesWritten = nullptr;  // report bytes written
  Counter* resultRows = nullptr;    // result rows made
  /// A warning, as one line "reljoin: FILE:LINE: warning: ...".
  std::function<void(const std::string& line)> warning;
  /// The input is read: the result is being written.
  std::function<void()> writing;
};

/// Runs the tool. Throws std::bad_alloc when memory runs out and
/// std::length_error past the row store's limits; every other failure is in
/// the outcome.
Outcome Run(const RunOptions& options, const RunObserver& observer = {});

/// The size of the input at `path` when it is a regular file, else 0.
std::uint64_t InputSize(const std::string& path);

#endif  // RELJOIN_RUN_H
