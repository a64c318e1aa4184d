// The natural join of two or more relations, from left to right. Each join
// after the first reads the rows of the one before it a piece at a time, as
// they are made, so that its result is not held (a long chain, or one that
// lists a relation again, holds the result where a run of joins ends); the
// rows come in the order that joining each whole result in turn would give.
#ifndef RELJOIN_JOIN_CHAIN_H
#define RELJOIN_JOIN_CHAIN_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "join/join.h"
#include "relacio.h"

class JoinChain {
 public:
  /// Prepares the joins of `relations`, two or more, which must outlive the
  /// chain: the runs of joins that a long chain holds are made here, and the
  /// right sides of the last run start being grouped. `repeats` are the
  /// first relation's, as JoinRun takes them. Only the last join counts its
  /// rows in options.resultRows. Not copyable: the groupings may be running.
  JoinChain(const std::vector<const Relacio*>& relations, const JoinOptions& options,
            LargeVector<bool>* repeats = nullptr);
  JoinChain(const JoinChain&) = delete;
  JoinChain& operator=(const JoinChain&) = delete;

  /// Returns once every join has grouped its right side, with the one
  /// relation the chain still reads afterwards: its first, where the chain
  /// reads it in place, or null, where a long chain holds the left side of
  /// its last run.
  const Relacio* WaitForGroups();

  const std::vector<COLUMN>& columns() const { return runs_.back()->columns(); }
  std::vector<COLUMN> TakeColumns() { return runs_.back()->TakeColumns(); }

  /// As JoinRun::ForEachRow, for the rows of the last join. Call once.
  template <class Emit>
  void ForEachRow(Emit emit) {
    if (runs_.size() == 1) return runs_[0]->ForEachRow(emit);
    Stream(emit);
  }

 private:
  using Sink = std::function<void(std::string_view, std::string_view)>;

  void Stream(const Sink& emit);
  // Adds a row of join k's result to the left rows of join k + 1, and passes
  // them on once they fill a piece.
  void Feed(std::size_t k, std::string_view row, std::string_view extras, const Sink& emit);
  // Passes the left rows of join k + 1 gathered so far on to it.
  void Flush(std::size_t k, const Sink& emit);

  Relacio held_;                          // the result of the joins before runs_, in a long chain
  const Relacio* readInPlace_ = nullptr;  // the first relation, while runs_[0] reads it
  std::vector<std::unique_ptr<JoinRun>> runs_;
  std::vector<Rows> pieces_;  // pieces_[k]: left rows of runs_[k + 1] not yet passed on
};

#endif  // RELJOIN_JOIN_CHAIN_H
