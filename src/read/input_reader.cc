#include "read/input_reader.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/hashing.h"
#include "read/block_parser.h"

bool ReadCommand(LineReader& input, std::string& command) {
  std::string_view line;
  do {
    if (!input.Next(line)) return false;
  } while (iswhiteline(line));
  command.assign(line);
  return true;
}

namespace {

// A line of spaces and tabs, with a tab: not blank, though it looks it.
bool BlanksWithATab(std::string_view line) {
  return line.find('\t') != std::string_view::npos && line.find_first_not_of(" \t") == std::string_view::npos;
}

// Lines are handed from the reading thread to the parsing one in pieces of
// about this many bytes: few hand-overs, and little memory held (each page
// of it costs a fault the first time, several microseconds on some virtual
// machines).
constexpr std::size_t kHandOverBytes = std::size_t{256} << 10;
// Pieces read and not yet parsed, at most.
constexpr std::size_t kPiecesInFlight = 4;

// Whole lines of one or more blocks, each line followed by a newline.
struct Piece {
  struct Part {
    std::size_t begin, end;  // in text
    std::size_t firstLine;   // the input line of the part's first line
    bool startsBlock, endsBlock;
    std::vector<std::size_t> tabLines;  // lines of blanks with a tab that join the block here
    std::size_t lines = 0;
  };
  ByteBuffer text;
  std::vector<Part> parts;
  std::size_t remaining = 0;  // bytes of input left after the piece, as far as known
  RowsAhead ahead;            // the rows of its one part, where the reading thread parsed them
};

// Lines of this many bytes on average, or longer, are parsed ahead, as the
// result's long lines are made where they are looked up: the parsing thread
// copies such rows in much less time than it parses them. Shorter lines are
// parsed nearly as fast as their rows are copied, and the work moved only
// takes a processor from the threads beside (the first relation's repeats
// are found while the second is read). Measured: 182-byte lines 4 to 6 %
// faster, 59-byte lines no faster, 16-byte lines 6 % slower.
constexpr std::size_t kReadAheadFromLine = 128;

// Whether the reading thread may parse a piece's rows ahead of the parsing
// thread: long lines from the middle of one block, with no notes to take.
// The parsing thread takes the rows only where no row of the piece before is
// left open.
bool MayReadAhead(const Piece& piece, bool noting) {
  if (noting || piece.parts.size() != 1) return false;
  const Piece::Part& part = piece.parts.front();
  return !part.startsBlock && !part.endsBlock && part.end - part.begin >= kReadAheadFromLine * part.lines;
}

// Cuts the input into pieces, on the reading thread.
class PieceReader {
 public:
  PieceReader(LineReader& input, bool noting) : input_(input), noting_(noting) {}

  // Fills `piece`; false when the input holds no more blocks.
  bool Fill(Piece& piece) {
    piece.text.resize(0);
    piece.parts.clear();
    while (piece.text.size() < kHandOverBytes) {
      if (!inBlock_) {
        // Blank lines before a block; at the end of the input, no block.
        if (input_.AtEnd()) break;
        std::string_view line;
        do {
          if (!input_.Next(line)) return Done(piece);
        } while (iswhiteline(line));
        inBlock_ = true;
        linesInBlock_ = 0;
        tabLine_ = 0;
        piece.parts.push_back({piece.text.size(), 0, input_.LineNumber(), true, false, {}});
        Append(piece, line);
      } else {
        piece.parts.push_back({piece.text.size(), 0, input_.LineNumber() + 1, false, false, {}});
      }
      // The rest of the block, up to a blank line or the end of the input (a
      // failure ends it too), or as much of it as fills the piece.
      Piece::Part& part = piece.parts.back();
      std::string_view line;
      std::size_t lines;
      while (piece.text.size() < kHandOverBytes) {
        if (input_.NextPlain(kHandOverBytes - piece.text.size(), line, lines)) {
          AppendPlain(piece, line, lines);
          continue;
        }
        if (!input_.Next(line) || iswhiteline(line)) {
          part.endsBlock = true;
          inBlock_ = false;
          break;
        }
        Append(piece, line);
      }
      part.end = piece.text.size();
    }
    piece.remaining = input_.Remaining();
    return !piece.parts.empty();
  }

