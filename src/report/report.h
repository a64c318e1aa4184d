// The report: the command line, every relation as read, and the result of
// joining the relations the command lists, in the report's layout or, for
// the result alone, as CSV.
#ifndef RELJOIN_REPORT_REPORT_H
#define RELJOIN_REPORT_REPORT_H

#include <cstddef>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "join/join.h"
#include "join/join_chain.h"
#include "join/side.h"
#include "relacio.h"
#include "report/printer.h"

/// Writes the relations to the report as they are read, in file order, but
/// for the relations the command lists whose rows stay in memory: from the
/// first of them on, they and the text of the relations between and after
/// them (up to `holdAtMost` bytes, past which all is written at once) are
/// held back and written later (WriteHeld), beside the groupings of the
/// joins that read them, so that the two overlap. Not copyable: it holds
/// text.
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

/// How the result is written. Intentionally copyable.
struct ResultOptions {
  ChainOptions chain;                         // the joins' options, budget and spill folder
  FoundRepeats firstRepeats;  // the first side's repeats, found while it was read (JoinStart)
  RelationWriter* held = nullptr;             // text held back, written once the joins are prepared
  /// When set, called once every join has grouped its right side, with the
  /// relations in memory that the result still reads: the others' rows may
  /// be given back, and their memory serve the result's pages.
  std::function<void(const std::vector<const Relacio*>& stillRead)> grouped;
};

/// Writes the result, named "result", of joining `sides`, the relations the
/// command lists in the order they are joined (listing.h): none gives an
/// unnamed empty relation, one the relation as read, more their natural
/// join (JoinChain), written as it is made, never held. The same bytes as
/// Print gives for JoinListed's result, whatever the budget and whether the
/// sides are in memory or spilled. Throws SpillFailed and WriteFailed.
void WriteResult(OutBuffer& out, const std::vector<Side>& sides, const ResultOptions& options);

/// WriteReport (relacio.h) under `options`: the command line, an empty line,
/// every relation followed by an empty line, and WriteResult.
void WriteReport(std::ostream& out, std::string_view command, const std::vector<Relacio>& relations,
                 const std::vector<std::string>& names, const JoinOptions& options);

/// Writes the result of `run` (a JoinRun or a JoinChain) as Print would
/// write it held.
template <class Run>
void PrintJoin(Run& run, OutBuffer& out) {
  out.PutHeader(kResultName, run.columns());
  run.ForEachRow([&](std::string_view row, std::string_view extras) { out.PutRow(row, extras); });
}

/// Writes the join of `left` and `right` as Print would write it held.
void PrintJoin(const Relacio& left, const Relacio& right, std::ostream& out, const JoinOptions& options = {});

#endif  // RELJOIN_REPORT_REPORT_H
