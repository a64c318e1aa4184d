#include "merge.h"

#include "partition.h"

void MergeFrames(SpillFile& sequence, const std::vector<SpillFile*>& parts, std::size_t buffer,
                 const std::function<void(std::string_view)>& row, const std::function<void()>& frameEnd) {
  sequence.Flush();
  ByteReader order(sequence, buffer);
  std::vector<std::unique_ptr<ByteReader>> readers;
  for (SpillFile* part : parts) {
    part->Flush();
    readers.push_back(std::make_unique<ByteReader>(*part, buffer));
  }
  std::string bytes;
  for (unsigned char p; order.Next(&p);) {
    if (p == kInNoPart) {
      if (frameEnd) frameEnd();
      continue;
    }
    ByteReader& reader = *readers[p];
    for (std::uint64_t length; reader.NextVarint(&length) && length > 0;) {
      bytes.clear();
      reader.NextBytes(static_cast<std::size_t>(length - 1), bytes);
      row(bytes);
    }
    if (frameEnd) frameEnd();
  }
}
