// The relation block parser: turns the text of one block (its lines, each
// followed by a newline) into a relation's name, column declarations and
// rows. It accepts any text and never fails: malformed text is read by the
// same scanning rules as any other, and every scan stops at the end of the
// text, which is its first zero byte. It starts no thread; it throws only
// when memory runs out or a relation passes the row store's limits.
#ifndef RELJOIN_BLOCK_PARSER_H
#define RELJOIN_BLOCK_PARSER_H

#include <string>
#include <string_view>
#include <vector>

#include "read/findings.h"
#include "relacio.h"
#include "row_store.h"

/// Where a block stands in the input, and where to note what its reading did
/// (findings.h).
struct BlockNotes {
  std::size_t firstLine;  // the input line of the block's first line
  Findings* findings;
  std::vector<ColumnQuoting>* quoting = nullptr;  // when not null, filled for each column
};

/// Rows of the middle of a block parsed ahead of their turn, on another
/// thread than the block's parser, which takes them in place of parsing
/// their lines itself where they are what it would make. Reused from piece
/// to piece.
struct RowsAhead {
  Rows rows;
  std::size_t parsed = 0;   // bytes of the lines that the rows took; a row not complete begins there
  bool firstEmpty = false;  // whether the first row holds no values
  bool made = false;
};

/// Parses one block given a piece at a time, so that a block is never held
/// whole: the header once a piece closes it (or the block ends), then the
/// rows of each piece as they are complete. A row that a piece leaves open (a
/// quote not closed yet, a line that ends with a comma) waits for the next.
/// The relation's name and columns are set once the header is read; its rows
/// go wherever the caller says, piece by piece. The result is the same
/// however the block is cut. Not copyable: it holds the text not yet parsed.
class BlockParser {
 public:
  /// With `notes`, also notes what the reading did that may not have been
  /// meant; the relation comes out the same either way.
  BlockParser(Relacio* relation, const BlockNotes* notes = nullptr);
  BlockParser(const BlockParser&) = delete;
  BlockParser& operator=(const BlockParser&) = delete;

  /// Parses `lines`, the next whole lines of the block, each followed by a
  /// newline; `last` when the block ends with them. Appends the rows they
  /// complete to `rows`. Returns false while the header is not complete:
  /// then nothing is appended yet. `lineCount`, when not 0, is how many
  /// lines `lines` holds, which spares counting them to make room.
  bool Feed(std::string_view lines, bool last, Rows& rows, std::size_t lineCount = 0);
  /// Feed, taking the rows of `ahead` where ReadAhead made them of these
  /// lines and they are what Feed would make: where the block's header is
  /// read, no row is pending, and no notes are taken.
  bool Feed(std::string_view lines, bool last, Rows& rows, std::size_t lineCount, const RowsAhead& ahead);
  /// Parses `lines`, whole lines of a block with neither its header nor its
  /// end (`lineCount` of them), as Feed would where they begin a row, into
  /// `ahead`: on any thread, with no parser. Makes nothing where Feed would
  /// not parse them in one step, or where they hold a zero byte.
  static void ReadAhead(std::string_view lines, std::size_t lineCount, RowsAhead& ahead);

 private:
  bool ParseHeader(std::string_view text, bool last, std::size_t* rowsFrom);
  std::size_t ParseRows(std::string_view text, std::size_t p, bool last, std::size_t lines, Rows& rows);
  std::size_t ParseRowsFast(std::string_view text, std::size_t p, bool last, std::size_t lines, Rows& rows);
  void NoteRow(std::size_t line, std::size_t values);
  void NoteUnclosedQuote(std::string_view rest, std::size_t line);
  void NoteRowGoesOn(std::size_t line, std::size_t nextLine);
  void NoteDoubleQuote(std::string_view value, std::size_t line);
  void NoteDoubledQuote(std::string_view text, std::size_t line);
  void NoteQuoting(std::size_t column, std::string_view value);
  void Finish();

  Relacio* relation_;
  const BlockNotes* notes_;
  std::string pending_;  // text a piece left unparsed: the header so far, or a row not complete
  bool headerDone_ = false;
  std::size_t headerTried_ = 0;  // the text's size when the header was last tried
  std::size_t line_;             // the input line where parsing stands, with notes
  std::size_t headerLine_ = 0;
  std::size_t rowCount_ = 0;
  bool firstRowEmpty_ = false;
  std::size_t columnsBefore_;  // a relation may hold columns already: the block's are appended
};

/// Sets the relation's name and appends the columns and rows of `text`, a
/// whole block. With `notes`, also notes what the reading did that may not
/// have been meant; the relation comes out the same either way.
void ParseBlock(std::string_view text, Relacio* relation, const BlockNotes* notes = nullptr);

#endif  // RELJOIN_BLOCK_PARSER_H
