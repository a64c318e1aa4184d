// The relations the command lists, kept as they are read: their rows in
// memory while together they take at most a share of the budget that the
// in-memory join fits in, and in spill files past that, every one of them,
// for the join within the budget (bounded_join.h). The others are written
// to the report as they are read, and not kept.
#ifndef RELJOIN_LISTED_RELATIONS_H
#define RELJOIN_LISTED_RELATIONS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "join/bounded_join.h"
#include "relacio.h"
#include "report/report.h"
#include "spill/spill_file.h"

/// The in-memory join peaks at about twice the rows of the relations it
/// joins; rows past this share of the budget go to spill files.
inline constexpr std::uint64_t kInMemoryShare = 3;

/// The listed relations of one reading, in file order. Fed by the reading
/// (RelationHandlers, input_reader.h), on one thread. Not copyable: it owns
/// the relations and their files.
class ListedRelations {
 public:
  /// For the command's `names`, within `memory` bytes, spilling to `folder`.
  /// `writer`, when not null, writes every relation to the report as it is
  /// read; `start`, when not null, starts the first join's work as soon as
  /// its left side is read. A check passes neither, and keeps no rows.
  ListedRelations(const std::vector<std::string>& names, std::uint64_t memory, std::string folder,
                  RelationWriter* writer, JoinStart* start);
  ListedRelations(const ListedRelations&) = delete;
  ListedRelations& operator=(const ListedRelations&) = delete;
  /// Waits for the work started on a relation (JoinStart) before it goes.
  ~ListedRelations();

  /// A relation's header is read: where its rows go (null for rows that are
  /// handed over a piece at a time and dropped).
  Rows* Header(Relacio& relation);
  /// Its rows just read, from `from` on.
  void AddRows(Relacio& relation, Rows& rows, std::size_t from);
  /// It is read whole, beginning at input line `line`; if listed, it is taken.
  void End(Relacio& relation, std::size_t line);

  /// Whether the rows went to spill files.
  bool spilled() const { return spilled_; }
  /// The relations kept, in file order, for the in-memory join.
  std::vector<Relacio*> InMemory();
  /// The relations kept, in the order they are joined (each once for every
  /// time the command lists it), for the join within the budget.
  std::vector<BoundedSide> Sides();
  /// The relations kept, with their row counts and lines, for the notes.
  std::vector<ListedInfo> Infos();

 private:
  struct Kept {
    Relacio relation;  // its rows, while in memory
    std::unique_ptr<RowFile> file;
    std::size_t rows = 0;
    std::size_t line = 0;
  };
  // Moves every relation's rows so far, those of the one being read too, to
  // spill files.
  void Spill(Relacio& reading);

  const std::vector<std::string>& names_;
  const std::uint64_t memory_;
  const std::string folder_;
  RelationWriter* writer_;
  JoinStart* start_;
  std::deque<Kept> kept_;  // a relation stays where it is: JoinStart reads it
  bool listed_ = false;    // the relation being read is listed
  bool inMemory_ = false;  // and its rows are kept in memory
  bool spilled_ = false;
  std::unique_ptr<RowFile> spilling_;  // the rows of the one being read, once spilled
  std::size_t rows_ = 0;               // rows of the one being read
  std::uint64_t held_ = 0;             // bytes of rows held in memory
};

#endif  // RELJOIN_LISTED_RELATIONS_H
