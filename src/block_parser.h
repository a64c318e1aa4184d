// The relation block parser: turns the text of one block (its lines, each
// followed by a newline) into a relation's name, column declarations and
// rows. It accepts any text and never fails: malformed text is read by the
// same scanning rules as any other, and every scan stops at the end of the
// text, which is its first zero byte. It starts no thread; it throws only
// when memory runs out or a relation passes the row store's limits.
#ifndef RELJOIN_BLOCK_PARSER_H
#define RELJOIN_BLOCK_PARSER_H

#include <string_view>

#include "findings.h"
#include "relacio.h"
#include "row_store.h"

/// Where a block stands in the input, and where to note what its reading did
/// (findings.h).
struct BlockNotes {
  std::size_t firstLine;  // the input line of the block's first line
  Findings* findings;
};

/// Sets the relation's name and appends the columns and rows of `text`.
/// With `notes`, also notes what the reading did that may not have been
/// meant; the relation comes out the same either way.
void ParseBlock(std::string_view text, Relacio* relation, const BlockNotes* notes = nullptr);

/// ParseBlock for a block held in `text`, whose buffer becomes the relation's
/// row store when it has no rows yet, so that the block is not held twice.
/// `lines`, when not 0, is how many lines the text has at most, which spares
/// counting them to size the store.
void ParseBlockInPlace(ByteBuffer&& text, Relacio* relation, const BlockNotes* notes = nullptr, std::size_t lines = 0);

#endif  // RELJOIN_BLOCK_PARSER_H
