/*
 * Rows are handed to their part's file, made on first use, while part numbers gather in memory and
 * go to the sequence in blocks, with Flush writing the rest.
 */
#include "spill/partition.h"

PartedRows::PartedRows(const std::string& folder, std::size_t parts, std::size_t buffer, bool sequenced)
    : parts_(parts), folder_(folder), buffer_(buffer) {
  if (sequenced) sequence_ = std::make_unique<SpillFile>(folder, buffer);
}

RowFile& PartedRows::part(std::size_t p) {
  if (!parts_[p]) parts_[p] = std::make_unique<RowFile>(folder_, buffer_);
  return *parts_[p];
}

void PartedRows::Add(std::size_t p, std::string_view left, std::string_view extras) {
  if (p != kInNoPart) part(p).Add(left, extras);
  if (!sequence_) return;
  // One byte per row, kInNoPart included: part 200 becomes 0xC8, which MergeFrames reads back as
  // unsigned.
  sequenceBytes_ += static_cast<char>(p);
  if (sequenceBytes_.size() >= 4096) {
    sequence_->Append(sequenceBytes_);
    sequenceBytes_.clear();
  }
}

void PartedRows::Flush() {
  for (auto& part : parts_)
    if (part) part->Flush();
  if (!sequence_) return;
  sequence_->Append(sequenceBytes_);
  sequenceBytes_.clear();
  sequence_->Flush();
}
