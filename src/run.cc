#include "run.h"

#include <cstring>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/memory_budget.h"
#include "join/join_memory.h"
#include "join/listed_relations.h"
#include "join/listing.h"
#include "port/platform.h"
#include "read/command_parser.h"
#include "read/input_file.h"
#include "read/input_reader.h"
#include "read/line_reader.h"
#include "relacio.h"
#include "report/printer.h"
#include "report/report.h"
#include "report/report_file.h"

namespace {

// The text of the relations after the first one listed that is held back,
// so that the groupings of the joins overlap the writing of both
// (RelationWriter, report/report.h), at most: past that it is written as it is
// read. A share of the budget where that is less.
constexpr std::uint64_t kHoldAtMost = std::uint64_t{16} << 20;
constexpr std::uint64_t kHoldShare = 8;
// The share of the budget past which the report is written past the
// system's cache of file pages.
constexpr std::uint64_t kPastCacheShare = 4;

std::string Reason(int error, const char* fallback) { return error != 0 ? std::strerror(error) : fallback; }

// One run, as its steps. The members are made in the order the run needs
// them, and go in the reverse: the first join's early work (start_) before
// the relations it reads (listed_).
class Runner {
 public:
  Runner(const RunOptions& options, const RunObserver& observer)
      : options_(options), observer_(observer), budget_(options.resources.memory) {}

  Outcome Go() {
    if (auto failure = OpenInput()) return *failure;
    if (auto failure = OpenReport()) return *failure;
    try {
      if (auto failure = ReadRelations()) return *failure;
      if (auto status = Note()) return *status;
      if (auto failure = Write()) return *failure;
    } catch (const SpillFailed& failed) {
      return Failure{failed.folder(), Reason(failed.error(), "cannot write a temporary file")};
    } catch (const WriteFailed&) {
      return Failure{options_.report, Reason(report_.writeErrno(), "write error")};
    }
    int error = 0;
    if (!report_.Commit(&error)) return Failure{options_.report, Reason(error, "write error")};
    return 0;
  }

 private:
  // Opens the input and reads its command line, the first non-blank line.
  std::optional<Failure> OpenInput() {
    const std::string& path = options_.input;
    int error = 0;
    if (!file_.Open(path, &error)) return Failure{path, Reason(error, "cannot open")};
    reader_.emplace(in_);
    reader_->CountInto(observer_.bytesRead);
    inputSize_ = InputSize(path);
    if (inputSize_ > 0) reader_->SetSize(inputSize_);
    if (!ReadCommand(*reader_, command_)) {
      if (auto failure = ReaderFailure()) return failure;
      return Failure{path, "no command line: the file holds no non-blank line"};
    }
    commandLine_ = reader_->LineNumber();
    names_ = ParseCommand(command_, noting() ? &notes_.findings : nullptr, commandLine_);
    return std::nullopt;
  }

  // The new report replaces the old one only once it is written whole; a
  // report written directly (standard output, a pipe) is held in a
  // temporary file until the input is read, so that a run that fails on
  // its input writes nothing there.
  std::optional<Failure> OpenReport() {
    if (options_.check) return std::nullopt;
    int error = 0;
    const bool opened =
        options_.report == "-" ? report_.OpenStandardOutput(&error) : report_.Open(options_.report, &error);
    if (!opened) return Failure{options_.report, Reason(error, "cannot create")};
    // The page cache is memory too: a report past a share of the budget
    // does not fill it. A report holds every relation as read, so one from
    // an input past the share passes it too: it goes past the cache from its
    // first byte, as the cache's fresh pages cost more than the disk's
    // writes (at 10^8 rows a side, its first 3 GB took the parsing thread
    // seconds).
    const std::uint64_t share = budget_.total() / kPastCacheShare;
    report_.WritePastCacheFrom(!options_.csv && inputSize_ >= share ? 0 : share, share);
    const std::string& folder = options_.resources.temporaryFolder;
    if (!report_.HoldUntilReleased(folder, &error))
      return Failure{folder, Reason(error, "cannot create a temporary file")};
    return std::nullopt;
  }

