// Findings: what the lenient reading did that a user may not have meant. The
// input format rejects nothing, so a small slip can read as something quite
// different; the parts that read the input note such places as they pass
// them, when asked, so that a warning always says what the reading did.
#ifndef RELJOIN_FINDINGS_H
#define RELJOIN_FINDINGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/// The kinds of findings. Notes of one kind about one relation are shown up
/// to kShownAlike; the rest are counted.
enum class FindingKind {
  kTypeEndsColumns,  // a type such as varchar(120) closes the column list at its ")"
  kUnclosedHeader,   // the column list runs to the end of the block
  kRepeatedColumn,   // a column name twice in one header
  kNoRows,           // a header without rows: one row without values
  kShortRow,         // fewer values than columns
  kLongRow,          // more values than columns
  kUnclosedQuote,    // a quote never closed: the rest of the block is one value
  kTabLine,          // a line of blanks with a tab: not blank, so blocks merge
  kSameName,         // two relations of one name
  kCommandWord,      // a command word other than join
  kUnclosedCommand,  // no "(" or no ")" in the command line
  kNoSuchRelation,   // a listed name that no relation bears
  kNoSharedColumn,   // two joined sides share no column: every pair matches
  kTypesDiffer,      // a shared column declared with two types
};

/// One finding: where, about what, and what the reading did.
struct Finding {
  FindingKind kind;
  std::size_t line;  // in the input file, from 1
  std::string relation;
  std::string message;
};

/// The findings of one reading, in the order noted. Intentionally copyable.
class Findings {
 public:
  static constexpr std::size_t kShownAlike = 3;

  void Note(FindingKind kind, std::size_t line, std::string relation, std::string message) {
    notes_.push_back({kind, line, std::move(relation), std::move(message)});
  }
  /// Appends the findings of a block read elsewhere.
  void Append(const Findings& other) { notes_.insert(notes_.end(), other.notes_.begin(), other.notes_.end()); }

  bool empty() const { return notes_.empty(); }
  const std::vector<Finding>& all() const { return notes_; }

  /// The findings to show, in line order (those of one line in the order
  /// noted): the first kShownAlike of each kind about each relation, and
  /// after them one finding saying how many more there are, at the line of
  /// the first not shown.
  std::vector<Finding> Shown() const;

 private:
  std::vector<Finding> notes_;
};

/// `n` with its thousands grouped: 4,210.
std::string Grouped(std::uint64_t n);

#endif  // RELJOIN_FINDINGS_H
