// The bytes of an input file through the whole run, in memory: the command
// line, the relations, the join of the listed ones, the report. The report
// must match the joined relation printed, and every join of two loaded
// relations must match plain nested loops. Joined with the relations spilled
// and no memory at all, the result must be the same bytes. Read with notes,
// the input must give the same relations, and every note a line of the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "base/memory_budget.h"
#include "join/listing.h"
#include "nested_loop_join.h"
#include "port/platform.h"
#include "read/command_parser.h"
#include "read/input_reader.h"
#include "read/line_reader.h"
#include "relacio.h"
#include "report/report.h"
#include "test_util.h"

namespace {

// A join's output can be as large as the product of its inputs; past this
// many row pairs the input only tests loading and printing.
constexpr double kMaxPairs = 1e5;
// Joined with no memory at all, every join splits its sides into parts in
// files, as deep as splits go: slower, so for fewer pairs.
constexpr double kMaxSpilledPairs = 1e4;

// The result of the listed relations, spilled to files and joined with no
// memory at all, as the report writes it.
std::string JoinedWithoutMemory(const std::vector<Relacio>& relations, const std::vector<std::string>& names) {
  std::vector<const Relacio*> all;
  for (const Relacio& relation : relations) all.push_back(&relation);
  const std::string folder = DefaultTemporaryFolder();
  std::vector<std::unique_ptr<RowFile>> files;
  std::vector<Side> sides;
  for (const Relacio* relation : JoinOrder(all, names)) {
    files.push_back(std::make_unique<RowFile>(folder, 4096));
    for (std::size_t r = 0; r < relation->rows.size(); ++r) files.back()->Add(relation->rows[r].bytes());
    files.back()->Flush();
    sides.push_back(Side{relation, files.back().get()});
  }
  MemoryBudget none(0);
  ResultOptions options;
  options.chain.budget = &none;
  options.chain.folder = folder;
  std::ostringstream text;
  OutBuffer out(text);
  WriteResult(out, sides, options);
  out.Finish();
  return text.str();
}

// The lines of `input`, its last line number and failure: one at a time,
// or, with `plain`, as many at once as NextPlain takes (some bytes at a time,
// by the input's first byte) and the others one at a time.
std::string Lines(const std::string& input, bool plain) {
  std::istringstream in(input);
  LineReader reader(in);
  std::string lines;
  const std::size_t most = input.empty() ? 1 : static_cast<unsigned char>(input[0]) + 1;
  for (std::string_view line;;) {
    std::size_t count;
    if (plain && reader.NextPlain(most, line, count)) {
      if (static_cast<std::size_t>(std::count(line.begin(), line.end(), '\n')) != count) std::abort();
      lines.append(line);
      continue;
    }
    if (!reader.Next(line)) break;
    lines.append(line);
    lines += '\n';
  }
  return lines + std::to_string(reader.LineNumber()) + ' ' + std::to_string(static_cast<int>(reader.failure()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (Lines(std::string(reinterpret_cast<const char*>(data), size), false) !=
      Lines(std::string(reinterpret_cast<const char*>(data), size), true))
    std::abort();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  LineReader reader(in);
  std::string command;
  if (!ReadCommand(reader, command)) return 0;
  const std::vector<Relacio> relations = LoadAll(reader);
  if (reader.failure() != LineReader::Failure::kNone) return 0;

  const std::vector<std::string> names = ParseCommand(command);

  {
    std::istringstream again(std::string(reinterpret_cast<const char*>(data), size));
    LineReader noted(again);
    std::string ignored;
    ReadCommand(noted, ignored);
    const std::size_t commandLine = noted.LineNumber();
    InputNotes notes;
    const std::vector<Relacio> same = LoadAll(noted, Parallelism(), &notes);
    if (same.size() != relations.size() || notes.relationLines.size() != relations.size()) std::abort();
    for (std::size_t i = 0; i < same.size(); ++i) {
      std::ostringstream a, b;
      same[i].Print(a);
      relations[i].Print(b);
      if (a.str() != b.str()) std::abort();
    }
    if (ParseCommand(command, &notes.findings, commandLine) != names) std::abort();
    std::vector<ListedInfo> infos;
    for (std::size_t i = 0; i < relations.size(); ++i)
      infos.push_back({&relations[i], relations[i].rows.size(), notes.relationLines[i]});
    NoteListed(infos, names, commandLine, notes.findings);
    const std::size_t lines = static_cast<std::size_t>(std::count(data, data + size, '\n')) + 1;
    for (const Finding& finding : notes.findings.Shown())
      if (finding.line < 1 || finding.line > lines) std::abort();
  }
  double pairs = 1;
  for (const Relacio& relation : relations)
    for (const std::string& name : names)
      if (relation.name == name) pairs *= static_cast<double>(relation.rows.size() + 1);
  if (pairs <= kMaxPairs) {
    // The report writes its last join as it makes it: it must read exactly
    // like the joined relation held in memory and printed.
    std::ostringstream streamed, held;
    WriteReport(streamed, command, relations, names);
    held << command << "\n\n";
    for (const Relacio& relation : relations) {
      relation.Print(held);
      held << '\n';
    }
    std::ostringstream result;
    JoinListed(relations, names).Print(result);
    held << result.str();
    if (streamed.str() != held.str()) std::abort();
    if (pairs <= kMaxSpilledPairs && JoinedWithoutMemory(relations, names) != result.str()) std::abort();
  }

  for (const Relacio& left : relations) {
    for (const Relacio& right : relations) {
      if (static_cast<double>(left.rows.size()) * static_cast<double>(right.rows.size()) > kMaxPairs) continue;
      const Relacio joined = left.Join(right);
      const Relacio expected = NestedLoopJoin(left, right);
      if (ColumnsOf(joined) != ColumnsOf(expected) || RowsOf(joined.rows) != RowsOf(expected.rows)) std::abort();
    }
  }
  return 0;
}