  // Reads the relations: each is written to the report as it is read, and
  // only the ones the command lists are kept.
  std::optional<Failure> ReadRelations() {
    const bool writing = !options_.check;
    out_.emplace(report_.stream(), observer_.bytesWritten, options_.csv);
    joinOptions_.resultRows = observer_.resultRows;
    writer_.emplace(*out_, std::min(kHoldAtMost, budget_.total() / kHoldShare), /*echo=*/!options_.csv);
    listed_.emplace(names_, budget_, options_.resources.temporaryFolder, writing, options_.holdAtMost);
    // The first join's left side is looked at as soon as it is read, while
    // its rows are in memory.
    start_.emplace(names_, joinOptions_);
    listed_->beforeSpill = [this](const Relacio& reading) {
      writer_->WriteHeld(&reading);
      start_->Drop();
    };
    if (writing && !options_.csv) {
      out_->Put(command_);
      out_->Put("\n\n");
    }
    RelationHandlers handlers;
    handlers.begin = [&](std::size_t, std::uint64_t bytesLeft) { listed_->Begin(bytesLeft); };
    handlers.header = [&](std::size_t, Relacio& relation) {
      Rows* rows = listed_->Header(relation);
      if (writing) writer_->Header(relation, listed_->KeepsInMemory());
      return rows;
    };
    handlers.rows = [&](std::size_t, Relacio& relation, Rows& rows, std::size_t from) {
      if (writing) writer_->Rows(rows, from);
      listed_->AddRows(relation, rows, from);
    };
    handlers.end = [&](std::size_t index, Relacio& relation) {
      const bool inMemory = listed_->KeepsInMemory();
      const Relacio* kept = noting() ? listed_->End(relation, notes_.relationLines[index], &notes_.quoting[index])
                                     : listed_->End(relation, 0);
      if (writing) writer_->End(inMemory ? kept : nullptr);
      if (kept != nullptr && inMemory && writing) start_->Read(*kept);
    };
    // Rows past this go to spill files (join/listed_relations.h).
    handlers.keptAtMost = budget_.total() / kInMemoryShare;
    ::ReadRelations(*reader_, Parallelism(), noting() ? &notes_ : nullptr, handlers);
    if (auto failure = ReaderFailure()) return failure;
    file_.Close();
    GiveBackFreedMemory();
    return std::nullopt;
  }

  // Tells what the reading did, when asked; with --strict or --check, that
  // ends the run.
  std::optional<int> Note() {
    if (!noting()) return std::nullopt;
    NoteListed(listed_->Infos(), names_, commandLine_, notes_.findings);
    const std::vector<Finding> shown = notes_.findings.Shown();
    if (observer_.warning) {
      for (const std::string& warning : options_.optionWarnings)
        observer_.warning("reljoin: warning: " + warning + "\n");
      for (const Finding& finding : shown)
        observer_.warning(Placed(options_.input, finding.line, "warning: " + finding.message));
    }
    if ((options_.strict || options_.check) && (!shown.empty() || !options_.optionWarnings.empty())) return kWarned;
    if (options_.check) return 0;
    return std::nullopt;
  }

  // Writes the result of the listed relations, in memory or spilled.
  std::optional<Failure> Write() {
    if (observer_.writing) observer_.writing();
    int error = 0;
    if (!report_.Release(&error)) return Failure{options_.report, Reason(error, "write error")};
    ResultOptions result;
    result.chain.join = joinOptions_;
    result.chain.budget = &budget_;
    result.chain.folder = options_.resources.temporaryFolder;
    result.chain.holdAtMost = options_.holdAtMost;
    result.held = &*writer_;
    const std::vector<Side> sides = listed_->Sides();
    if (!listed_->spilled()) {
      if (!sides.empty()) result.firstRepeats = start_->RepeatsOf(sides[0].relation);
      // The right sides live on in their groups: the memory of the rows no
      // longer read is then free for the result's pages, which would
      // otherwise take memory the system has not used lately (on some
      // virtual machines, slow to get).
      result.grouped = [this](const std::vector<const Relacio*>& stillRead) { listed_->FreeRowsExcept(stillRead); };
      // Their text is written by the time the chain gives any back.
      result.chain.giveBack = [this](const Relacio& relation, std::size_t rows) {
        listed_->GiveBackRows(relation, rows);
      };
    }
    WriteResult(*out_, sides, result);
    out_->Finish();
    return std::nullopt;
  }

  std::optional<Failure> ReaderFailure() const {
    switch (reader_->failure()) {
      case LineReader::Failure::kLineTooLong:
        return Failure{options_.input, "line longer than " + std::to_string(kMaxLine) + " bytes",
                       reader_->LineNumber()};
      case LineReader::Failure::kReadFailed:
        return Failure{options_.input,
                       Reason(file_.error() != 0 ? file_.error() : reader_->failureErrno(), "read error")};
      case LineReader::Failure::kNone:
        break;
    }
    return std::nullopt;
  }

  // With warnings asked for, the reading notes what it does; it reads alike.
  bool noting() const { return options_.warnings; }

  const RunOptions& options_;
  const RunObserver& observer_;
  MemoryBudget budget_;
  JoinOptions joinOptions_;
  InputFile file_;
  std::istream in_{&file_};
  std::optional<LineReader> reader_;
  std::string command_;
  std::vector<std::string> names_;
  std::size_t commandLine_ = 0;
  InputNotes notes_;
  ReportFile report_;
  std::optional<OutBuffer> out_;
  std::optional<RelationWriter> writer_;
  std::optional<ListedRelations> listed_;
  std::optional<JoinStart> start_;  // after listed_: gone before the relations it reads
  std::uint64_t inputSize_ = 0;     // 0 where unknown (standard input, a pipe)
};

}  // namespace

std::uint64_t InputSize(const std::string& path) {
  if (path == "-") return 0;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(NativePath(path), ec);
  return ec ? 0 : size;
}

Outcome Run(const RunOptions& options, const RunObserver& observer) { return Runner(options, observer).Go(); }
