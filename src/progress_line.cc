/*
 * Keeps one status line on standard error, redrawn by a ticker from byte and row counters. Say and
 * Draw take the same mutex, so a message and a redraw do not mix, and drawn_ records whether a
 * line must be erased first. Stop ends the ticker before it erases the line.
 */
#include "progress_line.h"

#include <cstdio>
#include <filesystem>

#include "read/findings.h"
#include "port/platform.h"

namespace {

// A path as the line names it: its last part, or what "-" stands for.
std::string DisplayName(const std::string& path, const char* dash) {
  if (path == "-") return dash;
  return std::filesystem::path(path).filename().string();
}

// Decimal megabytes: 2,500,000 bytes give "2.5 MB".
std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

ProgressLine::ProgressLine(bool show, const std::string& input, std::uint64_t inputSize, const std::string& report)
    : input_(DisplayName(input, "standard input")),
      report_(DisplayName(report, "standard output")),
      inputSize_(inputSize) {
  if (show) ticker_ = std::make_unique<Ticker>(std::chrono::milliseconds(250), [this] { Draw(); });
}

void ProgressLine::Say(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Back to the first column and erase to the line's end, so the message replaces the status text.
  WriteStandardError(drawn_ ? "\r\033[K" + text : text);
}

void ProgressLine::Stop() {
  ticker_.reset();  // no tick runs after this
  if (drawn_) WriteStandardError("\r\033[K");
  drawn_ = false;
}

void ProgressLine::Draw() {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Nothing is drawn in the first second, so short runs show no line.
  if (seconds < 1) return;
  std::string text = "reljoin: ";
  if (!writing_.load(std::memory_order_relaxed)) {
    text += "reading " + input_ + ": " + Megabytes(bytesRead.Get());
    // A size of 0 leaves out the total.
    if (inputSize_ > 0) text += " of " + Megabytes(inputSize_);
  } else {
    text +=
        "writing " + report_ + ": " + Megabytes(bytesWritten.Get()) + ", " + Grouped(resultRows.Get()) + " result rows";
  }
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, ", %.0f s", seconds);
  text += elapsed;
  if (text.size() > 79) text.resize(79);  // one line on any terminal: "\r" must reach its start
  std::lock_guard<std::mutex> lock(mutex_);
  WriteStandardError("\r" + text + "\033[K");
  drawn_ = true;
}
