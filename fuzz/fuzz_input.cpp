// The bytes of an input file through the whole run, in memory: the command
// line, the relations, the join of the listed ones, the report. The report
// must match the joined relation printed, and every join of two loaded
// relations must match plain nested loops. Read with notes, the input must
// give the same relations, and every note a line of the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "read/command_parser.h"
#include "read/input_reader.h"
#include "read/line_reader.h"
#include "nested_loop_join.h"
#include "relacio.h"
#include "report/report.h"
#include "test_util.h"

namespace {

// A join's output can be as large as the product of its inputs; past this
// many row pairs the input only tests loading and printing.
constexpr double kMaxPairs = 1e5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
    JoinListed(relations, names).Print(held);
    if (streamed.str() != held.str()) std::abort();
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
