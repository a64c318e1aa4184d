// Relations on text tables: what the driver uses, and where each part lives.
// The source lies in wings, each a folder of src/ that uses only the wings
// below it: the run (run.h, main.cpp) and the import of CSV (import/) >
// report/ > join/ > read/ and spill/ (neither uses the other) > this file
// and row_store.h > base/ > port/.
//
//   the relation and its lookups     Relacio, COLUMN (this file); its rows and
//                                    their encoding: row_store.h
//   the character tests              iswhite, skipwhite, iswhiteline
//                                    (read/chars.cc)
//   reading the input file           ReadCommand, LoadAll (read/input_reader.h);
//                                    lines: read/line_reader.h; a block:
//                                    read/block_parser.h
//   the command line                 ParseCommand (read/command_parser.h)
//   what the lenient reading did     read/findings.h, noted by the readers
//                                    when asked
//   which relations are joined       TimesListed, JoinOrder, JoinListed and
//                                    the notes on them (join/listing.h); the
//                                    listed relations as read, kept or
//                                    spilled: join/listed_relations.h
//   the natural join                 Relacio::Join (join/join.h); the right
//                                    side grouped by key: join/key_groups.h,
//                                    leaving out keys no left row has:
//                                    join/key_filter.h; hashing: base/hashing.h
//   chains of joins, in memory or    join/join_chain.h: each join holds its
//   within a memory budget           right side or splits it into parts
//                                    (join/partitioned_join.h), as the memory
//                                    model (join/join_memory.h) and what is
//                                    left of the budget (base/memory_budget.h)
//                                    say; parts split by spill/partition.h and
//                                    put back in order by spill/merge.h,
//                                    through the files of spill/spill_file.h
//   why the result is a set, and     join/repeats.h (every place a repeated
//   where repeats are dropped        row is marked or dropped)
//   the report                       WriteReport, WriteResult (report/report.h);
//                                    rendering: report/printer.h, and the
//                                    result as CSV: report/csv.h; the file and
//                                    when it replaces the old one:
//                                    report/report_file.h
//   one run, step by step            Run (run.h): what the tool does, which
//                                    the tests call as the tool does; how a
//                                    run ends: outcome.h
//   a CSV file as a relation block   Import (import/import.h), records read
//                                    by import/csv_reader.h
//   threads                          base/parallel.h, the only unit that
//                                    starts one
//   memory                           base/memory.h: huge pages for the
//                                    largest arrays, pages backed ahead,
//                                    ByteBuffer
//   the sizes hot loops work in      base/tuning.h
//   sixteen bytes at a step          base/byte_scan.h
//   the operating system             port/platform.h: randomness, the
//                                    terminal, memory advice, where threads
//                                    run, files
//   the driver                       main.cpp: the options, the messages, the
//                                    exit status; its progress line:
//                                    progress_line.h; the budget and threads
//                                    from the options: budget.h
//
// Texts are byte strings taken from the input as they stand: no trimming beyond
// what the parsers state, no case folding. Two texts are equal only when they
// hold the same bytes. Positions are plain integers; "not found" is -1.
//
// Only PrintTable, a diagnostic, prints. Functions that build relations throw
// std::bad_alloc when memory runs out and std::length_error past the row
// store's limits; functions that write throw WriteFailed (report/printer.h)
// when the stream fails, and those that spill SpillFailed
// (spill/spill_file.h): errors that stop a deep loop are exceptions, caught
// by the run, which turns them into its outcome.
#ifndef RELJOIN_RELACIO_H
#define RELJOIN_RELACIO_H

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "row_store.h"

class LineReader;

/// One column declaration: a name and a type text. The type is stored, copied
/// and printed; no lookup or join looks at it. Intentionally copyable.
struct COLUMN {
  std::string name;
  std::string type;
};

/// One relation: its column declarations, its name and its rows. A plain
/// value with public data; copies are deep. Nothing enforces the shape of the
/// data: column names may repeat and rows may be of any length.
class Relacio {
 public:
  std::vector<COLUMN> columns;
  std::string name;
  Rows rows;

  /// Position of the first column named `name`, or -1. A linear scan.
  int GetColumnIndex(std::string_view name) const;
  /// Position of the first stored row equal to `row` (same length, same
  /// values), or -1. A probe whose length differs from the column count is
  /// never found. A linear scan.
  std::ptrdiff_t Find(const Row& row) const;
  /// Appends `row` unless Find finds it, so a row of another length than the
  /// column list is always appended. This is the reference set insertion;
  /// the join reaches the same result without it (repeats.h).
  void Insert(Row row);

  /// The natural join of this relation (left) and `other` (right), named
  /// "result": the left columns, then the right columns whose names the left
  /// lacks; rows in left order, and within a left row in right order, repeats
  /// of rows holding one value per column removed (first kept). A pair that
  /// would read past the end of either row does not match. May use helper
  /// threads.
  Relacio Join(const Relacio& other) const;

  /// Parses one relation block (its lines, each followed by a newline) into
  /// this relation: sets the name, appends columns and rows. Never fails:
  /// malformed text is read leniently. The text ends at its first zero byte.
  /// A block given a piece at a time: BlockParser (block_parser.h).
  void Pharse(std::string_view text);

  /// Writes the report form: "NAME(col type, col type" on one line (no
  /// closing parenthesis), then one line per row with values joined by ",".
  void Print(std::ostream& out) const;
  /// Writes a diagnostic form on standard output.
  void PrintTable() const;
};

/// Reads the lines up to the first non-blank one into `command`. Returns false
/// when there is none, or the reader failed (see LineReader::failure()).
bool ReadCommand(LineReader& input, std::string& command);

/// Reads the relation blocks that follow the command line, in file order. A
/// block is a run of non-blank lines; blank lines (spaces only) separate
/// blocks. Stops at the end of the input or at the reader's first failure,
/// which the caller checks with input.failure(). May parse a large block on
/// a helper thread while it reads the next.
std::vector<Relacio> LoadAll(LineReader& input);

/// The relation names in the command line: after the first "(", names
/// separated by blanks or one comma, up to ")" or the end of the text.
std::vector<std::string> ParseCommand(std::string_view text);

/// Folds the relations whose names the command lists, in file order (and for
/// each relation, once per listing), by the natural join. The first match is
/// the result as read, renamed "result"; no match leaves a default relation.
Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names);

/// Writes the report: the command line, an empty line, every relation followed
/// by an empty line, and the join of the listed relations as JoinListed makes
/// it, named "result". The result is written as it is made, never held.
void WriteReport(std::ostream& out, std::string_view command, const std::vector<Relacio>& relations,
                 const std::vector<std::string>& names);

/// True for a space or a tab, and for a newline unless `stopAtNewline`.
bool iswhite(char c, bool stopAtNewline);
/// The first position at or after `pos` whose character is not blank in the
/// sense of iswhite; the end of the text at most.
std::size_t skipwhite(std::string_view text, std::size_t pos, bool stopAtNewline);
/// True when the line holds only spaces (an empty line too). A tab is not blank.
bool iswhiteline(std::string_view line);

#endif  // RELJOIN_RELACIO_H
