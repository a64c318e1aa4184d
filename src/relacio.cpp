#include "relacio.h"

#include <utility>


int Relacio::GetColumnIndex(std::string_view wanted) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == wanted) return static_cast<int>(i);
  return -1;
}

std::ptrdiff_t Relacio::Find(const Row& row) const {
  if (row.size() != columns.size()) return -1;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const RowView stored = rows[r];
    auto value = stored.begin();
    std::size_t k = 0;
    while (k < row.size() && value != stored.end() && *value == row[k]) ++k, ++value;
    if (k == row.size() && value == stored.end()) return static_cast<std::ptrdiff_t>(r);
  }
  return -1;
}

void Relacio::Insert(Row row) {
  if (Find(row) == -1) rows.push_back(row);
}

// The other members live with the unit that does their work: Join in
// join/join.cc, Pharse in read/block_parser.cc, Print and PrintTable in
// report/printer.cc.
