// reljoin [OPTION]... INPUT REPORT: reads the command line and the relations
// of INPUT, joins the relations the command names, and writes the report to
// REPORT (run.h); or, with --import, writes a CSV file as a relation block
// (import/import.h). Silent on success, apart from a progress line on a terminal and the
// warnings asked for; a failure is one line on standard error and exit status
// 1 (usage) or 2 (anything else), and leaves the previous report as it was.
// Under --strict and --check, warnings end the run with status 3.
#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "budget.h"
#include "import/import.h"
#include "port/platform.h"
#include "progress_line.h"
#include "run.h"

namespace {

// The usage line of --help, and where to read more: after every wrong usage.
constexpr char kUsage[] =
    "usage: reljoin [OPTION]... INPUT REPORT\n"
    "Try 'reljoin --help' for more information.\n";

constexpr char kHelp[] = R"(usage: reljoin [OPTION]... INPUT REPORT
       reljoin --import NAME [--rename OLD=NEW]... [--apostrophe=TEXT] CSV
               [OUTPUT]

Reads a command line such as join(PARTS, SUPPLY) and relation blocks from
INPUT, computes the natural join of the relations the command names, and
writes a report to REPORT: the command line, every relation as read, and the
result. INPUT or REPORT may be - for standard input or standard output.

With --import, writes a CSV file (whose first line names its columns) as a
relation block named NAME, to OUTPUT or standard output: every value in
single quotes, so that it reads back as it stands. A value the format cannot
carry (a single quote with a blank or comma, a line of blanks inside a value,
a line over 254 bytes) is told with its line, each of them, and nothing is
written (exit 2).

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
                  T, P, E (k, m, g, t too), b for bytes, or % of the
                  machine's memory, as sort takes it (2M at least, which -W
                  says when it raises a size); by default half the
                  machine's memory, and less under a limit (ulimit -v,
                  ulimit -d, a control group's). It covers the rows kept,
                  the join's tables and parts; the program, its stacks and
                  buffers take about 6 MB more
  -T, --temporary-directory=DIR
                  spill into DIR (default $TMPDIR, else /tmp); the files
                  have no name and vanish however the run ends
  --parallel=N    N helper threads work beside the one that reads and
                  writes (default: as many as the processors the process may
                  use); 1 runs everything on that one thread
  --import NAME   write CSV as a relation block named NAME (above)
  --rename OLD=NEW
                  with --import: name the column OLD of the CSV file NEW, as
                  a column the other relation shares must be named alike
  --apostrophe=TEXT
                  with --import: write each single quote in a value as TEXT
                  (as in --apostrophe=’), which a quoted value can hold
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
than one word, a value beginning with a double quote, a header without '(',
a first line that reads like a header (the command is missing), a type with
a ',' inside its parentheses (numeric(10,2)), a value holding '' (a quote
cannot be doubled), a shared column quoted on one side and bare on the
other, operands past REPORT (ignored). After three of a kind about one
relation, one line counts the rest.

Exit status:
  0  the report was written (with --check: nothing to warn of)
  1  wrong usage
  2  an error: INPUT cannot be read, a line is longer than 254 bytes, REPORT
     or a temporary file cannot be written, memory ran out (the message names
     the limit in force), a table in memory passed its 4 GiB limit; the
     previous REPORT is left as it was; with --import, a value the format
     cannot carry
  3  with --strict or --check: warnings; no report was written

The manual: man reljoin
)";

int Print(const Failure& failure) {
  WriteStandardError(Placed(failure.path, failure.line, failure.message));
  return kFailed;
}

struct Options {
  bool quiet = false;
  RunOptions run;
  std::optional<ImportOptions> import;  // --import: a CSV file as a relation block
};

constexpr char kImportUsage[] =
    "usage: reljoin --import NAME [--rename OLD=NEW]... [--apostrophe=TEXT] CSV [OUTPUT]\n"
    "Try 'reljoin --help' for more information.\n";

