// The relation block parser: turns the text of one block (its lines, each
// followed by a newline) into a relation's name, column declarations and
// rows. It accepts any text and never fails: malformed text is read by the
// same scanning rules as any other, and every scan stops at the end of the
// text, which is its first zero byte. It starts no thread; it throws only
// when memory runs out or a relation passes the row store's limits.
#ifndef RELJOIN_BLOCK_PARSER_H
#define RELJOIN_BLOCK_PARSER_H

#include <string_view>

#include "relacio.h"
#include "row_store.h"

/// Sets the relation's name and appends the columns and rows of `text`.
void ParseBlock(std::string_view text, Relacio* relation);

/// ParseBlock for a block held in `text`, whose buffer becomes the relation's
/// row store when it has no rows yet, so that the block is not held twice.
void ParseBlockInPlace(ByteBuffer&& text, Relacio* relation);

#endif  // RELJOIN_BLOCK_PARSER_H