 private:
  bool Done(Piece& piece) {
    piece.remaining = 0;
    return !piece.parts.empty();
  }

  void Append(Piece& piece, std::string_view line) {
    if (noting_) {
      // A run of such lines inside a block, with more of the block after it.
      const bool tabs = BlanksWithATab(line);
      if (tabLine_ != 0 && !tabs) piece.parts.back().tabLines.push_back(tabLine_), tabLine_ = 0;
      if (linesInBlock_ > 0 && tabs && tabLine_ == 0) tabLine_ = input_.LineNumber();
    }
    ++linesInBlock_;
    ++piece.parts.back().lines;
    piece.text.append(line);
    piece.text.push_back('\n');
  }

  // Lines as NextPlain gives them: none is blank, so none holds a tab alone.
  void AppendPlain(Piece& piece, std::string_view lines, std::size_t count) {
    if (tabLine_ != 0) piece.parts.back().tabLines.push_back(tabLine_), tabLine_ = 0;
    linesInBlock_ += count;
    piece.parts.back().lines += count;
    piece.text.append(lines);
  }

  LineReader& input_;
  const bool noting_;
  bool inBlock_ = false;
  std::size_t linesInBlock_ = 0;
  std::size_t tabLine_ = 0;
};

// Parses pieces, on the parsing thread, and hands each relation over.
class PieceParser {
 public:
  PieceParser(const RelationHandlers& handlers, InputNotes* notes) : handlers_(handlers), notes_(notes) {}

  void Parse(Piece& piece) {
    for (const Piece::Part& part : piece.parts) {
      if (part.startsBlock) Begin(part.firstLine, piece.remaining + (piece.text.size() - part.begin));
      tabLines_.insert(tabLines_.end(), part.tabLines.begin(), part.tabLines.end());
      Rows& rows = kept_ != nullptr ? *kept_ : scratch_;
      const std::size_t from = rows.size();
      const std::string_view text(piece.text.data() + part.begin, part.end - part.begin);
      // Rows parsed ahead are of a piece of one part: that part's, where made.
      if (parser_->Feed(text, part.endsBlock, rows, part.lines, piece.ahead) && !headerHandled_) {
        headerHandled_ = true;
        if (handlers_.header) kept_ = handlers_.header(index_, relation_);
        if (kept_ != nullptr && kept_ != &scratch_) {
          // The relation keeps its rows: from here they go to its own store,
          // given room for the rest of the input on a guess (only the part
          // written is ever touched), rows as long as these.
          *kept_ = std::move(scratch_);
          const std::size_t rowBytes = kept_->empty() ? 0 : kept_->ByteSize() / kept_->size() + 1;
          const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(room_, handlers_.keptAtMost));
          kept_->ReserveGuess(room, rowBytes == 0 ? 0 : room / rowBytes);
          scratch_ = Rows();
        }
      }
      if (headerHandled_ && handlers_.rows) handlers_.rows(index_, relation_, kept_ ? *kept_ : scratch_, from);
      if (kept_ == nullptr) scratch_.clear();
      if (part.endsBlock) End();
    }
  }

 private:
  void Begin(std::size_t firstLine, std::size_t room) {
    relation_ = Relacio();
    kept_ = nullptr;
    headerHandled_ = false;
    room_ = room;
    tabLines_.clear();
    where_ = BlockNotes{firstLine, nullptr};
    if (notes_ != nullptr) {
      notes_->relationLines.push_back(firstLine);
      where_.findings = &notes_->findings;
      where_.quoting = &notes_->quoting.emplace_back();
    }
    parser_ = std::make_unique<BlockParser>(&relation_, notes_ ? &where_ : nullptr);
    if (handlers_.begin) handlers_.begin(index_, room);
  }