// The option that getopt_long just refused, as the user wrote it: a long one
// by its name without any "=VALUE" (its code, `code`, may be no character at
// all), a short one as "-c".
std::string GivenOption(char** argv, int code) {
  const std::string_view word = argv[optind - 1] != nullptr ? argv[optind - 1] : "";
  if (word.size() > 2 && word.substr(0, 2) == "--") return std::string(word.substr(0, word.find('=')));
  return std::string("-") + static_cast<char>(code);
}

// The message for an option getopt_long refused (`code` is ':' where its
// value is missing); returns the exit status.
int RefuseOption(char** argv, int code) {
  const std::string given = GivenOption(argv, optopt);
  if (code == ':') {
    WriteStandardError("reljoin: option '" + given + "' needs a value\n" + kUsage);
    return kUsageError;
  }
  const bool known = optopt != 0 && given.size() > 2;  // a long option of ours given a value
  WriteStandardError("reljoin: " + (known ? "option '" + given + "' takes no value" : "unknown option '" + given + "'") +
                     "\n" + kUsage);
  return kUsageError;
}

// Takes INPUT and REPORT (INPUT alone with --check) from the operands left
// after the options. Returns -1 to go on, or the exit status of a wrong usage.
int TakeOperands(int argc, char** argv, RunOptions& run) {
  const int paths = run.check ? 1 : 2;
  if (argc - optind < paths) {
    WriteStandardError(run.check ? "usage: reljoin --check INPUT\nTry 'reljoin --help' for more information.\n"
                                 : kUsage);
    return kUsageError;
  }
  run.input = argv[optind];
  if (!run.check) run.report = argv[optind + 1];
  // Further operands are ignored, as stored scripts may pass them; a
  // pattern of the shell that names several files is the slip to tell.
  if (argc - optind > paths) {
    std::string list;
    for (int k = optind + paths; k < argc; ++k) list += std::string(list.empty() ? "'" : ", '") + argv[k] + "'";
    run.optionWarnings.push_back(list + (argc - optind - paths == 1 ? " is" : " are") +
                                 " ignored: reljoin reads INPUT (" + run.input + ")" +
                                 (run.check ? "" : " and replaces REPORT (" + run.report + ")") +
                                 ", and takes no more operands");
  }
  return -1;
}

