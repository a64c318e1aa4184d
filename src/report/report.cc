#include "report/report.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "join/join_chain.h"
#include "port/platform.h"

std::size_t TimesListed(const std::vector<std::string>& names, std::string_view name) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

namespace {

// The relations in the order they are joined: file order, and each relation
// once for every time the command names it.
std::vector<const Relacio*> Listed(const std::vector<const Relacio*>& relations,
                                   const std::vector<std::string>& names) {
  std::vector<const Relacio*> listed;
  for (const Relacio* relation : relations) listed.insert(listed.end(), TimesListed(names, relation->name), relation);
  return listed;
}

std::vector<const Relacio*> PointersTo(const std::vector<Relacio>& relations) {
  std::vector<const Relacio*> pointers;
  for (const Relacio& relation : relations) pointers.push_back(&relation);
  return pointers;
}

// The result of the listed relations: none listed, one (the result is that
// relation as read), or two or more, whose joins are prepared, to be held or
// written as they are made.
class ListedResult {
 public:
  ListedResult(const std::vector<const Relacio*>& relations, const std::vector<std::string>& names,
               const JoinOptions& options, JoinStart* start = nullptr)
      : listed_(Listed(relations, names)) {
    if (listed_.size() < 2) return;
    // The first relation is never copied: the first join reads it in place.
    chain_.emplace(listed_, options, start ? start->RepeatsOf(listed_[0]) : nullptr);
  }

  Relacio Hold() {
    if (chain_) return HoldJoin(*chain_);
    if (listed_.empty()) return Relacio();
    Relacio result = *listed_[0];
    result.name = kResultName;
    return result;
  }

  // Returns once the joins have grouped their right sides, with the one
  // relation as read that the result still reads, or null.
  const Relacio* WaitForGroups() {
    if (chain_) return chain_->WaitForGroups();
    return listed_.empty() ? nullptr : listed_[0];
  }

  void Print(OutBuffer& out) {
    if (chain_) return PrintJoin(*chain_, out);
    if (listed_.empty()) return PrintRelation(out, "", Relacio());
    PrintRelation(out, kResultName, *listed_[0]);
  }

 private:
  std::vector<const Relacio*> listed_;
  std::optional<JoinChain> chain_;
};

}  // namespace

JoinStart::JoinStart(const std::vector<std::string>& names, const JoinOptions& options)
    : names_(names), options_(options) {}

JoinStart::~JoinStart() = default;

void JoinStart::Read(const Relacio& relation) {
  // The first relation listed starts the join, if there are two listings.
  if (first_ != nullptr || names_.size() < 2 || TimesListed(names_, relation.name) == 0) return;
  first_ = &relation;
  finding_ = std::make_unique<Background>(options_.parallel.ForRows(relation.rows.size()), [this] {
    repeats_ = FindRepeats(first_->rows, first_->columns.size(), options_);
  });
}

void JoinStart::Drop() {
  if (finding_) finding_->Wait();
  finding_.reset();
  first_ = nullptr;
  repeats_ = LargeVector<bool>();
}

LargeVector<bool>* JoinStart::RepeatsOf(const Relacio* relation) {
  if (first_ == nullptr || relation != first_) return nullptr;
  finding_->Wait();
  return &repeats_;
}

Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names,
                   const JoinOptions& options) {
  return ListedResult(PointersTo(relations), names, options).Hold();
}

Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names) {
  return JoinListed(relations, names, JoinOptions());
}

std::streamsize RelationWriter::TextBuf::xsputn(const char* s, std::streamsize n) {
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
    if (holding_) held_.Finish();  // into the segment before
    holding_ = true;
    segments_.emplace_back();  // its relation is set at its end
    textBuf_.texts = &segments_.back().texts;
    return;
  }
  (holding_ ? held_ : out_).PutHeader(relation.name, relation.columns);
}

