/*
 * Carries out a join either by storing its rows, after all left rows are looked up, or by writing
 * each piece's rows while later pieces may still be looked up.
 */
#include "join.h"

Relacio Relacio::Join(const Relacio& other) const {
  JoinRun run(*this, other);
  // Size reads every left row's match, so all look-ups must end before it.
  InPieces(run, [](std::size_t, std::size_t) {});
  Relacio result;
  result.name = "result";
  result.columns = run.columns();
  const auto [rows, bytes] = run.Size();
  // May exceed what is stored: Size also counts repeats that ForEachRow skips.
  result.rows.reserve(rows, bytes);
  run.ForEachRow(0, run.LeftRows(), [&](std::string_view left, std::string_view extra) {
    result.rows.AddRow();
    result.rows.AddValues(RowView(left.data(), left.size()));
    result.rows.AddValues(RowView(extra.data(), extra.size()));
  });
  return result;
}

void PrintJoin(OutBuffer& o, JoinRun& run) {
  o.PutHeader("result", run.columns());
  InPieces(run, [&](std::size_t begin, std::size_t end) {
    run.ForEachRow(begin, end, [&](std::string_view row, std::string_view extra) { o.PutRow(row, extra); });
  });
}

void Relacio::PrintJoin(const Relacio& other, std::ostream& out) const {
  OutBuffer o(out);
  JoinRun run(*this, other);
  ::PrintJoin(o, run);
}
