/*
 * Groups findings by kind and relation, holding the earliest few of each group in order beside a
 * count of them all. Find picks the group, PlaceOf and Insert keep it sorted and short, and Shown
 * flattens the groups into one list, with a line for the rest of each group that overflowed.
 * Findings on the same line are told apart by a running number, which Append shifts so that two
 * sets can be merged.
 */
#include "read/findings.h"

#include <algorithm>
#include <tuple>

// Searches from the back, since findings that arrive in line order belong at the end and stop the
// loop at once.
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
  // Both pointers lead into map nodes, which stay where they are when other keys are added, so the
  // last group can be reused without a lookup.
  if (last_.key != nullptr && last_.key->kind == kind && last_.key->relation == relation) return *last_.alike;
  // KeyLess is transparent, so the lookup compares the view itself; a string is made only for a
  // new group.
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
  // `base` is taken before this sum: with 5 noted here, the other's number 0 becomes 5.
  noted_ += other.noted_;
  for (const auto& [key, theirs] : other.alike_) {
    Alike& mine = Find(key.kind, key.relation);
    // The whole count is added, though only the few kept findings are merged. These suffice: a
    // finding the other set dropped has kShownAlike + 1 of its own group before it, so it could
    // not be kept here either.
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
    // Past this line the count exceeds kShownAlike, so the group holds kShownAlike + 1 entries and
    // the index below is valid. A count of 10 reads "and 7 more".
    if (alike.count <= kShownAlike) continue;
    // The count stands where the first finding not shown would have.
    const Kept& next = alike.first[kShownAlike];
    std::string message = "and " + Grouped(alike.count - kShownAlike) + " more " + KindInPlural(key.kind);
    if (!key.relation.empty()) message += " in " + key.relation;
    shown.push_back({Finding{key.kind, next.finding.line, key.relation, std::move(message)}, next.order});
  }
  // No two findings share a number, and a count line borrows that of the entry it replaces, so the
  // order is fully determined without a stable sort.
  std::sort(shown.begin(), shown.end(), [](const Kept& a, const Kept& b) {
    return std::tie(a.finding.line, a.order) < std::tie(b.finding.line, b.order);
  });
  std::vector<Finding> findings;
  findings.reserve(shown.size());
  for (Kept& kept : shown) findings.push_back(std::move(kept.finding));
  return findings;
}

const char* KindInPlural(FindingKind kind) {
  switch (kind) {
    case FindingKind::kTypeEndsColumns:
      return "types that end the column list";
    case FindingKind::kUnclosedHeader:
      return "column lists without ')'";
    case FindingKind::kRepeatedColumn:
      return "columns declared twice";
    case FindingKind::kNoRows:
      return "headers without rows";
    case FindingKind::kShortRow:
      return "rows with fewer values than columns";
    case FindingKind::kLongRow:
      return "rows with more values than columns";
    case FindingKind::kUnclosedQuote:
      return "quotes never closed";
    case FindingKind::kTabLine:
      return "lines of blanks holding a tab";
    case FindingKind::kSameName:
      return "relations of the same name";
    case FindingKind::kCommandWord:
    case FindingKind::kUnclosedCommand:
    case FindingKind::kHeaderAsCommand:
      return "findings on the command line";
    case FindingKind::kNoSuchRelation:
      return "listed names that name no relation";
    case FindingKind::kNoSharedColumn:
      return "joins of sides that share no column";
    case FindingKind::kTypesDiffer:
      return "shared columns declared with two types";
    case FindingKind::kRowGoesOn:
      return "rows whose line ends with a comma";
    case FindingKind::kNameHoldsComma:
      return "column names holding ',' or ')'";
    case FindingKind::kTypeOfWords:
      return "types made of several words";
    case FindingKind::kDoubleQuote:
      return "rows with a value that begins with a double quote";
    case FindingKind::kNoParenthesis:
      return "headers without '('";
    case FindingKind::kCommaInType:
      return "types with a comma inside their parentheses";
    case FindingKind::kDoubledQuote:
      return "values holding ''";
    case FindingKind::kQuotedAndBare:
      return "shared columns quoted on one side only";
    case FindingKind::kExtraOperands:
      return "operands ignored";
  }
  // Reached only by a value that is none of the enumerators above.
  return "findings like it";
}

std::string Grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // 4210 has three left at i = 1, giving 4,210. Testing i > 0 keeps 210 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}