// Parses the command line into `options`. Returns -1 to go on, or the exit
// status when the run ends here (help, version, a wrong usage).
int ParseArguments(int argc, char** argv, Options* options) {
  enum { kStrict = 256, kCheck, kParallel, kCsv, kImport, kRename, kApostrophe };
  static const option kLong[] = {{"warnings", no_argument, nullptr, 'W'},
                                 {"strict", no_argument, nullptr, kStrict},
                                 {"check", no_argument, nullptr, kCheck},
                                 {"csv", no_argument, nullptr, kCsv},
                                 {"buffer-size", required_argument, nullptr, 'S'},
                                 {"temporary-directory", required_argument, nullptr, 'T'},
                                 {"parallel", required_argument, nullptr, kParallel},
                                 {"import", required_argument, nullptr, kImport},
                                 {"rename", required_argument, nullptr, kRename},
                                 {"apostrophe", required_argument, nullptr, kApostrophe},
                                 {"quiet", no_argument, nullptr, 'q'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  const MemoryLimits limits = MemoryLimitsInForce();
  Resources& resources = options->run.resources;
  resources.temporaryFolder = DefaultTemporaryFolder();
  resources.threads = ProcessorsAvailable();
  bool memoryGiven = false, raised = false;
  auto invalid = [](const char* what, const char* value, const std::string& why = {}) {
    WriteStandardError(std::string("reljoin: invalid ") + what + " '" + value + "'" + (why.empty() ? "" : ": " + why) +
                       "\n" + kUsage);
    return kUsageError;
  };
  std::vector<std::pair<std::string, std::string>> renames;
  std::optional<std::string> apostrophe;
  opterr = 0;  // the messages are ours
  for (int c; (c = getopt_long(argc, argv, ":WqhVS:T:", kLong, nullptr)) != -1;) {
    switch (c) {
      case 'S':
        if (const auto size = ParseMemorySize(optarg, limits.physical))
          resources.memory = std::max(*size, kLeastMemory), memoryGiven = true, raised = *size < kLeastMemory;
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
        options->run.warnings = true;
        break;
      case kStrict:
        options->run.strict = options->run.warnings = true;
        break;
      case kCheck:
        options->run.check = options->run.warnings = true;
        break;
      case kCsv:
        options->run.csv = true;
        break;
      case kImport: {
        if (const std::string problem = RelationNameProblem(optarg); !problem.empty())
          return invalid("relation name", optarg, problem);
        if (!options->import) options->import.emplace();
        options->import->name = optarg;
        break;
      }
      case kRename: {
        const std::string_view pair = optarg;
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals + 1 == pair.size())
          return invalid("renaming", optarg, "give it as OLD=NEW");
        renames.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        break;
      }
      case kApostrophe:
        if (std::string_view(optarg).find_first_of("'\n\r") != std::string_view::npos || optarg[0] == '\0')
          return invalid("apostrophe", optarg, "it must hold no single quote and no line end");
        apostrophe = optarg;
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
      default:
        return RefuseOption(argv, c);
    }
  }
  if (options->import || !renames.empty() || apostrophe) {
    if (!options->import || argc - optind < 1 || argc - optind > 2) {
      WriteStandardError(kImportUsage);
      return kUsageError;
    }
    ImportOptions& import = *options->import;
    import.input = argv[optind];
    import.output = argc - optind == 2 ? argv[optind + 1] : "-";
    import.renames = std::move(renames);
    import.apostrophe = std::move(apostrophe);
    import.temporaryFolder = resources.temporaryFolder;
    return -1;
  }
  // The helpers beside the calling thread: as many as --parallel says.
  if (!memoryGiven) resources.memory = DefaultMemory(limits, resources.threads + 1);
  if (raised)
    options->run.optionWarnings.push_back("the buffer size is raised to " + std::to_string(kLeastMemory >> 20) +
                                          "M, the least a run works in");
  return TakeOperands(argc, argv, options->run);
}

// What running out of memory is told as: with the limit in force, when there
// is one, as a limit of the process is the usual cause.
std::string OutOfMemory() {
  const MemoryLimits limits = MemoryLimitsInForce();
  const struct {
    std::uint64_t bytes;
    const char* what;
  } kinds[] = {{limits.addressSpace, "the address-space limit (ulimit -v)"},
               {limits.data, "the data limit (ulimit -d)"},
               {limits.group, "the control group's memory limit"}};
  const auto* least = &kinds[0];
  for (const auto& kind : kinds)
    if (kind.bytes > 0 && (least->bytes == 0 || kind.bytes < least->bytes)) least = &kind;
  if (least->bytes == 0) return "out of memory";
  return "out of memory within " + std::string(least->what) + " of " + std::to_string(least->bytes >> 20) + " MiB";
}

// Runs with a progress line on a terminal, which goes before any message.
Outcome RunWatched(const Options& options) {
  const RunOptions& run = options.run;
  ProgressLine progress(!options.quiet && StandardErrorIsTerminal(), run.input, InputSize(run.input), run.report);
  RunObserver observer;
  observer.bytesRead = &progress.bytesRead;
  observer.bytesWritten = &progress.bytesWritten;
  observer.resultRows = &progress.resultRows;
  observer.warning = [&progress](const std::string& line) { progress.Say(line); };
  observer.writing = [&progress] { progress.StartWriting(); };
  return Run(run, observer);
}

int Main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);  // standard input is read in large blocks
  Options options;
  if (const int status = ParseArguments(argc, argv, &options); status >= 0) return status;
  KeepAllocatorLean();
  KeepRunningPastFileSizeLimit();
  ReadStandardInputAsBytes();
  SetThreads(options.run.resources.threads);
  try {
    const Outcome outcome = options.import ? Import(*options.import, WriteStandardError) : RunWatched(options);
    return outcome.failure ? Print(*outcome.failure) : outcome.status;
  } catch (const std::bad_alloc&) {
    return Print({options.import ? options.import->input : options.run.input, OutOfMemory()});
  } catch (const std::exception& e) {  // the limits of the row store, and anything unforeseen
    return Print({options.import ? options.import->input : options.run.input, e.what()});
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
