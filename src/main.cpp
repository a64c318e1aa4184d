// reljoin [OPTION]... INPUT REPORT: reads the command line and the relations
// of INPUT, joins the relations the command names, and writes the report to
// REPORT. Silent on success, apart from a progress line on a terminal and the
// warnings asked for; a failure is one line on standard error and exit status
// 1 (usage) or 2 (anything else), and leaves the previous report as it was.
// Under --strict and --check, warnings end the run with status 3.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "budget.h"
#include "read/command_parser.h"
#include "read/findings.h"
#include "read/input_file.h"
#include "read/input_reader.h"
#include "read/line_reader.h"
#include "join/listed_relations.h"
#include "port/platform.h"
#include "report/printer.h"
#include "progress_line.h"
#include "relacio.h"
#include "report/report.h"
#include "report/report_file.h"

namespace {

// The usage line of --help, and where to read more: after every wrong usage.
constexpr char kUsage[] =
    "usage: reljoin [OPTION]... INPUT REPORT\n"
    "Try 'reljoin --help' for more information.\n";

// The text of the relations after the last one listed that is held back, so
// that the grouping of its join overlaps the writing of both (RelationWriter,
// report.h), at most: past that it is written as it is read.
constexpr std::size_t kHoldAtMost = std::size_t{16} << 20;

// Exit statuses.
constexpr int kUsageError = 1;
constexpr int kFailed = 2;
constexpr int kWarned = 3;

constexpr char kHelp[] = R"(usage: reljoin [OPTION]... INPUT REPORT

Reads a command line such as join(PARTS, SUPPLY) and relation blocks from
INPUT, computes the natural join of the relations the command names, and
writes a report to REPORT: the command line, every relation as read, and the
result. INPUT or REPORT may be - for standard input or standard output.

Input: the first non-blank line is the command; every command is a natural
join of the names between its parentheses, in the order the relations stand
in the file. Then relation blocks, separated by blank lines (empty, or spaces
only): a header NAME(column type, ...) and one row per line. A comma or a
blank ends a value, and a line that ends with a comma goes on to the next; a
'quoted value' keeps its quotes, may hold commas, blanks and line ends, but
no single quote; double quotes are ordinary characters. Lines hold at most
254 bytes.

Options:
  -W, --warnings  say on standard error where the lenient reading did what
                  may not have been meant; the run is the same
  --strict        as -W, and write no report when there is a warning
  --check         read and check INPUT only (no REPORT), and print warnings
  --csv           write the result alone to REPORT, as CSV (RFC 4180): a
                  line of column names, then one line per row; a value in
                  single quotes loses them
  -S, --buffer-size=SIZE
                  keep the data within SIZE of memory, spilling the rest to
                  temporary files: a number and K (the default unit), M, G,
                  T, b for bytes, or % of the machine's memory, as sort takes
                  it (2M at least); by default half the machine's memory, and
                  less under a limit (ulimit -v, ulimit -d, a container's)
  -T, --temporary-directory=DIR
                  spill into DIR (default $TMPDIR, else /tmp); the files
                  have no name and vanish however the run ends
  --parallel=N    N threads work at once (default: the processors the
                  process may use); 1 runs everything on one thread
  -q, --quiet     no progress line on a terminal
  -h, --help      show this help and exit
  -V, --version   show the version and exit
  --              end of the options (for a path that begins with -)

Warnings: a type such as varchar(n) closing the column list, a header
without ')', a column declared twice, a header without rows, a row with more
or fewer values than columns, a quote never closed, a line of blanks with a
tab joining blocks, two relations of one name, a command word other than
join, a command without '(' or ')', a listed name naming no relation, joined
relations sharing no column, a shared column declared with two types, a
row line ending with a comma (its row takes the next line's values), a column
name holding a ',' or ')' (no blank before its type), a type made of more
than one word, a value beginning with a double quote.

Exit status:
  0  the report was written (with --check: nothing to warn of)
  1  wrong usage
  2  an error: INPUT cannot be read, a line is longer than 254 bytes, REPORT
     or a temporary file cannot be written, memory ran out; the previous
     REPORT is left as it was
  3  with --strict or --check: warnings; no report was written

The manual: man reljoin
)";

// What went wrong, to be printed once the progress line is gone.
struct Failure {
  std::string path;
  std::string message;
  std::size_t line = 0;
};

// "reljoin: PATH:LINE: message", without the line where there is none.
std::string Placed(const std::string& path, std::size_t line, const std::string& message) {
  std::string text = "reljoin: " + path;
  if (line > 0) text += ":" + std::to_string(line);
  return text + ": " + message + "\n";
}

int Print(const Failure& failure) {
  WriteStandardError(Placed(failure.path, failure.line, failure.message));
  return kFailed;
}

std::string Reason(int error, const char* fallback) { return error != 0 ? std::strerror(error) : fallback; }

struct Options {
  bool quiet = false;
  bool warnings = false, strict = false, check = false;
  bool csv = false;  // the result alone, as CSV
  std::string input, report;
  Resources resources;
};

// The option that getopt_long just refused, as the user wrote it: a long one
// by its name without any "=VALUE" (its code, `code`, may be no character at
// all), a short one as "-c".
std::string GivenOption(char** argv, int code) {
  const std::string_view word = argv[optind - 1] != nullptr ? argv[optind - 1] : "";
  if (word.size() > 2 && word.substr(0, 2) == "--") return std::string(word.substr(0, word.find('=')));
  return std::string("-") + static_cast<char>(code);
}

// Parses the command line into `options`. Returns -1 to go on, or the exit
// status when the run ends here (help, version, a wrong usage).
int ParseArguments(int argc, char** argv, Options* options) {
  enum { kStrict = 256, kCheck, kParallel, kCsv };
  static const option kLong[] = {{"warnings", no_argument, nullptr, 'W'},
                                 {"strict", no_argument, nullptr, kStrict},
                                 {"check", no_argument, nullptr, kCheck},
                                 {"csv", no_argument, nullptr, kCsv},
                                 {"buffer-size", required_argument, nullptr, 'S'},
                                 {"temporary-directory", required_argument, nullptr, 'T'},
                                 {"parallel", required_argument, nullptr, kParallel},
                                 {"quiet", no_argument, nullptr, 'q'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  const MemoryLimits limits = MemoryLimitsInForce();
  Resources& resources = options->resources;
  resources.memory = DefaultMemory(limits);
  resources.temporaryFolder = DefaultTemporaryFolder();
  resources.threads = ProcessorsAvailable();
  auto invalid = [](const char* what, const char* value) {
    WriteStandardError(std::string("reljoin: invalid ") + what + " '" + value + "'\n" + kUsage);
    return kUsageError;
  };
  opterr = 0;  // the messages are ours
  for (int c; (c = getopt_long(argc, argv, ":WqhVS:T:", kLong, nullptr)) != -1;) {
    switch (c) {
      case 'S':
        if (const auto size = ParseMemorySize(optarg, limits.physical))
          resources.memory = std::max(*size, kLeastMemory);
        else
          return invalid("buffer size", optarg);
        break;
      case 'T':
        if (optarg[0] == '\0') return invalid("temporary directory", optarg);
        resources.temporaryFolder = optarg;
        break;
      case kParallel:
        if (const auto threads = ParseThreadCount(optarg))
          resources.threads = *threads;
        else
          return invalid("number of threads", optarg);
        break;
      case 'W':
        options->warnings = true;
        break;
      case kStrict:
        options->strict = options->warnings = true;
        break;
      case kCheck:
        options->check = options->warnings = true;
        break;
      case kCsv:
        options->csv = true;
        break;
      case 'q':
        options->quiet = true;
        break;
      case 'h':
        std::fputs(kHelp, stdout);
        return 0;
      case 'V':
        std::printf("reljoin %s\n", RELJOIN_VERSION);
        return 0;
      case ':':
        WriteStandardError("reljoin: option '" + GivenOption(argv, optopt) + "' needs a value\n" + kUsage);
        return kUsageError;
      default: {
        const std::string given = GivenOption(argv, optopt);
        const bool known = optopt != 0 && given.size() > 2;  // a long option of ours given a value
        WriteStandardError("reljoin: " + (known ? "option '" + given + "' takes no value" : "unknown option '" + given + "'") +
                           "\n" + kUsage);
        return kUsageError;
      }
    }
  }
  // Further arguments are ignored.
  const int paths = options->check ? 1 : 2;
  if (argc - optind < paths) {
    WriteStandardError(options->check ? "usage: reljoin --check INPUT\nTry 'reljoin --help' for more information.\n"
                                      : kUsage);
    return kUsageError;
  }
  options->input = argv[optind];
  if (!options->check) options->report = argv[optind + 1];
  return -1;
}

std::optional<Failure> ReaderFailure(const std::string& path, const LineReader& reader, const InputFile& file) {
  switch (reader.failure()) {
    case LineReader::Failure::kLineTooLong:
      return Failure{path, "line longer than " + std::to_string(kMaxLine) + " bytes", reader.LineNumber()};
    case LineReader::Failure::kReadFailed:
      return Failure{path, Reason(file.error() != 0 ? file.error() : reader.failureErrno(), "read error")};
    case LineReader::Failure::kNone:
      break;
  }
  return std::nullopt;
}

// What a run ends with: a status, and the failure to print, if any.
struct Outcome {
  int status = 0;
  std::optional<Failure> failure;
  Outcome(int status = 0) : status(status) {}
  Outcome(Failure failure) : status(kFailed), failure(std::move(failure)) {}
};

Outcome Run(const Options& options) {
  const std::string& inputPath = options.input;
  const std::string& reportPath = options.report;
  // The input's size, when it is a file: 0 for a pipe or standard input.
  std::uintmax_t inputSize = 0;
  if (inputPath != "-") {
    std::error_code ec;
    inputSize = std::filesystem::file_size(NativePath(inputPath), ec);
    if (ec) inputSize = 0;
  }
  ProgressLine progress(!options.quiet && StandardErrorIsTerminal(), inputPath, inputSize, reportPath);

  if (inputPath != "-") {
    std::error_code ec;
    if (std::filesystem::is_directory(NativePath(inputPath), ec))
      return Failure{inputPath, std::make_error_code(std::errc::is_a_directory).message()};
  }
  InputFile file;
  int openError = 0;
  if (!file.Open(inputPath, &openError)) return Failure{inputPath, Reason(openError, "cannot open")};
  std::istream in(&file);

  // The first non-blank line is the command.
  LineReader reader(in);
  reader.CountInto(&progress.bytesRead);
  if (inputSize > 0) reader.SetSize(inputSize);
  std::string command;
  if (!ReadCommand(reader, command)) {
    if (auto failure = ReaderFailure(inputPath, reader, file)) return *failure;
    return Failure{inputPath, "no command line: the file holds no non-blank line"};
  }
  // With warnings asked for, the reading notes what it does; it reads alike.
  InputNotes notes;
  InputNotes* noting = options.warnings ? &notes : nullptr;
  const std::size_t commandLine = reader.LineNumber();
  const std::vector<std::string> names = ParseCommand(command, noting ? &notes.findings : nullptr, commandLine);

  // Each relation is written to the report as it is read, and only the
  // relations the command lists are kept. The new report replaces the old
  // one only once it is written whole; a report written directly (standard
  // output, a pipe) is held in a temporary file until the input is read, so
  // that a run that fails on its input writes nothing there.
  const bool writing = !options.check;
  ReportFile report;
  int error = 0;
  if (writing) {
    const bool opened = reportPath == "-" ? report.OpenStandardOutput(&error) : report.Open(reportPath, &error);
    if (!opened) return Failure{reportPath, Reason(error, "cannot create")};
    if (!report.HoldUntilReleased(options.resources.temporaryFolder, &error))
      return Failure{options.resources.temporaryFolder, Reason(error, "cannot create a temporary file")};
  }
  OutBuffer out(report.stream(), &progress.bytesWritten, options.csv);
  JoinOptions joinOptions;
  joinOptions.resultRows = &progress.resultRows;
  // The first join's left side is looked at as soon as it is read.
  JoinStart start(names, joinOptions);
  RelationWriter relations(out, kHoldAtMost, /*echo=*/!options.csv);
  ListedRelations listed(names, options.resources.memory, options.resources.temporaryFolder,
                         writing ? &relations : nullptr, writing ? &start : nullptr);
  try {
    if (writing && !options.csv) {
      out.Put(command);
      out.Put("\n\n");
    }
    RelationHandlers handlers;
    handlers.header = [&](std::size_t, Relacio& relation) { return listed.Header(relation); };
    handlers.rows = [&](std::size_t, Relacio& relation, Rows& rows, std::size_t from) {
      listed.AddRows(relation, rows, from);
    };
    handlers.end = [&](std::size_t index, Relacio& relation) {
      listed.End(relation, noting ? notes.relationLines[index] : 0);
    };
    ReadRelations(reader, Parallelism(), noting, handlers);
    if (auto failure = ReaderFailure(inputPath, reader, file)) return *failure;
    file.Close();
    GiveBackFreedMemory();

    if (noting) {
      NoteListed(listed.Infos(), names, commandLine, notes.findings);
      const std::vector<Finding> shown = notes.findings.Shown();
      for (const Finding& finding : shown) progress.Say(Placed(inputPath, finding.line, "warning: " + finding.message));
      if ((options.strict || options.check) && !shown.empty()) return kWarned;
      if (options.check) return 0;
    }

    progress.StartWriting();
    if (!report.Release(&error)) return Failure{reportPath, Reason(error, "write error")};
    if (listed.spilled()) {
      // The rows did not fit in memory: the join within the budget.
      relations.WriteHeld();
      BoundedOptions bounded;
      bounded.memory = options.resources.memory;
      bounded.folder = options.resources.temporaryFolder;
      bounded.join = joinOptions;
      WriteBoundedResult(out, listed.Sides(), bounded);
    } else {
      WriteResult(out, listed.InMemory(), names, joinOptions, &start, /*freeRows=*/true, &relations);
    }
    out.Finish();
  } catch (const SpillFailed& failed) {
    return Failure{failed.folder(), Reason(failed.error(), "cannot write a temporary file")};
  } catch (const WriteFailed&) {
    return Failure{reportPath, Reason(report.writeErrno(), "write error")};
  }
  if (!report.Commit(&error)) return Failure{reportPath, Reason(error, "write error")};
  return 0;
}

int Main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);  // standard input is read in large blocks
  Options options;
  if (const int status = ParseArguments(argc, argv, &options); status >= 0) return status;
  KeepAllocatorLean();
  KeepRunningPastFileSizeLimit();
  ReadStandardInputAsBytes();
  SetThreads(options.resources.threads);
  try {
    const Outcome outcome = Run(options);
    return outcome.failure ? Print(*outcome.failure) : outcome.status;
  } catch (const std::bad_alloc&) {
    return Print({options.input, "out of memory"});
  } catch (const std::exception& e) {  // the limits of the row store, and anything unforeseen
    return Print({options.input, e.what()});
  }
}

}  // namespace

#if RELJOIN_WINDOWS
// Windows gives the arguments as UTF-16: as UTF-8, they name any file.
int wmain(int argc, wchar_t** wide) {
  std::vector<std::string> arguments = ArgumentsAsUtf8(argc, wide);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return Main(argc, argv.data());
}
#else
int main(int argc, char** argv) { return Main(argc, argv); }
#endif
