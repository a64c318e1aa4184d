#include "join/listed_relations.h"

#include <algorithm>

#include "join/join_memory.h"
#include "port/platform.h"

namespace {

// The spill file of the listed relations is written through a buffer of
// this size.
constexpr std::size_t kSpillBuffer = std::size_t{64} << 10;
// An input of more than this left to read, which would not fit, spills from
// the first listed relation on: holding rows up to the budget, then writing
// them all at once, stalled the reading (at 10^8 rows a side, 4 GB at once).
// A smaller one spills only once it must.
constexpr std::uint64_t kSpillAtOncePast = std::uint64_t{256} << 20;

void AddTo(RowFile& file, const Rows& rows, std::size_t from) {
  for (std::size_t r = from; r < rows.size(); ++r) file.Add(rows[r].bytes());
}

}  // namespace

ListedRelations::ListedRelations(const std::vector<std::string>& names, MemoryBudget& budget, std::string folder,
                                 bool keepRows, std::uint64_t holdAtMost)
    : names_(names),
      budget_(budget),
      folder_(std::move(folder)),
      keepRows_(keepRows),
      holdAtMost_(holdAtMost),
      held_(&budget, 0) {}

Rows* ListedRelations::Header(Relacio& relation) {
  times_ = TimesListed(names_, relation.name);
  listed_ = times_ > 0;
  // The first relation kept is the first join's left side; every other
  // listing is a right side.
  rightTimes_ = times_ - (listed_ && kept_.empty() ? 1 : 0);
  rows_ = 0;
  // A check keeps no rows; once spilled, every listed relation is. Where
  // the rest of the input could not be held, the rows spill from the first.
  const bool keeps = listed_ && keepRows_;
  if (keeps && !spilled_ && bytesLeft_ > kSpillAtOncePast &&
      InMemoryJoinMemory(joinedBytes_ + bytesLeft_, joinedRows_, rightRows_) > budget_.total()) {
    Spill(relation);  // every relation before, and this one's spill file
  } else if (keeps && spilled_) {
    spilling_ = std::make_unique<RowFile>(*file_);
  }
  inMemory_ = keeps && !spilled_;
  return inMemory_ ? &relation.rows : nullptr;
}

void ListedRelations::AddRows(Relacio& relation, Rows& rows, std::size_t from) {
  rows_ += rows.size() - from;
  if (inMemory_) {
    const std::uint64_t bytes =
        from < rows.size()
            ? rows.ByteSize() - static_cast<std::uint64_t>(rows[from].bytes().data() - rows[0].bytes().data())
            : 0;
    heldBytes_ += bytes;
    heldRows_ += rows.size() - from;
    joinedBytes_ += times_ * bytes;
    joinedRows_ += times_ * (rows.size() - from);
    rightRows_ += rightTimes_ * (rows.size() - from);
    held_.Resize(RowsMemory(heldBytes_, heldRows_));
    // A relation larger than one store of rows can hold spills too, though
    // the budget would hold it: only its parts are held then.
    if (InMemoryJoinMemory(joinedBytes_, joinedRows_, rightRows_) > budget_.total() || rows.ByteSize() > holdAtMost_)
      Spill(relation);
    return;
  }
  if (spilling_) {
    AddTo(*spilling_, rows, from);
    rows.clear();
  }
}

void ListedRelations::Spill(Relacio& reading) {
  if (beforeSpill) beforeSpill(reading);
  file_ = std::make_unique<SpillFile>(folder_, kSpillBuffer);
  for (Kept& kept : kept_) {
    kept.file = std::make_unique<RowFile>(*file_);
    AddTo(*kept.file, kept.relation.rows, 0);
    kept.file->Flush();
    kept.relation.rows = Rows();
  }
  spilling_ = std::make_unique<RowFile>(*file_);
  AddTo(*spilling_, reading.rows, 0);
  reading.rows = Rows();  // from here the rows come a piece at a time
  spilled_ = true;
  inMemory_ = false;
  heldBytes_ = heldRows_ = joinedBytes_ = joinedRows_ = rightRows_ = 0;
  held_.Resize(0);
  GiveBackFreedMemory();
}

const Relacio* ListedRelations::End(Relacio& relation, std::size_t line, const std::vector<ColumnQuoting>* quoting) {
  if (!listed_) return nullptr;
  kept_.push_back(Kept{std::move(relation), std::move(spilling_), rows_, line, quoting});
  Kept& kept = kept_.back();
  if (kept.file) kept.file->Flush();  // written whole: from now on only read
  return &kept.relation;
}

std::vector<Side> ListedRelations::Sides() {
  std::vector<Side> sides;
  for (Kept& kept : kept_)
    sides.insert(sides.end(), TimesListed(names_, kept.relation.name), Side{&kept.relation, kept.file.get()});
  return sides;
}

std::vector<ListedInfo> ListedRelations::Infos() {
  std::vector<ListedInfo> infos;
  for (const Kept& kept : kept_) infos.push_back({&kept.relation, kept.rows, kept.line, kept.quoting});
  return infos;
}

void ListedRelations::FreeRowsExcept(const std::vector<const Relacio*>& stillRead) {
  std::uint64_t held = 0;
  for (Kept& kept : kept_) {
    if (std::find(stillRead.begin(), stillRead.end(), &kept.relation) == stillRead.end()) kept.relation.rows = Rows();
    held += RowsMemory(kept.relation.rows.ByteSize(), kept.relation.rows.size());
  }
  held_.Resize(held);
  GiveBackFreedMemory();
}

void ListedRelations::GiveBackRows(const Relacio& relation, std::size_t rows) {
  for (Kept& kept : kept_)
    if (&kept.relation == &relation) kept.relation.rows.GiveBackBefore(rows);
}
