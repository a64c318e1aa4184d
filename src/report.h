// The report and the choice of relations it joins, with the options the
// driver and the tests may set.
#ifndef RELJOIN_REPORT_H
#define RELJOIN_REPORT_H

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "findings.h"
#include "join.h"
#include "relacio.h"

/// How many times the command's `names` list `name`: a relation of that name
/// enters the join that many times, in file order. The one rule for which
/// relations a report joins.
std::size_t TimesListed(const std::vector<std::string>& names, std::string_view name);

/// JoinListed (relacio.h) under `options`.
Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names,
                   const JoinOptions& options);

/// What the report's joins can do while the input is still being read: find
/// the repeats of the relation they start from as soon as it is parsed, while
/// the next block is parsed on a helper, rather than later beside the
/// grouping of the first join's right side. Fed each relation as LoadAll
/// parses it (ParsedRelation, input_reader.h). Not copyable: it is large.
class JoinStart {
 public:
  /// For a report on the command's `names` (kept by reference: they may be
  /// filled in later, and must outlive this), under the options it is
  /// written with.
  JoinStart(const std::vector<std::string>& names, const JoinOptions& options);
  JoinStart(const JoinStart&) = delete;
  JoinStart& operator=(const JoinStart&) = delete;

  /// Relation `index` of the file is parsed: the first one the command
  /// names is the left side of the first join.
  void Parsed(std::size_t index, const Relacio& relation);
  /// The repeats of relation `index`, when they were found; null otherwise.
  LargeVector<bool>* RepeatsOf(std::size_t index);

 private:
  const std::vector<std::string>& names_;
  JoinOptions options_;
  bool done_ = false;
  std::size_t index_ = 0;
  LargeVector<bool> repeats_;
};

/// WriteReport (relacio.h) under `options`. The joins' right sides are
/// grouped (on helper threads, when large) while the relations as read are
/// written. `written`, when not null, counts the bytes written; `start`,
/// when not null, holds what was found while the relations were read.
void WriteReport(std::ostream& out, std::string_view command, const std::vector<Relacio>& relations,
                 const std::vector<std::string>& names, const JoinOptions& options, Counter* written = nullptr,
                 JoinStart* start = nullptr);
/// The same, taking the relations: once they are written as read and the
/// joins' right sides are grouped, the rows of every relation the result no
/// longer reads are given back to the system, and left empty.
void WriteReport(std::ostream& out, std::string_view command, std::vector<Relacio>&& relations,
                 const std::vector<std::string>& names, const JoinOptions& options, Counter* written = nullptr,
                 JoinStart* start = nullptr);

/// Notes, in `findings`, what joining the listed relations will do that may
/// not have been meant: a listed name that no relation bears (at
/// `commandLine`), two sides that share no column (every pair of rows
/// matches), a shared column declared with two types (at the line in
/// `relationLines` of the relation joined on). Makes no join.
void NoteListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names, std::size_t commandLine,
                const std::vector<std::size_t>& relationLines, Findings& findings);

#endif  // RELJOIN_REPORT_H
