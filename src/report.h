// The report and the choice of relations it joins, with the options the
// driver and the tests may set.
#ifndef RELJOIN_REPORT_H
#define RELJOIN_REPORT_H

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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

#endif  // RELJOIN_REPORT_H
