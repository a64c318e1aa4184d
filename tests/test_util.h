#ifndef RELJOIN_TEST_UTIL_H
#define RELJOIN_TEST_UTIL_H

#include <sstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/parallel.h"
#include "relacio.h"

// Random files are fewer under the thread sanitizer, where starting and
// syncing threads costs tens of times more, and in the Windows build, whose
// tests run under an emulator: the same paths, fewer seeds (the join's logic
// is the same on every system, and the other builds run them all).
#if defined(__SANITIZE_THREAD__) || defined(_WIN32)
inline constexpr unsigned kRandomFilesShare = 4;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr unsigned kRandomFilesShare = 4;
#else
inline constexpr unsigned kRandomFilesShare = 1;
#endif
#else
inline constexpr unsigned kRandomFilesShare = 1;
#endif

inline Row ToRow(RowView view) {
  Row row;
  for (std::string_view value : view) row.emplace_back(value);
  return row;
}

inline std::vector<Row> RowsOf(const Rows& rows) {
  std::vector<Row> out;
  for (std::size_t r = 0; r < rows.size(); ++r) out.push_back(ToRow(rows[r]));
  return out;
}

inline std::vector<std::pair<std::string, std::string>> ColumnsOf(const Relacio& relation) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const COLUMN& column : relation.columns) out.emplace_back(column.name, column.type);
  return out;
}

inline Relacio Make(std::string name, const std::vector<std::string>& columnNames,
                    const std::vector<Row>& rows) {
  Relacio relation;
  relation.name = std::move(name);
  for (const std::string& column : columnNames) relation.columns.push_back({column, "int"});
  for (const Row& row : rows) relation.rows.push_back(row);
  return relation;
}

// Joins texts; also keeps GCC 12 from a false -Wrestrict alarm on "text" + string.
inline std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

inline std::string Printed(const Relacio& relation) {
  std::ostringstream out;
  relation.Print(out);
  return out.str();
}

// Threads never and always: the tables of cases run both ways, so that the
// paths a second thread takes are reached with small inputs too.
inline std::vector<Parallelism> BothThreadings() {
  Parallelism never, always;
  never.threads = Parallelism::Threads::kNever;
  always.threads = Parallelism::Threads::kAlways;
  return {never, always};
}

inline const char* Named(const Parallelism& parallel) {
  return parallel.threads == Parallelism::Threads::kAlways ? "threads forced on" : "threads off";
}

#endif  // RELJOIN_TEST_UTIL_H
