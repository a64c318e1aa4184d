// A CSV file whose first record names its columns, written as a relation
// block of the input format: NAME(column text, ...) and one row per record,
// every value in single quotes, so that commas, blanks, line ends and empty
// values read back as they stand. What the format cannot carry is said, each
// value with its line, and then nothing is written.
#ifndef RELJOIN_IMPORT_IMPORT_H
#define RELJOIN_IMPORT_IMPORT_H

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outcome.h"

/// What to import. Intentionally copyable.
struct ImportOptions {
  std::string name;    // the relation's name
  std::string input;   // the CSV file, or "-" for standard input
  std::string output;  // where the block goes, or "-" for standard output
  /// Columns to name otherwise: (name in the CSV file, new name).
  std::vector<std::pair<std::string, std::string>> renames;
  /// What a single quote in a value is written as, where one is given: a
  /// quoted value cannot hold one.
  std::optional<std::string> apostrophe;
  std::string temporaryFolder;  // where standard output's text waits until whole
};

/// Why `name` cannot name a relation, or empty when it can.
std::string RelationNameProblem(const std::string& name);

/// Imports as `options` says. Each value the format cannot carry is passed
/// to `problem` as a line "reljoin: FILE:LINE: message"; then the outcome is
/// status 2 and nothing is written. Throws std::bad_alloc when memory runs
/// out.
Outcome Import(const ImportOptions& options, const std::function<void(const std::string& line)>& problem);

#endif  // RELJOIN_IMPORT_IMPORT_H
