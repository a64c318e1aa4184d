// How a run of the tool ends: an exit status, and the failure to tell.
#ifndef RELJOIN_OUTCOME_H
#define RELJOIN_OUTCOME_H

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

/// Exit statuses.
inline constexpr int kUsageError = 1;
inline constexpr int kFailed = 2;
inline constexpr int kWarned = 3;

/// Where a run failed: a file, a line in it (0 for none) and what happened.
struct Failure {
  std::string path;
  std::string message;
  std::size_t line = 0;
};

/// What a run ends with: an exit status, and the failure to tell, if any.
struct Outcome {
  int status = 0;
  std::optional<Failure> failure;
  Outcome(int status = 0) : status(status) {}
  Outcome(Failure failure) : status(kFailed), failure(std::move(failure)) {}
};

/// "reljoin: PATH:LINE: message" and a line end, without the line where
/// there is none: every message names its file so.
inline std::string Placed(const std::string& path, std::size_t line, const std::string& message) {
  std::string text = "reljoin: " + path;
  if (line > 0) text += ":" + std::to_string(line);
  return text + ": " + message + "\n";
}

#endif  // RELJOIN_OUTCOME_H
