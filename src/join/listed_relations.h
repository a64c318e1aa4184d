// The relations the command lists, kept as they are read: their rows in
// memory while the join of them fits in the budget (join/join_memory.h), and
// in spill files past that, every one of them, for a chain that splits what
// does not fit (join_chain.h). The others are not kept.
#ifndef RELJOIN_JOIN_LISTED_RELATIONS_H
#define RELJOIN_JOIN_LISTED_RELATIONS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/memory_budget.h"
#include "join/listing.h"
#include "join/side.h"
#include "relacio.h"
#include "spill/spill_file.h"

/// The listed relations of one reading, in file order. Fed by the reading
/// (RelationHandlers, read/input_reader.h), on one thread. Not copyable: it
/// owns the relations and their file.
class ListedRelations {
 public:
  /// For the command's `names` (kept by reference: they must outlive this),
  /// taking the rows held from `budget` (which must outlive this), spilling
  /// to `folder`. Without `keepRows` (a check), it keeps no rows. The rows
  /// spill too once one relation's pass `holdAtMost` bytes, which must lie
  /// below the row store's limit (kStoreHoldsAtMost) by more than a piece's rows.
  ListedRelations(const std::vector<std::string>& names, MemoryBudget& budget, std::string folder, bool keepRows,
                  std::uint64_t holdAtMost = kStoreHoldsAtMost);
  ListedRelations(const ListedRelations&) = delete;
  ListedRelations& operator=(const ListedRelations&) = delete;

  /// Called once, just before the rows go to spill files, with the relation
  /// being read: what reads the rows in memory must be done with them.
  std::function<void(const Relacio& reading)> beforeSpill;

  /// A relation begins, `bytesLeft` bytes of input from its block on: where
  /// that much would not fit, a listed relation spills from its first row
  /// rather than once the rows held pass the budget, so that its rows are
  /// written as they are read instead of all at once.
  void Begin(std::uint64_t bytesLeft) { bytesLeft_ = bytesLeft; }
  /// A relation's header is read: where its rows go (null for rows that are
  /// handed over a piece at a time and dropped).
  Rows* Header(Relacio& relation);
  /// Whether the relation being read is listed and its rows stay in memory.
  bool KeepsInMemory() const { return inMemory_; }
  /// Its rows just read, from `from` on. Throws SpillFailed.
  void AddRows(Relacio& relation, Rows& rows, std::size_t from);
  /// It is read whole, beginning at input line `line`, its columns quoted as
  /// `quoting` says (when known; it must outlive this): taken if listed.
  /// Returns where it now stays, when listed, else null.
  const Relacio* End(Relacio& relation, std::size_t line, const std::vector<ColumnQuoting>* quoting = nullptr);

  /// Whether the rows went to spill files.
  bool spilled() const { return spilled_; }
  /// The relations kept, in the order they are joined (each once for every
  /// time the command lists it).
  std::vector<Side> Sides();
  /// The relations kept, with their row counts and lines, for the notes.
  std::vector<ListedInfo> Infos();
  /// Gives back the rows in memory of every relation kept but those of
  /// `stillRead`.
  void FreeRowsExcept(const std::vector<const Relacio*>& stillRead);
  /// Gives back the memory of rows [0, rows) of `relation`, a relation kept
  /// whose first rows are read no more (Rows::GiveBackBefore). On any thread,
  /// while no other call changes the relations kept.
  void GiveBackRows(const Relacio& relation, std::size_t rows);

 private:
  struct Kept {
    Relacio relation;  // its rows, while in memory
    std::unique_ptr<RowFile> file;
    std::size_t rows = 0;
    std::size_t line = 0;
    const std::vector<ColumnQuoting>* quoting = nullptr;
  };
  // Moves every relation's rows so far, those of the one being read too, to
  // the spill file.
  void Spill(Relacio& reading);

  const std::vector<std::string>& names_;
  MemoryBudget& budget_;
  const std::string folder_;
  const bool keepRows_;
  const std::uint64_t holdAtMost_;
  std::deque<Kept> kept_;  // a relation stays where it is: the first join may read it already
  bool listed_ = false;    // the relation being read is listed
  bool inMemory_ = false;  // and its rows are kept in memory
  bool spilled_ = false;
  std::unique_ptr<SpillFile> file_;             // every relation's rows, one after another, once spilled
  std::unique_ptr<RowFile> spilling_;           // the rows of the one being read, once spilled
  std::size_t rows_ = 0;                        // rows of the one being read
  std::uint64_t heldBytes_ = 0, heldRows_ = 0;  // rows held in memory
  // The same, each relation's counted once for each time it is listed (what
  // the join of them takes grows with that), and the rows of right sides.
  std::uint64_t joinedBytes_ = 0, joinedRows_ = 0, rightRows_ = 0;
  std::size_t times_ = 0, rightTimes_ = 0;  // the relation being read is listed, as a right side
  std::uint64_t bytesLeft_ = 0;             // of the input, from the relation being read on
  Lease held_;
};

#endif  // RELJOIN_JOIN_LISTED_RELATIONS_H
