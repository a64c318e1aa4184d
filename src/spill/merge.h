// Putting the results of parts back in left order. Each part writes, for
// each of its left rows in order, a frame of the result rows that row made
// (FrameWriter); the sequence of parts the left rows went to (partition.h)
// then says which part's next frame comes next (MergeFrames). So the merged
// rows come in left-row order, and within a left row in the order its part
// made them: byte for byte what joining the sides whole gives.
#ifndef RELJOIN_MERGE_H
#define RELJOIN_MERGE_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "row_store.h"
#include "spill/spill_file.h"

/// Writes frames: a left row's result, as pieces each written as its length
/// plus one and its bytes, then a zero. A piece is a result row in the row
/// encoding, or, where the frames hold text, as many rows' text as fill a
/// piece. Not copyable: it owns its file.
class FrameWriter {
 public:
  /// Appends the text of a result row (a left row and the values it adds)
  /// to `out`: how the frames' readers want their rows.
  using MakeText = void (*)(ByteBuffer& out, std::string_view left, std::string_view extras);

  /// Frames of rows, or, with `makeText`, of their text.
  FrameWriter(const std::string& folder, std::size_t buffer, MakeText makeText = nullptr)
      : file_(folder, buffer), makeText_(makeText) {}
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  /// A result row of the current left row, in two runs of values.
  void Row(std::string_view left, std::string_view extras) {
    ++rows_;
    if (makeText_ != nullptr) return AddText(left, extras);
    PutVarint(bytes_, left.size() + extras.size() + 1);
    bytes_.append(left);
    bytes_.append(extras);
    if (bytes_.size() >= kGather) Spill();
  }
  /// Ends the current left row's frame; the next row begins the next one.
  void EndFrame() {
    if (line_.size() > 0) PutLines();
    bytes_ += '\0';
    if (bytes_.size() >= kGather) Spill();
  }
  /// Result rows written so far.
  std::uint64_t rows() const { return rows_; }
  /// Writes what is gathered: done before reading.
  void Flush() {
    Spill();
    file_.Flush();
  }
  SpillFile& file() { return file_; }

 private:
  static constexpr std::size_t kGather = 4096;
  static constexpr std::size_t kLines = 64 << 10;  // a piece of lines, at most about
  void Spill() {
    file_.Append(bytes_);
    bytes_.clear();
  }
  void AddText(std::string_view left, std::string_view extras) {
    makeText_(line_, left, extras);
    if (line_.size() >= kLines) PutLines();
  }
  void PutLines() {
    PutVarint(bytes_, line_.size() + 1);
    bytes_.append(line_.data(), line_.size());
    line_.resize(0);
    if (bytes_.size() >= kGather) Spill();
  }

  SpillFile file_;
  MakeText makeText_;
  std::string bytes_;
  ByteBuffer line_;  // text of the current frame not yet put
  std::uint64_t rows_ = 0;
};

/// Calls row(bytes) for each result row of the frames in `parts`, in the
/// order `sequence` gives: for each byte of it, the next frame of that part
/// (none for kInNoPart), and frameEnd() after each frame when given. Each
/// part is read through `buffer` bytes; a part the sequence never names may
/// be null. Throws SpillFailed.
void MergeFrames(SpillFile& sequence, const std::vector<SpillFile*>& parts, std::size_t buffer,
                 const std::function<void(std::string_view)>& row, const std::function<void()>& frameEnd = {});

#endif  // RELJOIN_MERGE_H
