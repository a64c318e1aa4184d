/*
 * A single pass over the sequence drives the merge, while each part's reader keeps its own
 * position, so a part's next frame starts where its last one stopped.
 */
#include "spill/merge.h"

#include "spill/partition.h"

void MergeFrames(SpillFile& sequence, const std::vector<SpillFile*>& parts, std::size_t buffer,
                 const std::function<void(std::string_view)>& row, const std::function<void()>& frameEnd) {
  sequence.Flush();
  ByteReader order(sequence, buffer);
  std::vector<std::unique_ptr<ByteReader>> readers;
  // A part whose frames the sequence never names may have no file.
  for (SpillFile* part : parts) {
    if (part != nullptr) part->Flush();
    readers.push_back(part != nullptr ? std::make_unique<ByteReader>(*part, buffer) : nullptr);
  }
  std::string bytes;
  for (unsigned char p; order.Next(&p);) {
    if (p == kInNoPart) {
      if (frameEnd) frameEnd();
      continue;
    }
    ByteReader& reader = *readers[p];
    // Lengths are stored plus one: a zero ends the frame, while an empty row, stored as 1, still
    // reaches row().
    for (std::uint64_t length; reader.NextVarint(&length) && length > 0;)
      row(reader.NextView(static_cast<std::size_t>(length - 1), bytes));
    if (frameEnd) frameEnd();
  }
}
