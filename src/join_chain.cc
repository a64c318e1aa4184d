#include "join_chain.h"

namespace {

constexpr std::size_t kPieceRows = 1 << 12;  // left rows a later join looks up at a time

}  // namespace

JoinChain::JoinChain(const std::vector<const Relacio*>& relations, const JoinOptions& options,
                     LargeVector<bool>* repeats) {
  // Only the last join's rows are the result's.
  JoinOptions early = options;
  early.resultRows = nullptr;
  auto optionsOf = [&](std::size_t right) { return right + 1 == relations.size() ? options : early; };
  // Each join takes the columns of the one before it, and the names of all.
  ColumnNames names(relations[0]->columns);
  runs_.push_back(std::make_unique<JoinRun>(*relations[0], *relations[1],
                                            JoinPlan(relations[0]->columns, relations[1]->columns, names), optionsOf(1),
                                            repeats));
  for (std::size_t i = 2; i < relations.size(); ++i)
    runs_.push_back(std::make_unique<JoinRun>(
        *relations[i], JoinPlan(runs_.back()->columns(), relations[i]->columns, names), optionsOf(i)));
}

void JoinChain::Stream(const Sink& emit) {
  pieces_.resize(runs_.size() - 1);
  runs_[0]->ForEachRow([&](std::string_view row, std::string_view extras) { Feed(0, row, extras, emit); });
  // What each piece holds came from rows earlier than what the pieces before
  // it hold: passed on from the first.
  for (std::size_t k = 0; k < pieces_.size(); ++k) Flush(k, emit);
}

void JoinChain::Feed(std::size_t k, std::string_view row, std::string_view extras, const Sink& emit) {
  AddResultRow(pieces_[k], row, extras);
  if (pieces_[k].size() == kPieceRows) Flush(k, emit);
}

void JoinChain::Flush(std::size_t k, const Sink& emit) {
  Rows& piece = pieces_[k];
  if (piece.empty()) return;
  if (k + 2 == runs_.size())
    runs_[k + 1]->ForEachRowOf(piece, emit);
  else
    runs_[k + 1]->ForEachRowOf(piece,
                               [&](std::string_view row, std::string_view extras) { Feed(k + 1, row, extras, emit); });
  piece.clear();
}
