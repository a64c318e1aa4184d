/*
 * Thins the noted findings for display and groups the digits of numbers. Shown walks a copy sorted
 * by line, counting by kind and relation, and words the summaries once the totals are known.
 */
#include "findings.h"

#include <algorithm>
#include <map>
#include <utility>

std::vector<Finding> Findings::Shown() const {
  // Per kind and relation: how many are seen, and where the summary goes.
  std::map<std::pair<FindingKind, std::string>, std::size_t> seen;
  std::map<std::pair<FindingKind, std::string>, std::size_t> summaryAt;  // index in `shown`
  std::vector<Finding> inLineOrder = notes_;
  std::stable_sort(inLineOrder.begin(), inLineOrder.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  std::vector<Finding> shown;
  for (const Finding& note : inLineOrder) {
    const auto key = std::make_pair(note.kind, note.relation);
    const std::size_t count = ++seen[key];
    if (count <= kShownAlike) {
      shown.push_back(note);
    } else if (count == kShownAlike + 1) {
      summaryAt[key] = shown.size();
      // Holds the summary's place with an empty message; later findings are only appended, so the
      // index kept for it stays right.
      shown.push_back({note.kind, note.line, note.relation, ""});
    }
  }
  for (const auto& [key, at] : summaryAt) {
    const std::size_t more = seen[key] - kShownAlike;
    const bool rows = key.first == FindingKind::kShortRow || key.first == FindingKind::kLongRow;
    std::string& message = shown[at].message;
    message = "and " + Grouped(more) + " more " + (rows ? "rows" : "places") + " like it";
    if (!key.second.empty()) message += " in " + key.second;
  }
  return shown;
}

std::string Grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: in 4210 at i = 1, 4 - 1 = 3,
    // giving 4,210.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}
