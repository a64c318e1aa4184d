// The command line: "join(A, B)", read as the list of relation names.
#ifndef RELJOIN_COMMAND_PARSER_H
#define RELJOIN_COMMAND_PARSER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "read/findings.h"

/// ParseCommand (relacio.h) that also notes, in `findings`, at `line`, what
/// the reading did that may not have been meant: a command word other than
/// join, a list without "(" or ")".
std::vector<std::string> ParseCommand(std::string_view text, Findings* findings, std::size_t line);

#endif  // RELJOIN_COMMAND_PARSER_H
