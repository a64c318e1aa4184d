#include "report.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "join_chain.h"
#include "platform.h"
#include "printer.h"

namespace {

// The relations the command lists, by their place in the file, in the order
// they are joined: file order, and each relation once for every time the
// command names it.
std::vector<std::size_t> Listed(const std::vector<Relacio>& relations, const std::vector<std::string>& names) {
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < relations.size(); ++i)
    listed.insert(listed.end(), TimesListed(names, relations[i].name), i);
  return listed;
}

// The result of the listed relations: none listed, one (the result is that
// relation as read), or two or more, whose joins are prepared, to be held or
// written as they are made.
class ListedResult {
 public:
  ListedResult(const std::vector<Relacio>& relations, const std::vector<std::string>& names, const JoinOptions& options,
               JoinStart* start = nullptr) {
    const std::vector<std::size_t> listed = Listed(relations, names);
    for (std::size_t i : listed) listed_.push_back(&relations[i]);
    if (listed_.size() < 2) return;
    // The first relation is never copied: the first join reads it in place.
    chain_.emplace(listed_, options, start ? start->RepeatsOf(listed[0]) : nullptr);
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

std::size_t TimesListed(const std::vector<std::string>& names, std::string_view name) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

JoinStart::JoinStart(const std::vector<std::string>& names, const JoinOptions& options)
    : names_(names), options_(options) {}

void JoinStart::Parsed(std::size_t index, const Relacio& relation) {
  // The first relation listed starts the join, if there are two listings.
  if (done_ || names_.size() < 2 || TimesListed(names_, relation.name) == 0) return;
  done_ = true;
  index_ = index;
  repeats_ = FindRepeats(relation.rows, relation.columns.size(), options_);
}

LargeVector<bool>* JoinStart::RepeatsOf(std::size_t index) { return done_ && index == index_ ? &repeats_ : nullptr; }

Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names,
                   const JoinOptions& options) {
  return ListedResult(relations, names, options).Hold();
}

Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names) {
  return JoinListed(relations, names, JoinOptions());
}

namespace {

// WriteReport; `freeable`, when not null, is `relations`, whose rows may be
// given back once the result no longer reads them.
void Write(std::ostream& out, std::string_view command, const std::vector<Relacio>& relations,
           const std::vector<std::string>& names, const JoinOptions& options, Counter* written, JoinStart* start,
           std::vector<Relacio>* freeable) {
  // The joins are prepared first, so that their right sides are grouped
  // while the relations as read are written; the result is written as it is
  // made, so the report's largest relation is never held whole.
  ListedResult result(relations, names, options, start);
  OutBuffer buffer(out, written);
  buffer.Put(command);
  buffer.Put("\n\n");
  for (const Relacio& relation : relations) {
    PrintRelation(buffer, relation.name, relation);
    buffer.Put('\n');
  }
  if (freeable != nullptr) {
    // The right sides live on in their groups. The memory of the rows no
    // longer read is then free for the result's pages, which would
    // otherwise take memory the system has not used lately: on some virtual
    // machines, slow to get.
    const Relacio* stillRead = result.WaitForGroups();
    for (Relacio& relation : *freeable)
      if (&relation != stillRead) relation.rows = Rows();
    GiveBackFreedMemory();
  }
  result.Print(buffer);
  buffer.Finish();
}

}  // namespace

void WriteReport(std::ostream& out, std::string_view command, const std::vector<Relacio>& relations,
                 const std::vector<std::string>& names, const JoinOptions& options, Counter* written,
                 JoinStart* start) {
  Write(out, command, relations, names, options, written, start, nullptr);
}

void WriteReport(std::ostream& out, std::string_view command, std::vector<Relacio>&& relations,
                 const std::vector<std::string>& names, const JoinOptions& options, Counter* written,
                 JoinStart* start) {
  Write(out, command, relations, names, options, written, start, &relations);
}

void WriteReport(std::ostream& out, std::string_view command, const std::vector<Relacio>& relations,
                 const std::vector<std::string>& names) {
  WriteReport(out, command, relations, names, JoinOptions());
}

void NoteListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names, std::size_t commandLine,
                const std::vector<std::size_t>& relationLines, Findings& findings) {
  std::set<std::string_view> inFile;
  for (const Relacio& relation : relations) inFile.insert(relation.name);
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
  const Relacio* first = nullptr;  // the first relation joined, and how many so far
  std::size_t count = 0;
  for (std::size_t i : Listed(relations, names)) {
    const Relacio& right = relations[i];
    bool shares = false;
    for (const COLUMN& column : right.columns) {
      const auto found = joined.find(column.name);
      if (found == joined.end()) continue;
      shares = true;
      if (found->second.type != column.type)
        findings.Note(FindingKind::kTypesDiffer, relationLines[i], right.name,
                      "column " + column.name + " is " + found->second.type + " in " + found->second.relation +
                          " and " + column.type + " in " + right.name + "; values compare as text all the same");
    }
    if (count > 0 && !shares) {
      std::string message;
      if (count == 1)
        message = first->name + " and " + right.name + " share no column: every pair of rows matches (" +
                  Grouped(first->rows.size()) + " x " + Grouped(right.rows.size()) + ")";
      else
        message = right.name + " shares no column with the relations joined before it: each of its " +
                  Grouped(right.rows.size()) + " rows matches every row joined so far";
      findings.Note(FindingKind::kNoSharedColumn, relationLines[i], right.name, std::move(message));
    }
    for (const COLUMN& column : right.columns) joined.emplace(column.name, Origin{column.type, right.name});
    if (count++ == 0) first = &right;
  }
}
