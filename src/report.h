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

/// JoinListed (relacio.h) under `options`.
Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names,
                   const JoinOptions& options);

/// WriteReport (relacio.h) under `options`. The last join's right side is
/// grouped (on a helper thread, when large) while the relations as read are
/// written. `written`, when not null, counts the bytes written.
void WriteReport(std::ostream& out, std::string_view command, const std::vector<Relacio>& relations,
                 const std::vector<std::string>& names, const JoinOptions& options, Counter* written = nullptr);

/// Notes, in `findings`, what joining the listed relations will do that may
/// not have been meant: a listed name that no relation bears (at
/// `commandLine`), two sides that share no column (every pair of rows
/// matches), a shared column declared with two types (at the line in
/// `relationLines` of the relation joined on). Makes no join.
void NoteListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names,
                std::size_t commandLine, const std::vector<std::size_t>& relationLines, Findings& findings);

#endif  // RELJOIN_REPORT_H
