/*
 * Turns the command's list of names into a join order, runs that join in memory, and notes
 * beforehand what in it may surprise. Names are matched by counting, so the order of joining comes
 * from the file and the number of listings from the command. JoinStart runs beside the reading:
 * Read starts the helper, RepeatsOf hands out a function that waits for it, and Drop ends it
 * before the rows go. The notes walk the same order as the join, but look only at columns, quoting
 * and row counts.
 */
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
  // A count of zero inserts nothing. With R before S in the file, the names S, R, S give R, S, S.
  for (const Relacio* relation : relations) listed.insert(listed.end(), TimesListed(names, relation->name), relation);
  return listed;
}

Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names,
                   const JoinOptions& options) {
  std::vector<const Relacio*> all;
  for (const Relacio& relation : relations) all.push_back(&relation);
  const std::vector<const Relacio*> listed = JoinOrder(all, names);
  // With no listing the result is empty and does not get the result's name.
  if (listed.empty()) return Relacio();
  if (listed.size() == 1) {
    // One listing makes no join: the relation is copied with its rows as they are, and only the
    // name changes.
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

// Members are destroyed in reverse order, so finding_, declared last, goes before repeats_, which
// its helper writes.
JoinStart::~JoinStart() = default;

void JoinStart::Read(const Relacio& relation) {
  // The first relation listed starts the join, if there are two listings.
  if (first_ != nullptr || names_.size() < 2 || TimesListed(names_, relation.name) == 0) return;
  // Set before the helper starts, as the helper reads it.
  first_ = &relation;
  finding_ = std::make_unique<Background>(options_.parallel.ForRows(relation.rows.size()), [this] {
    repeats_ = FindRepeats(first_->rows, first_->columns.size(), options_);
  });
}

void JoinStart::Drop() {
  // The helper reads the relation's rows and writes repeats_, so it must be done before either is
  // cleared.
  if (finding_) finding_->Wait();
  finding_.reset();
  first_ = nullptr;
  repeats_ = LargeVector<bool>();
}

FoundRepeats JoinStart::RepeatsOf(const Relacio* relation) {
  if (first_ == nullptr || relation != first_) return {};
  // Calls through finding_, so it must not be called after Drop.
  return [this] {
    finding_->Wait();
    return &repeats_;
  };
}

void NoteListed(const std::vector<ListedInfo>& relations, const std::vector<std::string>& names,
                std::size_t commandLine, Findings& findings) {
  std::set<std::string_view> inFile;
  for (const ListedInfo& info : relations) inFile.insert(info.relation->name);
  // A missing name listed twice is noted twice.
  for (const std::string& name : names) {
    if (inFile.count(name) == 0)
      findings.Note(FindingKind::kNoSuchRelation, commandLine, "",
                    (name.empty() ? std::string("an empty name") : name) +
                        " names no relation in the file; it is left out of the join");
  }
  // The columns joined so far: each name's first type, how its values are
  // quoted (when known), and whose it was.
  struct Origin {
    std::string type, relation;
    const ColumnQuoting* quoting;
    std::size_t rows;
  };
  auto quotingOf = [](const ListedInfo& info, std::size_t column) -> const ColumnQuoting* {
    // Null means not known, which counts as neither only quoted nor only bare, so it leads to no
    // note.
    return info.quoting != nullptr && column < info.quoting->size() ? &(*info.quoting)[column] : nullptr;
  };
  // Quoted only against bare only: no value of the one equals a value of the
  // other, as quotes are part of a value.
  auto onlyQuoted = [](const ColumnQuoting* q) { return q != nullptr && q->quoted && !q->bare; };
  auto onlyBare = [](const ColumnQuoting* q) { return q != nullptr && q->bare && !q->quoted; };
  std::map<std::string, Origin, std::less<>> joined;
  const ListedInfo* first = nullptr;  // the first relation joined, and how many so far
  std::size_t count = 0;
  for (const ListedInfo& info : relations) {
    const Relacio& right = *info.relation;
    // A later listing of the same relation finds its own columns in joined, and so shares them.
    for (std::size_t times = TimesListed(names, right.name); times > 0; --times) {
      bool shares = false;
      for (std::size_t c = 0; c < right.columns.size(); ++c) {
        const COLUMN& column = right.columns[c];
        const auto found = joined.find(column.name);
        if (found == joined.end()) continue;
        shares = true;
        const Origin& origin = found->second;
        if (origin.type != column.type)
          findings.Note(FindingKind::kTypesDiffer, info.line, right.name,
                        "column " + column.name + " is " + origin.type + " in " + origin.relation + " and " +
                            column.type + " in " + right.name + "; values compare as text all the same");
        const ColumnQuoting* mine = quotingOf(info, c);
        const ColumnQuoting* theirs = origin.quoting;
        if (info.rows > 0 && origin.rows > 0 &&
            ((onlyQuoted(mine) && onlyBare(theirs)) || (onlyBare(mine) && onlyQuoted(theirs)))) {
          // The test above holds only when both pointers are set and exactly one side is quoted.
          const bool quotedHere = onlyQuoted(mine);
          const std::string& quotedIn = quotedHere ? right.name : origin.relation;
          const std::string& bareIn = quotedHere ? origin.relation : right.name;
          const ColumnQuoting& quoted = quotedHere ? *mine : *theirs;
          const ColumnQuoting& bare = quotedHere ? *theirs : *mine;
          findings.Note(FindingKind::kQuotedAndBare, info.line, right.name,
                        "column " + column.name + " is quoted in " + quotedIn + " (" + quoted.quotedExample +
                            ") and bare in " + bareIn + " (" + bare.bareExample +
                            "): values compare with their quotes, so no row of the one matches a row of the other "
                            "on it; write both alike");
        }
      }
      // One column in common with any earlier relation is enough: after R(a, b) and S(b, c), T(a)
      // gets no note.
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
      // Done after the checks, so that a relation is not compared with itself. emplace leaves a
      // name already there alone: if a is INT in R and TEXT in S and T, both S and T are compared
      // with R.
      for (std::size_t c = 0; c < right.columns.size(); ++c)
        joined.emplace(right.columns[c].name, Origin{right.columns[c].type, right.name, quotingOf(info, c), info.rows});
      if (count++ == 0) first = &info;
    }
  }
}
