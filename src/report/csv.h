// The result as CSV (RFC 4180), for the tools that read it: a line of the
// result's column names, then a line per row, fields separated by commas.
// A field that holds a comma, a double quote, a carriage return or a line
// end is put in double quotes, and its double quotes are doubled. A value in
// single quotes is written without them: they group the value in the input,
// they are not part of it. Every other value is written as it stands, and a
// row with more or fewer values than columns as it is.
#ifndef RELJOIN_CSV_H
#define RELJOIN_CSV_H

#include <string_view>
#include <vector>

#include "relacio.h"
#include "row_store.h"

/// Appends `value` to `out` as a CSV field. `Buffer` is a std::string or a
/// ByteBuffer.
template <class Buffer>
void AppendCsvField(Buffer& out, std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(value);
    return;
  }
  out.push_back('"');
  for (std::size_t p = 0;;) {
    const std::size_t quote = value.find('"', p);
    out.append(value.substr(p, quote - p));
    if (quote == std::string_view::npos) break;
    out.append("\"\"");
    p = quote + 1;
  }
  out.push_back('"');
}

/// Appends the line of a row given in the row encoding, in two runs of
/// values (a join's left row and the values it adds). A row without values
/// is an empty line.
template <class Buffer>
void AppendCsvLine(Buffer& out, std::string_view row, std::string_view more = {}) {
  bool first = true;
  for (std::string_view run : {row, more}) {
    for (std::string_view value : RowView(run.data(), run.size())) {
      if (!first) out.push_back(',');
      first = false;
      AppendCsvField(out, value);
    }
  }
  out.push_back('\n');
}

/// Appends the line of the column names.
template <class Buffer>
void AppendCsvHeader(Buffer& out, const std::vector<COLUMN>& columns) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendCsvField(out, columns[i].name);
  }
  out.push_back('\n');
}

#endif  // RELJOIN_CSV_H
