// The progress line on a terminal: what a run is doing and how far it has
// come. Part of the driver: nothing below it prints.
#ifndef RELJOIN_PROGRESS_LINE_H
#define RELJOIN_PROGRESS_LINE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/parallel.h"

/// Drawn on standard error once the run has lasted a second, redrawn four
/// times a second from the counters that the reading and the writing add
/// to, and erased when the run ends, before any message. Not copyable: it
/// owns the thread that draws it.
class ProgressLine {
 public:
  Counter bytesRead, bytesWritten, resultRows;

  /// `show`: draw at all (standard error is a terminal, and not --quiet).
  /// A path of "-" stands for standard input or output; `inputSize` is 0
  /// when unknown.
  ProgressLine(bool show, const std::string& input, std::uint64_t inputSize, const std::string& report);
  ~ProgressLine() { Stop(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// The reading is done: from now on the line counts what is written.
  void StartWriting() { writing_.store(true, std::memory_order_relaxed); }
  /// Prints `text` on standard error, above the line, which the next tick
  /// draws again.
  void Say(const std::string& text);
  /// Draws no more, and erases the line.
  void Stop();

 private:
  void Draw();

  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  const std::string input_, report_;
  const std::uint64_t inputSize_;
  std::atomic<bool> writing_{false};  // read by the ticks
  std::mutex mutex_;                  // between ticks and messages
  bool drawn_ = false;                // written by the ticks, read once they have stopped
  std::unique_ptr<Ticker> ticker_;
};

#endif  // RELJOIN_PROGRESS_LINE_H
