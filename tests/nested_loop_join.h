#ifndef RELJOIN_NESTED_LOOP_JOIN_H
#define RELJOIN_NESTED_LOOP_JOIN_H

#include <vector>

#include "relacio.h"
#include "test_util.h"

// The join as plain nested loops over every pair, straight from its
// definition; a read past the end of a row makes the pair fail.
inline Relacio NestedLoopJoin(const Relacio& left, const Relacio& right) {
  Relacio result;
  result.name = "result";
  result.columns = left.columns;
  std::vector<std::size_t> shared, extras;
  for (std::size_t i = 0; i < right.columns.size(); ++i) {
    if (left.GetColumnIndex(right.columns[i].name) != -1) {
      shared.push_back(i);
    } else {
      result.columns.push_back(right.columns[i]);
      extras.push_back(i);
    }
  }
  for (std::size_t li = 0; li < left.rows.size(); ++li) {
    const Row l = ToRow(left.rows[li]);
    for (std::size_t ri = 0; ri < right.rows.size(); ++ri) {
      const Row r = ToRow(right.rows[ri]);
      bool match = true;
      for (std::size_t s : shared) {
        const auto p = static_cast<std::size_t>(left.GetColumnIndex(right.columns[s].name));
        if (p >= l.size() || s >= r.size() || l[p] != r[s]) {
          match = false;
          break;
        }
      }
      for (std::size_t e : extras) match = match && e < r.size();
      if (!match) continue;
      Row row = l;
      for (std::size_t e : extras) row.push_back(r[e]);
      result.Insert(row);
    }
  }
  return result;
}

#endif  // RELJOIN_NESTED_LOOP_JOIN_H