  void End() {
    if (notes_ != nullptr) {
      for (std::size_t line : tabLines_)
        notes_->findings.Note(FindingKind::kTabLine, line, relation_.name, [&] {
          return "a line of blanks holding a tab is not blank: the lines around it are read as one relation, " +
                 relation_.name;
        });
      NoteSameName();
    }
    parser_.reset();
    if (handlers_.end) handlers_.end(index_, relation_);
    ++index_;
  }

  // A name read before: kept by its hash, not its text, so that a file of a
  // million relations costs a few bytes each.
  void NoteSameName() {
    const std::size_t line = notes_->relationLines.back();
    const auto [first, fresh] = firstLines_.emplace(hasher_(relation_.name), line);
    if (fresh) return;
    const std::size_t firstLine = first->second;
    notes_->findings.Note(FindingKind::kSameName, line, relation_.name, [&] {
      return "a relation named " + relation_.name + " was read at line " + std::to_string(firstLine) +
             " already; a command that names it joins both";
    });
  }

  const RelationHandlers& handlers_;
  InputNotes* notes_;
  std::size_t index_ = 0;
  Relacio relation_;
  std::unique_ptr<BlockParser> parser_;
  BlockNotes where_{0, nullptr};
  bool headerHandled_ = false;
  Rows* kept_ = nullptr;  // where the rows go when the relation keeps them
  Rows scratch_;          // else, a piece's rows until they are handed over
  std::size_t room_ = 0;  // bytes of input from the block on, as far as known
  std::vector<std::size_t> tabLines_;
  std::unordered_map<std::uint64_t, std::size_t> firstLines_;  // by the name's hash
  Hasher hasher_{RandomKey().first, RandomKey().second};
};

}  // namespace

void ReadRelations(LineReader& input, const Parallelism& parallel, InputNotes* notes,
                   const RelationHandlers& handlers) {
  PieceReader reader(input, notes != nullptr);
  PieceParser parser(handlers, notes);
  Piece pieces[kPiecesInFlight];
  for (Piece& piece : pieces) {
    // Filled over and over: backed once, at once.
    piece.text.BackAhead();
    piece.text.reserve(kHandOverBytes + kMaxLine + 1);
  }
  // A helper pays for itself on a large input only; an input of unknown size
  // may be large.
  const std::size_t size = input.Remaining();
  // The parsing thread sets the pace, and the reading one waits for it most
  // of the time: where the parser has a piece queued behind the one it is
  // on, the reader parses the next itself, and the parser only copies its
  // rows.
  const bool noting = notes != nullptr;
  Conveyor(
      parallel.ForBlock(size == 0 ? kHandOverBytes : size), kPiecesInFlight,
      [&](std::size_t slot, std::size_t waiting) {
        Piece& piece = pieces[slot];
        piece.ahead.made = false;
        if (!reader.Fill(piece)) return false;
        if (waiting >= 2 && MayReadAhead(piece, noting)) {
          const Piece::Part& part = piece.parts.front();
          BlockParser::ReadAhead(std::string_view(piece.text.data() + part.begin, part.end - part.begin), part.lines,
                                 piece.ahead);
        }
        return true;
      },
      [&](std::size_t slot) { parser.Parse(pieces[slot]); });
}

std::vector<Relacio> LoadAll(LineReader& input, const Parallelism& parallel, InputNotes* notes) {
  std::vector<Relacio> relations;
  RelationHandlers handlers;
  handlers.header = [](std::size_t, Relacio& relation) { return &relation.rows; };
  handlers.end = [&relations](std::size_t, Relacio& relation) { relations.push_back(std::move(relation)); };
  ReadRelations(input, parallel, notes, handlers);
  return relations;
}

std::vector<Relacio> LoadAll(LineReader& input) { return LoadAll(input, Parallelism()); }
