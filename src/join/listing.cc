#include "join/listing.h"

#include <algorithm>
#include <map>
#include <set>

#include "join/join_chain.h"

std::size_t TimesListed(const std::vector<std::string>& names, std::string_view name) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

std::vector<const Relacio*> JoinOrder(const std::vector<const Relacio*>& relations,
                                      const std::vector<std::string>& names) {
  std::vector<const Relacio*> listed;
  for (const Relacio* relation : relations) listed.insert(listed.end(), TimesListed(names, relation->name), relation);
  return listed;
}

Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names,
                   const JoinOptions& options) {
  std::vector<const Relacio*> all;
  for (const Relacio& relation : relations) all.push_back(&relation);
  const std::vector<const Relacio*> listed = JoinOrder(all, names);
  if (listed.empty()) return Relacio();
  if (listed.size() == 1) {
    Relacio result = *listed[0];
    result.name = kResultName;
    return result;
  }
  JoinChain chain(listed, options);
  return HoldJoin(chain);
}

Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names) {
  return JoinListed(relations, names, JoinOptions());
}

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
