#include "join/listed_relations.h"

#include "port/platform.h"

namespace {

// Each relation's spill file is written through a buffer of this size.
constexpr std::size_t kSpillBuffer = std::size_t{64} << 10;

// What rows take in memory: their bytes and their ends.
std::uint64_t HeldBytes(const Rows& rows, std::size_t from) {
  std::uint64_t bytes = 4 * (rows.size() - from);
  if (from < rows.size())
    bytes += rows.ByteSize() - static_cast<std::uint64_t>(rows[from].bytes().data() - rows[0].bytes().data());
  return bytes;
}

void AddTo(RowFile& file, const Rows& rows, std::size_t from) {
  for (std::size_t r = from; r < rows.size(); ++r) file.Add(rows[r].bytes());
}

}  // namespace

ListedRelations::ListedRelations(const std::vector<std::string>& names, std::uint64_t memory, std::string folder,
                                 RelationWriter* writer, JoinStart* start)
    : names_(names), memory_(memory), folder_(std::move(folder)), writer_(writer), start_(start) {}

ListedRelations::~ListedRelations() {
  if (start_ != nullptr) start_->Drop();
}

Rows* ListedRelations::Header(Relacio& relation) {
  listed_ = TimesListed(names_, relation.name) > 0;
  rows_ = 0;
  // A check keeps no rows; past the share of the budget, they are spilled.
  inMemory_ = listed_ && writer_ != nullptr && !spilled_;
  if (writer_ != nullptr) writer_->Header(relation, inMemory_);
  if (listed_ && writer_ != nullptr && spilled_) spilling_ = std::make_unique<RowFile>(folder_, kSpillBuffer);
  return inMemory_ ? &relation.rows : nullptr;
}

void ListedRelations::AddRows(Relacio& relation, Rows& rows, std::size_t from) {
  if (writer_ != nullptr) writer_->Rows(rows, from);
  rows_ += rows.size() - from;
  if (inMemory_) {
    held_ += HeldBytes(rows, from);
    if (held_ * kInMemoryShare > memory_) Spill(relation);
    return;
  }
  if (spilling_) {
    AddTo(*spilling_, rows, from);
    rows.clear();
  }
}

void ListedRelations::Spill(Relacio& reading) {
  // What is held back for the report is written first: it reads these rows.
  writer_->WriteHeld(&reading);
  if (start_ != nullptr) start_->Drop();
  for (Kept& kept : kept_) {
    kept.file = std::make_unique<RowFile>(folder_, kSpillBuffer);
    AddTo(*kept.file, kept.relation.rows, 0);
    kept.file->Flush();
    kept.relation.rows = Rows();
  }
  spilling_ = std::make_unique<RowFile>(folder_, kSpillBuffer);
  AddTo(*spilling_, reading.rows, 0);
  reading.rows = Rows();  // from here the rows come a piece at a time
  spilled_ = true;
  inMemory_ = false;
  held_ = 0;
  GiveBackFreedMemory();
}

void ListedRelations::End(Relacio& relation, std::size_t line) {
  if (!listed_) {
    if (writer_ != nullptr) writer_->End(nullptr);
    return;
  }
  kept_.push_back(Kept{std::move(relation), std::move(spilling_), rows_, line});
  Kept& kept = kept_.back();
  if (kept.file) kept.file->Flush();  // written whole: from now on only read
  if (writer_ != nullptr) writer_->End(inMemory_ ? &kept.relation : nullptr);
  if (inMemory_ && start_ != nullptr) start_->Read(kept.relation);
}

std::vector<Relacio*> ListedRelations::InMemory() {
  std::vector<Relacio*> relations;
  for (Kept& kept : kept_) relations.push_back(&kept.relation);
  return relations;
}

std::vector<BoundedSide> ListedRelations::Sides() {
  std::vector<BoundedSide> sides;
  for (Kept& kept : kept_)
    sides.insert(sides.end(), TimesListed(names_, kept.relation.name), BoundedSide{&kept.relation, kept.file.get()});
  return sides;
}

std::vector<ListedInfo> ListedRelations::Infos() {
  std::vector<ListedInfo> infos;
  for (const Kept& kept : kept_) infos.push_back({&kept.relation, kept.rows, kept.line});
  return infos;
}
