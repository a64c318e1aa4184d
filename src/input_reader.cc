#include "input_reader.h"

#include <map>
#include <memory>
#include <string>

#include "block_parser.h"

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

// A block read and being parsed, with what its reading noted.
struct Block {
  ByteBuffer text;
  std::size_t firstLine = 0;
  std::size_t lines = 0;
  std::vector<std::size_t> mergingLines;  // lines that look blank but join the block
  Findings findings;
};

void NoteMergingLines(const Block& block, const Relacio& relation, Findings& findings) {
  for (std::size_t line : block.mergingLines)
    findings.Note(FindingKind::kTabLine, line, relation.name, [&] {
      return "a line of blanks holding a tab is not blank: the lines around it are read as one relation, " +
             relation.name;
    });
}

void NoteSameNames(const std::vector<Relacio>& relations, InputNotes& notes) {
  std::map<std::string_view, std::size_t> first;
  for (std::size_t i = 0; i < relations.size(); ++i) {
    const auto [at, fresh] = first.emplace(relations[i].name, i);
    if (!fresh)
      notes.findings.Note(FindingKind::kSameName, notes.relationLines[i], relations[i].name, [&] {
        return "a relation named " + relations[i].name + " was read at line " +
               std::to_string(notes.relationLines[at->second]) + " already; a command that names it joins both";
      });
  }
}

}  // namespace

std::vector<Relacio> LoadAll(LineReader& input, const Parallelism& parallel, InputNotes* notes,
                             const ParsedRelation& parsed) {
  std::vector<Relacio> relations;
  // A block is parsed (on a helper, when large) while the next one is read.
  Block pending;
  std::unique_ptr<Background> parsing;
  auto finishParsing = [&] {
    if (!parsing) return;
    parsing->Wait();
    parsing.reset();
    if (!notes) return;
    NoteMergingLines(pending, relations.back(), pending.findings);
    notes->findings.Append(pending.findings);
  };
  auto finished = [&](std::size_t index) {
    if (parsed) parsed(index, relations[index]);
  };
  std::string_view line;
  while (!input.AtEnd()) {
    do {
      if (!input.Next(line)) {  // only blank lines were left
        finishParsing();
        if (!relations.empty()) finished(relations.size() - 1);
        if (notes) NoteSameNames(relations, *notes);
        return relations;
      }
    } while (iswhiteline(line));
    Block block;
    block.text.BackAhead();
    block.firstLine = input.LineNumber();
    // Room for this line and the rest of the input, so that a large block
    // does not grow by copying: only the part written is ever touched, and
    // the parser gives back the rest. Only a guess: where the system will not
    // set that much aside at once (strict overcommit, a memory limit), the
    // block grows as it is read, and fails only if it does not fit.
    block.text.ReserveGuess(line.size() + 1 + input.Remaining());
    // Next fails once the end is reached, so a last line without newline ends
    // the block as the end of the input does.
    std::size_t tabLine = 0;
    do {
      if (notes) {
        if (tabLine != 0 && !BlanksWithATab(line)) block.mergingLines.push_back(tabLine), tabLine = 0;
        if (block.text.size() > 0 && BlanksWithATab(line) && tabLine == 0) tabLine = input.LineNumber();
      }
      block.text.append(line);
      block.text.push_back('\n');
      ++block.lines;
    } while (input.Next(line) && !iswhiteline(line));
    finishParsing();
    pending = std::move(block);
    Relacio& relation = relations.emplace_back();
    if (notes) notes->relationLines.push_back(pending.firstLine);
    parsing = std::make_unique<Background>(parallel.ForBlock(pending.text.size()), [&relation, &pending, notes] {
      const BlockNotes where{pending.firstLine, &pending.findings};
      ParseBlockInPlace(std::move(pending.text), &relation, notes ? &where : nullptr, pending.lines);
    });
    if (relations.size() >= 2) finished(relations.size() - 2);
  }
  finishParsing();
  if (!relations.empty()) finished(relations.size() - 1);
  if (notes) NoteSameNames(relations, *notes);
  return relations;
}

std::vector<Relacio> LoadAll(LineReader& input) { return LoadAll(input, Parallelism()); }
