#include "input_reader.h"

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

std::vector<Relacio> LoadAll(LineReader& input, const Parallelism& parallel) {
  std::vector<Relacio> relations;
  // A block is parsed (on the helper, when large) while the next one is read.
  ByteBuffer pending;
  std::unique_ptr<Background> parsing;
  auto finishParsing = [&] {
    if (parsing) parsing->Wait();
    parsing.reset();
  };
  std::string_view line;
  while (!input.AtEnd()) {
    do {
      if (!input.Next(line)) {  // only blank lines were left
        finishParsing();
        return relations;
      }
    } while (iswhiteline(line));
    // Room for the rest of the input: only the part written is ever touched,
    // and the parser gives back the rest.
    ByteBuffer block;
    block.reserve(input.Remaining() + 1);
    // Next fails once the end is reached, so a last line without newline ends
    // the block as the end of the input does.
    do {
      block.append(line);
      block.push_back('\n');
    } while (input.Next(line) && !iswhiteline(line));
    finishParsing();
    pending = std::move(block);
    Relacio& relation = relations.emplace_back();
    parsing = std::make_unique<Background>(parallel.ForBlock(pending.size()),
                                           [&relation, &pending] { ParseBlockInPlace(std::move(pending), &relation); });
  }
  finishParsing();
  return relations;
}

std::vector<Relacio> LoadAll(LineReader& input) { return LoadAll(input, Parallelism()); }
