// The layout of the input file: the command line, blank lines, blocks.
#include <future>
#include <string>
#include <vector>

#include "line_reader.h"
#include "parallel.h"
#include "relacio.h"

bool ReadCommand(LineReader& input, std::string& command) {
  std::string_view line;
  do {
    if (!input.Next(line)) return false;
  } while (iswhiteline(line));
  command.assign(line);
  return true;
}

std::vector<Relacio> LoadAll(LineReader& input) {
  std::vector<Relacio> relations;
  // A large block is parsed on another thread while the next one is read.
  std::future<Relacio> parsed;
  auto collect = [&] {
    if (parsed.valid()) relations.push_back(parsed.get());
  };
  std::string_view line;
  while (!input.AtEnd()) {
    do {
      if (!input.Next(line)) {  // only blank lines were left
        collect();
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
    collect();
    parsed = std::async(OnAnotherThreadIf(block.size() >= kLargeBlock), [text = std::move(block)]() mutable {
      Relacio relation;
      relation.Pharse(std::move(text));
      return relation;
    });
  }
  collect();
  return relations;
}
