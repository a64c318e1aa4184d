// The layout of the input file: leading blank lines, the command line, and
// relation blocks separated by blank lines.
#ifndef RELJOIN_INPUT_READER_H
#define RELJOIN_INPUT_READER_H

#include <vector>

#include "line_reader.h"
#include "parallel.h"
#include "relacio.h"

/// LoadAll (relacio.h), with the helper thread used as `parallel` says.
std::vector<Relacio> LoadAll(LineReader& input, const Parallelism& parallel);

#endif  // RELJOIN_INPUT_READER_H