void RelationWriter::Rows(const ::Rows& rows, std::size_t from) {
  if (current_ || !echo_) return;
  if (!holding_) return PrintRows(out_, rows, from);
  PrintRows(held_, rows, from);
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
      current_ = false;
    }
    for (const std::string& text : segment.texts)
      for (std::size_t at = 0; at < text.size(); at += OutBuffer::kLongestPiece)
        out_.Put(std::string_view(text).substr(at, OutBuffer::kLongestPiece));
  }
  segments_.clear();
  textBuf_.bytes = 0;
  holding_ = false;
}

void WriteResult(OutBuffer& out, const std::vector<Relacio*>& listed, const std::vector<std::string>& names,
                 const JoinOptions& options, JoinStart* start, bool freeRows, RelationWriter* held) {
  ListedResult result(std::vector<const Relacio*>(listed.begin(), listed.end()), names, options, start);
  // The groupings have started: the text held back is written beside them.
  if (held != nullptr) held->WriteHeld();
  if (freeRows) {
    // The right sides live on in their groups. The memory of the rows no
    // longer read is then free for the result's pages, which would
    // otherwise take memory the system has not used lately: on some virtual
    // machines, slow to get.
    const Relacio* stillRead = result.WaitForGroups();
    for (Relacio* relation : listed)
      if (relation != stillRead) relation->rows = Rows();
    GiveBackFreedMemory();
  }
  result.Print(out);
}

void WriteReport(std::ostream& out, std::string_view command, const std::vector<Relacio>& relations,
                 const std::vector<std::string>& names, const JoinOptions& options) {
  OutBuffer buffer(out);
  buffer.Put(command);
  buffer.Put("\n\n");
  for (const Relacio& relation : relations) {
    PrintRelation(buffer, relation.name, relation);
    buffer.Put('\n');
  }
  ListedResult(PointersTo(relations), names, options).Print(buffer);
  buffer.Finish();
}

void WriteReport(std::ostream& out, std::string_view command, const std::vector<Relacio>& relations,
                 const std::vector<std::string>& names) {
  WriteReport(out, command, relations, names, JoinOptions());
}

void NoteListed(const std::vector<ListedInfo>& relations, const std::vector<std::string>& names,
                std::size_t commandLine, Findings& findings) {
  std::set<std::string_view> inFile;
  for (const ListedInfo& info : relations) inFile.insert(info.relation->name);
  for (const std::string& name : names) {
    if (inFile.count(name) == 0)
      findings.Note(FindingKind::kNoSuchRelation, commandLine, "",
                    (name.empty() ? std::string("an empty name") : name) +
                        " names no relation in the file; it is left out of the join");
  }
  // The columns joined so far: each name's first type, and whose it was.
  struct Origin {
    std::string type, relation;
  };
  std::map<std::string, Origin, std::less<>> joined;
  const ListedInfo* first = nullptr;  // the first relation joined, and how many so far
  std::size_t count = 0;
  for (const ListedInfo& info : relations) {
    const Relacio& right = *info.relation;
    for (std::size_t times = TimesListed(names, right.name); times > 0; --times) {
      bool shares = false;
      for (const COLUMN& column : right.columns) {
        const auto found = joined.find(column.name);
        if (found == joined.end()) continue;
        shares = true;
        if (found->second.type != column.type)
          findings.Note(FindingKind::kTypesDiffer, info.line, right.name,
                        "column " + column.name + " is " + found->second.type + " in " + found->second.relation +
                            " and " + column.type + " in " + right.name + "; values compare as text all the same");
      }
      if (count > 0 && !shares) {
        std::string message;
        if (count == 1)
          message = first->relation->name + " and " + right.name + " share no column: every pair of rows matches (" +
                    Grouped(first->rows) + " x " + Grouped(info.rows) + ")";
        else
          message = right.name + " shares no column with the relations joined before it: each of its " +
                    Grouped(info.rows) + " rows matches every row joined so far";
        findings.Note(FindingKind::kNoSharedColumn, info.line, right.name, std::move(message));
      }
      for (const COLUMN& column : right.columns) joined.emplace(column.name, Origin{column.type, right.name});
      if (count++ == 0) first = &info;
    }
  }
}
