/*
 * Writes relations in file order and then their join, arranged so that output overlaps the
 * grouping work. RelationWriter takes Header, Rows and End for each relation; once a kept relation
 * arrives, text goes through a second OutBuffer into segments instead of the report. WriteResult
 * starts the JoinChain, has the held segments written, waits for the groups, then streams the
 * joined rows into the same OutBuffer. WriteReport, given relations already in memory, writes them
 * directly and holds nothing.
 */
#include "report/report.h"

#include "join/listing.h"

std::streamsize RelationWriter::TextBuf::xsputn(const char* s, std::streamsize n) {
  // Draining an empty OutBuffer still writes zero bytes, which must not add an empty piece or
  // touch `texts`.
  if (n == 0) return 0;
  texts->emplace_back(s, static_cast<std::size_t>(n));
  bytes += static_cast<std::size_t>(n);
  return n;
}

RelationWriter::TextBuf::int_type RelationWriter::TextBuf::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) texts->emplace_back(1, traits_type::to_char_type(c)), ++bytes;
  return traits_type::not_eof(c);
}

RelationWriter::RelationWriter(OutBuffer& out, std::size_t holdAtMost, bool echo)
    : out_(out), holdAtMost_(holdAtMost), echo_(echo) {}

void RelationWriter::Header(const Relacio& relation, bool kept) {
  if (!echo_) return;
  current_ = kept;
  if (kept) {
    // Text still gathered in held_ belongs before this relation; drained later, it would land in
    // the new segment and come out after it.
    if (holding_) held_.Finish();  // into the segment before
    holding_ = true;
    segments_.emplace_back();  // its relation is set at its end
    // Set anew each time, since growing segments_ may move the earlier segments.
    textBuf_.texts = &segments_.back().texts;
    return;
  }
  (holding_ ? held_ : out_).PutHeader(relation.name, relation.columns);
}

void RelationWriter::Rows(const ::Rows& rows, std::size_t from) {
  if (current_ || !echo_) return;
  if (!holding_) return PrintRows(out_, rows, from);
  PrintRows(held_, rows, from);
  // Drained after each batch so that textBuf_.bytes counts all the text held, not just the chunks
  // already full.
  held_.Finish();
  // Past the size held back at most, what is held is written at once.
  if (textBuf_.bytes > holdAtMost_) WriteHeld();
}

void RelationWriter::End(const Relacio* kept) {
  if (!echo_) return;
  if (current_) {
    segments_.back().relation = kept;
    current_ = false;
    return;
  }
  (holding_ ? held_ : out_).Put('\n');
}

// With A kept, B not and C kept, the segments are {A, B's text} and {C}, written as A, B, C. A
// segment's relation is null only until End sets it.
void RelationWriter::WriteHeld(const Relacio* reading) {
  if (!holding_) return;
  held_.Finish();
  for (const Segment& segment : segments_) {
    if (segment.relation != nullptr) {
      PrintRelation(out_, segment.relation->name, *segment.relation);
      out_.Put('\n');
    } else if (current_ && reading != nullptr && &segment == &segments_.back()) {
      out_.PutHeader(reading->name, reading->columns);
      PrintRows(out_, reading->rows);
      // From here Rows and End write this relation straight to out_, and End adds its empty line.
      current_ = false;
    }
    // Cut to pieces that fit the room out_ reserves: 40000 bytes go as 16384, 16384 and 7232.
    for (const std::string& text : segment.texts)
      for (std::size_t at = 0; at < text.size(); at += OutBuffer::kLongestPiece)
        out_.Put(std::string_view(text).substr(at, OutBuffer::kLongestPiece));
  }
  segments_.clear();
  textBuf_.bytes = 0;
  holding_ = false;
}

namespace {

// A row's text as the report writes it, or as CSV: on any thread.
void AppendReportLine(ByteBuffer& out, std::string_view left, std::string_view extras) {
  AppendRowLine(out, left, extras, false);
}
void AppendCsvRowLine(ByteBuffer& out, std::string_view left, std::string_view extras) {
  AppendRowLine(out, left, extras, true);
}

}  // namespace

void WriteResult(OutBuffer& out, const std::vector<Side>& sides, const ResultOptions& options) {
  if (sides.size() < 2) {
    if (options.held != nullptr) options.held->WriteHeld();
    if (sides.empty()) return PrintRelation(out, "", Relacio());
    out.PutHeader(kResultName, sides[0].relation->columns);
    if (options.grouped) options.grouped({sides[0].relation});
    ForEachPiece(sides[0], std::size_t{1} << 20, [&](const Rows& piece) { PrintRows(out, piece); });
    return;
  }
  JoinChain chain(sides, options.chain, options.firstRepeats);
  // The groupings have started: the text held back is written beside them.
  if (options.held != nullptr) options.held->WriteHeld();
  // Must follow WriteHeld and the wait: both the held text and the grouping read rows that this
  // callback may give back.
  if (options.grouped) options.grouped(chain.WaitForGroups());
  out.PutHeader(kResultName, chain.columns());
  RowSink sink;
  sink.row = [&out](std::string_view left, std::string_view extras) { out.PutRow(left, extras); };
  // Must agree with out.csv(), as rows reach `out` either through PutRow or as text already made.
  sink.appendText = out.csv() ? AppendCsvRowLine : AppendReportLine;
  sink.text = [&out](std::string_view text) { out.PutText(text); };
  chain.WriteTo(sink);
}

void WriteReport(std::ostream& out, std::string_view command, const std::vector<Relacio>& relations,
                 const std::vector<std::string>& names, const JoinOptions& options) {
  OutBuffer buffer(out);
  buffer.Put(command);
  buffer.Put("\n\n");
  std::vector<const Relacio*> all;
  for (const Relacio& relation : relations) {
    PrintRelation(buffer, relation.name, relation);
    buffer.Put('\n');
    all.push_back(&relation);
  }
  std::vector<Side> sides;
  for (const Relacio* relation : JoinOrder(all, names)) sides.push_back({relation});
  ResultOptions result;
  result.chain.join = options;
  WriteResult(buffer, sides, result);
  buffer.Finish();
}

void WriteReport(std::ostream& out, std::string_view command, const std::vector<Relacio>& relations,
                 const std::vector<std::string>& names) {
  WriteReport(out, command, relations, names, JoinOptions());
}

void PrintJoin(const Relacio& left, const Relacio& right, std::ostream& out, const JoinOptions& options) {
  OutBuffer buffer(out);
  ColumnNames names(left.columns);
  JoinRun run(left, right, JoinPlan(left.columns, right.columns, names), options);
  PrintJoin(run, buffer);
  buffer.Finish();
}
