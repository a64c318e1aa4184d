#include "read/findings.h"

#include <algorithm>
#include <tuple>

std::size_t Findings::Alike::PlaceOf(std::size_t line, std::uint64_t order) const {
  std::size_t at = first.size();
  while (at > 0 && std::tie(line, order) < std::tie(first[at - 1].finding.line, first[at - 1].order)) --at;
  return at;
}

void Findings::Alike::Insert(std::size_t at, Kept kept) {
  first.insert(first.begin() + static_cast<std::ptrdiff_t>(at), std::move(kept));
  if (first.size() > kShownAlike + 1) first.pop_back();
}

Findings::Alike& Findings::Find(FindingKind kind, std::string_view relation) {
  if (last_.key != nullptr && last_.key->kind == kind && last_.key->relation == relation) return *last_.alike;
  auto found = alike_.find(KeyView{kind, relation});
  if (found == alike_.end()) found = alike_.emplace(Key{kind, std::string(relation)}, Alike()).first;
  last_.key = &found->first;
  last_.alike = &found->second;
  return found->second;
}

void Findings::Append(const Findings& other) {
  // The other's findings follow these: their order moves past every one
  // noted here.
  const std::uint64_t base = noted_;
  noted_ += other.noted_;
  for (const auto& [key, theirs] : other.alike_) {
    Alike& mine = Find(key.kind, key.relation);
    mine.count += theirs.count;
    for (Kept kept : theirs.first) {
      kept.order += base;
      const std::size_t at = mine.PlaceOf(kept.finding.line, kept.order);
      if (at <= kShownAlike) mine.Insert(at, std::move(kept));
    }
  }
}

std::vector<Finding> Findings::Shown() const {
  std::vector<Kept> shown;
  for (const auto& [key, alike] : alike_) {
    for (std::size_t k = 0; k < alike.first.size() && k < kShownAlike; ++k) shown.push_back(alike.first[k]);
    if (alike.count <= kShownAlike) continue;
    // The count stands where the first finding not shown would have.
    const Kept& next = alike.first[kShownAlike];
    const bool rows = key.kind == FindingKind::kShortRow || key.kind == FindingKind::kLongRow ||
                      key.kind == FindingKind::kRowGoesOn || key.kind == FindingKind::kDoubleQuote;
    std::string message =
        "and " + Grouped(alike.count - kShownAlike) + " more " + (rows ? "rows" : "places") + " like it";
    if (!key.relation.empty()) message += " in " + key.relation;
    shown.push_back({Finding{key.kind, next.finding.line, key.relation, std::move(message)}, next.order});
  }
  std::sort(shown.begin(), shown.end(), [](const Kept& a, const Kept& b) {
    return std::tie(a.finding.line, a.order) < std::tie(b.finding.line, b.order);
  });
  std::vector<Finding> findings;
  findings.reserve(shown.size());
  for (Kept& kept : shown) findings.push_back(std::move(kept.finding));
  return findings;
}

std::string Grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}
