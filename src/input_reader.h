// The layout of the input file: leading blank lines, the command line, and
// relation blocks separated by blank lines.
#ifndef RELJOIN_INPUT_READER_H
#define RELJOIN_INPUT_READER_H

#include <cstddef>
#include <functional>
#include <vector>

#include "findings.h"
#include "line_reader.h"
#include "parallel.h"
#include "relacio.h"

/// What reading the input notes, when asked: the findings (findings.h), and
/// where each relation's block begins.
struct InputNotes {
  Findings findings;
  std::vector<std::size_t> relationLines;  // one per relation, in file order
};

/// Called on LoadAll's thread with each relation's place in the file and the
/// relation, once it is parsed, in file order: while the next block, if any,
/// is parsed on a helper.
using ParsedRelation = std::function<void(std::size_t, const Relacio&)>;

/// LoadAll (relacio.h), with helper threads used as `parallel` says. With
/// `notes`, also notes what the reading did that may not have been meant;
/// the relations come out the same either way.
std::vector<Relacio> LoadAll(LineReader& input, const Parallelism& parallel, InputNotes* notes = nullptr,
                             const ParsedRelation& parsed = {});

#endif  // RELJOIN_INPUT_READER_H
