// Where the result of a chain of joins goes: the join knows rows, not the
// report. The report (report/report.h) says how a row becomes text, report
// lines or CSV, in this one place; a join whose parts are joined on several
// threads makes its rows' text there and passes the text on in order.
#ifndef RELJOIN_JOIN_ROW_SINK_H
#define RELJOIN_JOIN_ROW_SINK_H

#include <functional>
#include <string>
#include <string_view>

#include "base/memory.h"

/// The result rows of a chain, in order. Intentionally copyable.
struct RowSink {
  /// Appends the text of a result row to `out`: a left row and the values a
  /// right row adds, both in the row encoding. Called on any thread.
  using AppendText = void (*)(ByteBuffer& out, std::string_view left, std::string_view extras);

  /// A result row, on the thread that drives the chain.
  std::function<void(std::string_view left, std::string_view extras)> row;
  /// Where rows may be made on other threads: how a row becomes text
  /// (null: every row goes to `row`)...
  AppendText appendText = nullptr;
  /// ...and such text, whole rows' lines, in order, on the driving thread.
  std::function<void(std::string_view text)> text;
};

#endif  // RELJOIN_JOIN_ROW_SINK_H
