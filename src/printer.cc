#include "printer.h"

#include <iostream>

void PrintRelation(OutBuffer& o, std::string_view name, const Relacio& relation) {
  o.PutHeader(name, relation.columns);
  const Rows& rows = relation.rows;
  // Stored rows lie back to back, so a run of them is written in one piece.
  // A row without values has no zero byte to become its line end: it ends a
  // run and is written alone.
  constexpr std::size_t kRun = 1 << 16;
  for (std::size_t r = 0; r < rows.size();) {
    const char* start = rows[r].bytes().data();
    std::size_t end = r;
    while (end < rows.size() && !rows[end].bytes().empty() &&
           rows[end].bytes().data() - start < static_cast<std::ptrdiff_t>(kRun))
      ++end;
    if (end == r) {
      o.PutRow({});
      ++r;
      continue;
    }
    const RowView last = rows[end - 1];
    o.PutRows(std::string_view(start, static_cast<std::size_t>(last.bytes().data() + last.bytes().size() - start)),
              [&](auto lineEnd) {
                for (; r < end; ++r) lineEnd(rows[r].bytes().data() + rows[r].bytes().size() - 1 - start);
              });
  }
}

void Relacio::Print(std::ostream& out) const {
  OutBuffer o(out);
  PrintRelation(o, name, *this);
}

void Relacio::PrintTable() const {
  std::ostream& out = std::cout;
  out << "Name: " << name << '\n';
  for (const COLUMN& column : columns) out << "  " << column.name << '\t';
  out << '\n';
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::string_view value : rows[r]) out << '|' << value << '\t';
    out << "|\n";
  }
  out << '\n';
}
