// The report: the command line, every relation as read, and the result of
// joining the relations the command lists; which relations those are, and
// what joining them will do that may not have been meant.
#ifndef RELJOIN_REPORT_H
#define RELJOIN_REPORT_H

#include <cstddef>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "read/findings.h"
#include "join/join.h"
#include "base/parallel.h"
#include "report/printer.h"
#include "relacio.h"

/// How many times the command's `names` list `name`: a relation of that name
/// enters the join that many times, in file order. The one rule for which
/// relations a report joins.
std::size_t TimesListed(const std::vector<std::string>& names, std::string_view name);

/// JoinListed (relacio.h) under `options`.
Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names,
                   const JoinOptions& options);

/// What the report's joins can do while the input is still being read: find
/// the repeats of the relation they start from, on a helper, as soon as it
/// is read, rather than later beside the grouping of the first join's right
/// side. Not copyable: it is large, and its helper may be running.
class JoinStart {
 public:
  /// For a report on the command's `names` (kept by reference: they must
  /// outlive this), under the options it is written with.
  JoinStart(const std::vector<std::string>& names, const JoinOptions& options);
  JoinStart(const JoinStart&) = delete;
  JoinStart& operator=(const JoinStart&) = delete;
  ~JoinStart();

  /// `relation` is read whole, and stays where it is until the report is
  /// written: the first one the command lists is the left side of the first
  /// join.
  void Read(const Relacio& relation);
  /// The repeats of `relation`, once they are found; null when they were not
  /// looked for.
  LargeVector<bool>* RepeatsOf(const Relacio* relation);
  /// Forgets what was found, once its work is done: the relation's rows are
  /// about to go.
  void Drop();

 private:
  const std::vector<std::string>& names_;
  JoinOptions options_;
  const Relacio* first_ = nullptr;
  LargeVector<bool> repeats_;
  std::unique_ptr<Background> finding_;
};

/// Writes the relations to the report as they are read, in file order, but
/// for the relations the command lists whose rows stay in memory: from the
/// first of them on, they and the text of the relations between and after
/// them (up to `holdAtMost` bytes, past which all is written at once) are
/// held back and written later (WriteHeld) beside the groupings of the
/// joins that read them, so that the two overlap as they did when every
/// relation was written after the reading. Not copyable: it holds text.
class RelationWriter {
 public:
  /// Without `echo`, it writes nothing: the report is the result alone.
  RelationWriter(OutBuffer& out, std::size_t holdAtMost, bool echo = true);
  RelationWriter(const RelationWriter&) = delete;
  RelationWriter& operator=(const RelationWriter&) = delete;

  /// A relation's header is read; `kept`: the command lists it and its rows
  /// stay in memory.
  void Header(const Relacio& relation, bool kept);
  /// Its rows just read, from `from` on.
  void Rows(const ::Rows& rows, std::size_t from);
  /// It is read whole; `kept` is where it now stays, when it was kept.
  void End(const Relacio* kept);
  /// Writes what is held back; `reading`, when the relation being read is
  /// one held, is that relation, whose header and rows so far are written
  /// too, and its rows from then on as they are read.
  void WriteHeld(const Relacio* reading = nullptr);

 private:
  // Text written to a segment held back.
  class TextBuf : public std::streambuf {
   public:
    std::vector<std::string>* texts = nullptr;
    std::size_t bytes = 0;  // written since the last WriteHeld

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;
  };
  // What is held back, in order: relations kept, each followed by the text
  // of the relations after it.
  struct Segment {
    const Relacio* relation = nullptr;
    std::vector<std::string> texts;
  };

  OutBuffer& out_;
  const std::size_t holdAtMost_;
  const bool echo_;
  std::vector<Segment> segments_;
  TextBuf textBuf_;
  std::ostream text_{&textBuf_};
  OutBuffer held_{text_};
  bool holding_ = false;  // the text read now is held
  bool current_ = false;  // the relation read now is kept, and held
};

/// Writes the result, named "result", of the join of `listed`: the relations
/// of the file that the command lists, in file order, each entering the join
/// once for every time `names` lists it; as Print would write JoinListed's
/// result, and written as it is made, never held. The joins' right sides are
/// grouped (on helper threads, when large) as soon as they are prepared.
/// `start`, when not null, holds what was found while the relations were
/// read. With `freeRows`, once every join has grouped its right side, the
/// rows of the relations the result no longer reads are given back to the
/// system, and left empty. `held`, when not null, writes what it holds once
/// the groupings have started.
void WriteResult(OutBuffer& out, const std::vector<Relacio*>& listed, const std::vector<std::string>& names,
                 const JoinOptions& options, JoinStart* start = nullptr, bool freeRows = false,
                 RelationWriter* held = nullptr);

/// WriteReport (relacio.h) under `options`: the command line, an empty line,
/// every relation followed by an empty line, and WriteResult.
void WriteReport(std::ostream& out, std::string_view command, const std::vector<Relacio>& relations,
                 const std::vector<std::string>& names, const JoinOptions& options);

/// A relation as the notes on joining it see it: its name and columns, how
/// many rows it has (its rows themselves may be gone), and where it begins.
struct ListedInfo {
  const Relacio* relation;
  std::size_t rows;
  std::size_t line;
};

/// Notes, in `findings`, what joining the listed relations will do that may
/// not have been meant: a listed name that no relation bears (at
/// `commandLine`), two sides that share no column (every pair of rows
/// matches), a shared column declared with two types (at the relation's
/// line). `relations`, in file order, holds every relation the command
/// lists, and may hold others. Makes no join.
void NoteListed(const std::vector<ListedInfo>& relations, const std::vector<std::string>& names,
                std::size_t commandLine, Findings& findings);

#endif  // RELJOIN_REPORT_H
