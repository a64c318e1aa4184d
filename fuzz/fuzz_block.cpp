// One relation block's text through the block parser (from a view and in
// place, with and without notes, which must all agree, every note on a line
// of the block) and the printer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "block_parser.h"
#include "relacio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Relacio relation;
  relation.Pharse(text);
  if (relation.columns.empty() || relation.rows.empty()) std::abort();  // a block always yields both
  ByteBuffer buffer;
  buffer.append(text);
  Relacio inPlace;
  inPlace.Pharse(std::move(buffer));
  if (inPlace.name != relation.name || !(inPlace.rows == relation.rows)) std::abort();

  const std::size_t firstLine = 5;
  const std::size_t lastLine = firstLine + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  for (bool parseInPlace : {false, true}) {
    Findings findings;
    const BlockNotes notes{firstLine, &findings};
    Relacio noted;
    if (parseInPlace) {
      ByteBuffer copy;
      copy.append(text);
      ParseBlockInPlace(std::move(copy), &noted, &notes);
    } else {
      ParseBlock(text, &noted, &notes);
    }
    if (noted.name != relation.name || !(noted.rows == relation.rows) || noted.columns.size() != relation.columns.size())
      std::abort();
    for (const Finding& finding : findings.Shown())
      if (finding.line < firstLine || finding.line > lastLine) std::abort();
  }
  std::ostringstream out;
  relation.Print(out);
  return 0;
}
