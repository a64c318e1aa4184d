// One relation block's text through the block parser (whole, and in pieces
// cut at line ends, with and without notes, and with the pieces parsed ahead
// as by another thread, which must all agree, every note on a line of the
// block) and the printer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "read/block_parser.h"
#include "relacio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Relacio relation;
  relation.Pharse(text);
  if (relation.columns.empty() || relation.rows.empty()) std::abort();  // a block always yields both

  // Cut at the line ends whose byte after them is odd: pieces of whole lines,
  // as the reader hands them over. The text ends at its first zero byte.
  const std::string_view whole = text.substr(0, text.find('\0'));
  const std::size_t firstLine = 5;
  const std::size_t lastLine = firstLine + static_cast<std::size_t>(std::count(whole.begin(), whole.end(), '\n'));
  for (int way = 0; way < 3; ++way) {
    const bool noting = way == 1, ahead = way == 2;
    Findings findings;
    const BlockNotes notes{firstLine, &findings};
    Relacio pieced;
    BlockParser parser(&pieced, noting ? &notes : nullptr);
    RowsAhead rowsAhead;
    std::size_t from = 0;
    for (std::size_t p = 0; p < whole.size(); ++p)
      if (whole[p] == '\n' && p + 1 < whole.size() && (whole[p + 1] & 1)) {
        const std::string_view piece = whole.substr(from, p + 1 - from);
        if (ahead) {
          const auto lines = static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
          BlockParser::ReadAhead(piece, lines, rowsAhead);
          parser.Feed(piece, false, pieced.rows, lines, rowsAhead);
        } else {
          parser.Feed(piece, false, pieced.rows);
        }
        from = p + 1;
      }
    parser.Feed(whole.substr(from), true, pieced.rows);
    if (pieced.name != relation.name || !(pieced.rows == relation.rows) ||
        pieced.columns.size() != relation.columns.size())
      std::abort();
    for (const Finding& finding : findings.Shown())
      if (finding.line < firstLine || finding.line > lastLine) std::abort();
  }
  std::ostringstream out;
  relation.Print(out);
  return 0;
}
