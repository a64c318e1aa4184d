// Findings: what the lenient reading did that a user may not have meant. The
// input format rejects nothing, so a small slip can read as something quite
// different; the parts that read the input note such places as they pass
// them, when asked, so that a warning always says what the reading did.
//
// A careless export can hold millions of findings alike; only a few of each
// kind about each relation are shown, and only those are kept: the rest are
// counted. So asking for warnings costs about what reading without them does.
#ifndef RELJOIN_FINDINGS_H
#define RELJOIN_FINDINGS_H

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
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
  kRowGoesOn,        // a row line ends with a comma: the row takes the next line's values
  kNameHoldsComma,   // a column name holds a ',' or ')': no blank between it and its type
  kTypeOfWords,      // a column's type gathered from more than one word
  kDoubleQuote,      // a value begins with a double quote, which groups nothing
  kNoParenthesis,    // a header without "(": the character after the name is taken for it
  kHeaderAsCommand,  // the first line reads like a relation header: the command is missing
  kCommaInType,      // a type with a comma inside its parentheses, as numeric(10,2)
  kDoubledQuote,     // '' inside a quoted value: a quote ends it, two stand for no quote
  kQuotedAndBare,    // a shared column quoted on one side and bare on the other
  kExtraOperands,    // operands past REPORT, ignored
};

/// What findings of `kind` are, in the plural, for the line that counts
/// those not shown: "rows with fewer values than columns".
const char* KindInPlural(FindingKind kind);

/// How the values of one column were written, as far as the reading saw
/// them: the first value in single quotes, and the first without. A join
/// compares values with their quotes, so a column quoted on one side and
/// bare on the other matches nothing. Intentionally copyable.
struct ColumnQuoting {
  bool quoted = false, bare = false;
  std::string quotedExample, bareExample;
};

/// One finding: where, about what, and what the reading did.
struct Finding {
  FindingKind kind;
  std::size_t line;  // in the input file, from 1
  std::string relation;
  std::string message;
};

/// The findings of one reading, as they are shown. Intentionally copyable.
class Findings {
 public:
  static constexpr std::size_t kShownAlike = 3;

  /// Notes a finding at `line` about `relation` (empty for the command
  /// line); message() makes its text, and is called only when the finding
  /// may be shown: among the first kShownAlike of its kind about its
  /// relation, by line and then by the order noted.
  template <class Message>
  requires std::invocable<Message>
  void Note(FindingKind kind, std::size_t line, std::string_view relation, Message message) {
    Alike& alike = Find(kind, relation);
    const std::uint64_t order = noted_++;
    ++alike.count;
    const std::size_t at = alike.PlaceOf(line, order);
    if (at > kShownAlike) return;
    std::string text;
    if (at < kShownAlike) text = message();  // the one past them is only where the count is shown
    alike.Insert(at, {Finding{kind, line, std::string(relation), std::move(text)}, order});
  }

  /// Note with a message made already: for findings that are few.
  void Note(FindingKind kind, std::size_t line, std::string_view relation, std::string message) {
    Note(kind, line, relation, [&message] { return std::move(message); });
  }

  /// Appends the findings of a part of the input read elsewhere, as if they
  /// were noted after these: for a reading whose parts note on threads of
  /// their own. (The reading notes in one place, so only the tests call it.)
  void Append(const Findings& other);

  bool empty() const { return noted_ == 0; }

  /// The findings to show, in line order (those of one line in the order
  /// noted): the first kShownAlike of each kind about each relation, and
  /// after them one finding saying how many more there are, at the line of
  /// the first not shown.
  std::vector<Finding> Shown() const;

 private:
  struct Kept {
    Finding finding;
    std::uint64_t order;  // among every finding noted
  };
  // Findings of one kind about one relation: the first kShownAlike + 1 by
  // line and order, and how many there are.
  struct Alike {
    std::vector<Kept> first;
    std::uint64_t count = 0;
    // Where a finding would stand among `first`; past kShownAlike, nowhere.
    std::size_t PlaceOf(std::size_t line, std::uint64_t order) const;
    void Insert(std::size_t at, Kept kept);
  };
  struct Key {
    FindingKind kind;
    std::string relation;
  };
  struct KeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.kind != b.kind ? a.kind < b.kind : std::string_view(a.relation) < std::string_view(b.relation);
    }
  };
  struct KeyView {
    FindingKind kind;
    std::string_view relation;
  };

  Alike& Find(FindingKind kind, std::string_view relation);

  std::map<Key, Alike, KeyLess> alike_;
  std::uint64_t noted_ = 0;
  // Notes come in runs of one kind about one relation (a block's rows): the
  // last one found, which a copy does not share.
  struct Last {
    const Key* key = nullptr;
    Alike* alike = nullptr;
    Last() = default;
    Last(const Last&) {}
    Last& operator=(const Last&) { return *this = Last(); }
    Last& operator=(Last&&) = default;
  } last_;
};

/// `n` with its thousands grouped: 4,210.
std::string Grouped(std::uint64_t n);

#endif  // RELJOIN_FINDINGS_H
