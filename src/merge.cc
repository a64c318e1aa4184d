#include "merge.h"

#include "csv.h"
#include "partition.h"

void FrameWriter::AddLine(std::string_view left, std::string_view extras) {
  // As the printer writes a row: the ends of its values become commas, the
  // last its line end, and a row without values an empty line.
  if (content_ == Content::kCsvLines) {
    AppendCsvLine(line_, left, extras);
    if (line_.size() >= kLines) PutLines();
    return;
  }
  const std::size_t at = line_.size();
  line_.append(left);
  line_.append(extras);
  if (line_.size() == at) {
    line_ += '\n';
  } else {
    EndsToSeparators(line_.data() + at, line_.data() + line_.size(), ',');
    line_[at + LastValueEnd(line_.size() - at)] = '\n';
  }
  if (line_.size() >= kLines) PutLines();
}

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
    for (std::uint64_t length; reader.NextVarint(&length) && length > 0;)
      row(reader.NextView(static_cast<std::size_t>(length - 1), bytes));
    if (frameEnd) frameEnd();
  }
}
