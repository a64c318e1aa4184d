/*
 * Spreads rows over part files and, if sequenced, logs each Add's part in call order, the order
 * MergeFrames reads parts back in.
 */
#include "partition.h"

PartedRows::PartedRows(const std::string& folder, std::size_t parts, std::size_t buffer, bool sequenced) {
  for (std::size_t p = 0; p < parts; ++p) parts_.push_back(std::make_unique<RowFile>(folder, buffer));
  if (sequenced) sequence_ = std::make_unique<SpillFile>(folder, buffer);
}

void PartedRows::Add(std::size_t p, std::string_view left, std::string_view extras) {
  if (p != kInNoPart) parts_[p]->Add(left, extras);
  if (!sequence_) return;
  // One byte per call, kInNoPart included, so p must fit in a byte.
  sequenceBytes_ += static_cast<char>(p);
  if (sequenceBytes_.size() >= 4096) {
    sequence_->Append(sequenceBytes_);
    sequenceBytes_.clear();
  }
}

void PartedRows::Flush() {
  for (auto& part : parts_) part->Flush();
  if (!sequence_) return;
  // Up to 4095 bytes may still wait here.
  sequence_->Append(sequenceBytes_);
  sequenceBytes_.clear();
  sequence_->Flush();
}
