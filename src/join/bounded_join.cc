#include "join/bounded_join.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "join/key_groups.h"
#include "spill/merge.h"
#include "base/parallel.h"
#include "spill/partition.h"
#include "join/repeats.h"
#include "base/tuning.h"

namespace {

// Rows of a join, in order: its left row's values, then the values it adds.
using Sink = std::function<void(std::string_view left, std::string_view extras)>;

// Parts of a join at most, and of a part split again: the part files of a
// split, and of the splits within it, are open at once.
constexpr std::size_t kMostTopParts = 64;
constexpr std::size_t kMostSplit = 16;
// Splits within splits at most, below the first: past that, a part holds
// one key, or texts whose hashes agree under every hash tried.
constexpr unsigned kDeepest = 6;
// The most memory one part is joined in, however large the budget: a part
// whose tables outgrow the caches by far joins slower per row. 10^8 rows a
// side, in parts of this size (-S 1G), took 80 s; in three of 6 GB (the
// default budget of a 24 GB machine), 131 s.
constexpr std::uint64_t kMostPartMemory = std::uint64_t{512} << 20;
// Rows read from a file or gathered for a look-up at a time, in bytes.
constexpr std::size_t kPieceRead = std::size_t{1} << 20;

// The memory joining a part takes: its right rows grouped (the rows, their
// keys, the values they add, the index), and, where their repeats are found
// in memory, its left rows with their hashes and bit sets. The in-memory
// join peaks at about twice its rows' bytes; these keep a margin.
std::uint64_t RightMemory(std::uint64_t bytes, std::uint64_t rows) { return 3 * bytes + 32 * rows + (1 << 16); }
std::uint64_t LeftMemory(std::uint64_t bytes, std::uint64_t rows) { return 2 * bytes + 24 * rows + (1 << 16); }

std::uint64_t RowsOf(const BoundedSide& side) {
  return side.spilled ? side.spilled->rows() : side.relation->rows.size();
}
std::uint64_t BytesOf(const BoundedSide& side) {
  return side.spilled ? side.spilled->bytes() : side.relation->rows.ByteSize();
}

// Calls use(piece) for the rows of `side`, a piece at a time.
void ForEachPiece(const BoundedSide& side, const std::function<void(const Rows&)>& use) {
  if (side.spilled == nullptr) return use(side.relation->rows);
  RowFileReader reader(*side.spilled, kPieceRead);
  Rows piece;
  while (reader.ReadSome(piece, kPieceRead)) {
    use(piece);
    piece.clear();
  }
}

// What every part of the join shares.
struct Shared {
  const BoundedOptions& options;
  const Hasher& hasher;
  JoinOptions partJoin;  // a part is joined on one thread: parts run side by side
};

// The 8-byte index a text is filed under, ahead of the text.
std::string_view IndexedText(std::string_view row, std::uint64_t* index) {
  std::memcpy(index, row.data(), sizeof *index);
  return row.substr(sizeof *index);
}

// Marks, for each text of `texts` that takes part, whether an earlier one
// that takes part is equal: at marks[i] for the i-th text, or, `indexed`,
// at the index each text carries ahead of it. Holds at most about `memory`
// bytes: more texts than that are split by a hash of the text, equal texts
// falling in one part; a part that will not split holds equal texts, and is
// read a text at a time.
void MarkRepeatsIn(RowFile& texts, bool indexed, const std::function<bool(std::string_view)>& takesPart,
                   LargeVector<bool>& marks, const Shared& shared, std::uint64_t memory, unsigned depth) {
  auto split = [&](std::string_view row, std::uint64_t i, std::string_view* text) {
    std::uint64_t index = i;
    *text = indexed ? IndexedText(row, &index) : row;
    return index;
  };
  if (LeftMemory(texts.bytes(), texts.rows()) <= memory || depth >= kDeepest) {
    Rows rows;
    RowFileReader(texts, kPieceRead).ReadAll(rows);
    std::vector<std::uint64_t> indexes(rows.size());
    std::vector<std::string_view> views(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) indexes[i] = split(rows[i].bytes(), i, &views[i]);
    MarkRepeats(
        rows.size(), [&](std::size_t i) { return takesPart(views[i]); }, [&](std::size_t i) { return views[i]; },
        shared.hasher, [&](std::size_t i) { marks[indexes[i]] = true; });
    return;
  }
  const std::size_t parts = std::min<std::size_t>(kMostSplit, LeftMemory(texts.bytes(), texts.rows()) / memory + 2);
  const Partitioner partitioner(shared.hasher, depth + 100, parts);
  PartedRows spread(shared.options.folder, parts, kPieceRead / parts + 4096, false);
  std::uint64_t i = 0;
  {
    RowFileReader reader(texts, kPieceRead);
    Rows piece;
    std::string indexed_;
    while (reader.ReadSome(piece, kPieceRead)) {
      for (std::size_t r = 0; r < piece.size(); ++r, ++i) {
        std::string_view text;
        const std::uint64_t index = split(piece[r].bytes(), i, &text);
        if (!takesPart(text)) continue;
        indexed_.assign(reinterpret_cast<const char*>(&index), sizeof index);
        spread.Add(partitioner.PartOf(text), indexed_, text);
      }
      piece.clear();
    }
  }
  spread.Flush();
  for (std::size_t p = 0; p < parts; ++p) {
    if (spread.RowsIn(p) == 0) continue;
    RowFile& part = spread.part(p);
    if (part.rows() < texts.rows() || depth + 1 >= kDeepest) {
      MarkRepeatsIn(
          part, true, [](std::string_view) { return true; }, marks, shared, memory, depth + 1);
      continue;
    }
    // All the texts in one part: equal, but for texts whose hashes agree by
    // chance, which the next split spreads.
    RowFile rest(shared.options.folder, kPieceRead);
    RowFileReader reader(part, kPieceRead);
    Rows piece;
    std::string first;
    bool seen = false;
    while (reader.ReadSome(piece, kPieceRead)) {
      for (std::size_t r = 0; r < piece.size(); ++r) {
        std::uint64_t index;
        const std::string_view text = IndexedText(piece[r].bytes(), &index);
        if (!seen) {
          first.assign(text);
          seen = true;
        } else if (text == first) {
          marks[index] = true;
        } else {
          rest.Add(piece[r].bytes());
        }
      }
      piece.clear();
    }
    rest.Flush();
    if (rest.rows() > 0)
      MarkRepeatsIn(
          rest, true, [](std::string_view) { return true; }, marks, shared, memory, depth + 1);
  }
}

// A left row's key, by `layout`; false when it has none.
bool KeyOf(std::string_view row, const KeyLayout& layout, KeyBuffer& buffer, std::string_view* key) {
  return ReadKey(RowView(row.data(), row.size()), layout, buffer, key);
}

// One join of the chain: its left rows pushed in order, its result rows
// pushed on in order. Not copyable: it may own groups and files.
class JoinStep {
 public:
  // `leftRows` and `leftBytes`: how much the left side holds, where known
  // (the first join's), else 0. `firstJoin`: the left rows are the first
  // relation's, which may repeat one another; later ones never do (a
  // join's full rows are distinct).
  // `report`, when not null, is where the last join writes: its parts write
  // the report's lines themselves, on their threads, and the merge copies
  // them.
  JoinStep(JoinPlan plan, const BoundedSide& right, bool firstJoin, std::uint64_t leftRows, std::uint64_t leftBytes,
           std::uint64_t* memory, const Shared& shared, Sink downstream, OutBuffer* report)
      : plan_(std::move(plan)),
        right_(right),
        firstJoin_(firstJoin),
        leftColumns_(plan_.columns.size() - plan_.extras.size()),
        shared_(shared),
        downstream_(std::move(downstream)),
        report_(report) {
    const std::uint64_t rightMemory = RightMemory(BytesOf(right), RowsOf(right));
    if (!firstJoin && rightMemory <= *memory / 2) {
      // The right side's groups are kept while the left rows come.
      *memory -= rightMemory;
      if (right.spilled) {
        held_.columns = right.relation->columns;
        RowFileReader(*right.spilled, kPieceRead).ReadAll(held_.rows);
      }
      run_ = std::make_unique<JoinRun>(right.spilled ? held_ : *right.relation, plan_, shared_.partJoin);
      return;
    }
    // Split both sides into parts that each fit beside the others being
    // joined at the same time.
    workers_ = std::max<std::size_t>(1, std::min<std::size_t>(shared.options.useHelpers ? 1 + HelpersFree() : 1, 8));
    memory_ = std::clamp<std::uint64_t>(*memory / workers_, 1, kMostPartMemory);
    const std::uint64_t need = rightMemory + (firstJoin ? LeftMemory(leftBytes, leftRows) : 0);
    const std::size_t parts = std::clamp<std::uint64_t>((need + memory_ - 1) / memory_, 1, kMostTopParts);
    workers_ = std::min(workers_, parts);
    partitioner_.emplace(shared.hasher, 0, parts);
    // The files being written at once share a tenth of the memory.
    buffer_ = std::clamp<std::uint64_t>(*memory / 10 / (2 * parts + 1), 4096, std::uint64_t{64} << 10);
    rightParts_ = std::make_unique<PartedRows>(shared.options.folder, parts, buffer_, false);
    leftParts_ = std::make_unique<PartedRows>(shared.options.folder, parts, buffer_, true);
    // The right side is split on a helper while the left rows come.
    splitting_ = std::make_unique<Background>(shared.options.useHelpers, [this] {
      KeyBuffer buffer;
      std::string_view key;
      ForEachPiece(right_, [&](const Rows& piece) {
        for (std::size_t r = 0; r < piece.size(); ++r)
          if (ReadKey(piece[r], plan_.rightKey, buffer, &key))
            rightParts_->Add(partitioner_->PartOf(key), piece[r].bytes());
      });
    });
  }

  void Push(std::string_view left, std::string_view extras) {
    if (run_) {
      piece_.AddRow();
      piece_.AddValues(RowView(left.data(), left.size()));
      piece_.AddValues(RowView(extras.data(), extras.size()));
      if (piece_.size() >= kPieceRows || piece_.ByteSize() >= kPieceBytes) LookUpPiece();
      return;
    }
    std::string_view row = left;
    if (!extras.empty()) {
      joined_.assign(left);
      joined_.append(extras);
      row = joined_;
    }
    std::string_view key;
    leftParts_->Add(KeyOf(row, plan_.leftKey, keyBuffer_, &key) ? partitioner_->PartOf(key) : kInNoPart, left, extras);
  }

  // The left rows are all pushed: the rest of the result is pushed on.
  void Finish() {
    if (run_) return LookUpPiece();
    splitting_->Wait();
    rightParts_->Flush();
    leftParts_->Flush();
    const std::size_t parts = partitioner_->parts();
    std::vector<std::unique_ptr<FrameWriter>> outs(parts);
    Counter* counted = shared_.options.join.resultRows;
    // The last join's parts write the report's lines on their threads.
    const auto content = report_ == nullptr ? FrameWriter::Content::kRows
                         : report_->csv()   ? FrameWriter::Content::kCsvLines
                                            : FrameWriter::Content::kReportLines;
    RunTasks(parts, workers_ > 1, [&](std::size_t p) {
      if (leftParts_->RowsIn(p) == 0) return;  // no frame of it is read
      outs[p] = std::make_unique<FrameWriter>(shared_.options.folder, buffer_, content);
      JoinPart(leftParts_->part(p), rightParts_->part(p), 0, *outs[p]);
      outs[p]->Flush();
      if (counted && report_) counted->Add(outs[p]->rows());
      leftParts_->Drop(p);
      rightParts_->Drop(p);
    });
    rightParts_.reset();
    std::vector<SpillFile*> files;
    for (auto& out : outs) files.push_back(out ? &out->file() : nullptr);
    if (report_ != nullptr)
      MergeFrames(*leftParts_->sequence(), files, buffer_, [&](std::string_view lines) { report_->Put(lines); });
    else
      MergeFrames(*leftParts_->sequence(), files, buffer_, [&](std::string_view row) { downstream_(row, {}); });
  }

 private:
  void LookUpPiece() {
    if (piece_.empty()) return;
    run_->ForEachRowOf(piece_, downstream_);
    piece_.clear();
  }

  // Joins a left part and a right part, each left row's rows written as a
  // frame of `out`, in left order. `depth`: how many splits made the part.
  void JoinPart(RowFile& left, RowFile& right, unsigned depth, FrameWriter& out) {
    const std::uint64_t rightMemory = RightMemory(right.bytes(), right.rows());
    const bool leftHeld = firstJoin_ && LeftMemory(left.bytes(), left.rows()) + rightMemory <= memory_;
    if (rightMemory <= memory_ && (!firstJoin_ || leftHeld)) return JoinInMemory(left, right, out);
    if (rightMemory <= memory_) return JoinFindingRepeats(left, right, out);
    if (depth < kDeepest && SplitAndJoin(left, right, depth, out)) return;
    JoinOneKeyAtATime(left, right, out);
  }

  // Both sides in memory; the first join's left repeats found as in memory.
  void JoinInMemory(RowFile& leftFile, RowFile& rightFile, FrameWriter& out) {
    Relacio right;
    RowFileReader(rightFile, kPieceRead).ReadAll(right.rows);
    if (firstJoin_) {
      Relacio left;
      RowFileReader(leftFile, kPieceRead).ReadAll(left.rows);
      JoinRun run(left, right, plan_, shared_.partJoin);
      std::size_t framed = 0;
      run.ForEachMatch([&](std::size_t l, std::string_view row, std::string_view extras) {
        for (; framed < l; ++framed) out.EndFrame();
        out.Row(row, extras);
      });
      for (; framed < left.rows.size(); ++framed) out.EndFrame();
      return;
    }
    JoinRun run(right, plan_, shared_.partJoin);
    StreamLeft(leftFile, run, nullptr, out);
  }

  // The right side in memory, and the left rows, too many to hold with it,
  // read a piece at a time, their repeats found beforehand across files.
  void JoinFindingRepeats(RowFile& leftFile, RowFile& rightFile, FrameWriter& out) {
    LargeVector<bool> repeats(leftFile.rows());
    const std::size_t columns = leftColumns_;
    MarkRepeatsIn(
        leftFile, false,
        [columns](std::string_view row) { return RowView(row.data(), row.size()).CountValues() == columns; }, repeats,
        shared_, memory_, 0);
    Relacio right;
    RowFileReader(rightFile, kPieceRead).ReadAll(right.rows);
    JoinRun run(right, plan_, shared_.partJoin);
    StreamLeft(leftFile, run, &repeats, out);
  }

  // The left rows of a part, a piece at a time, looked up in `run`'s groups.
  void StreamLeft(RowFile& leftFile, JoinRun& run, const LargeVector<bool>* repeats, FrameWriter& out) {
    RowFileReader reader(leftFile, kPieceRead);
    Rows piece;
    LargeVector<bool> pieceRepeats;
    std::uint64_t first = 0;
    while (reader.ReadSome(piece, kPieceBytes)) {
      if (repeats != nullptr)
        pieceRepeats.assign(repeats->begin() + static_cast<std::ptrdiff_t>(first),
                            repeats->begin() + static_cast<std::ptrdiff_t>(first + piece.size()));
      std::size_t framed = 0;
      run.ForEachRowOf(
          piece,
          [&](std::size_t l, std::string_view row, std::string_view extras) {
            for (; framed < l; ++framed) out.EndFrame();
            out.Row(row, extras);
          },
          repeats != nullptr ? &pieceRepeats : nullptr);
      for (; framed < piece.size(); ++framed) out.EndFrame();
      first += piece.size();
      piece.clear();
    }
  }

  // Splits both sides again, under the hash of the next depth, and joins the
  // parts. False, with nothing written, when the right side will not split.
  bool SplitAndJoin(RowFile& left, RowFile& right, unsigned depth, FrameWriter& out) {
    const std::uint64_t need =
        RightMemory(right.bytes(), right.rows()) + (firstJoin_ ? LeftMemory(left.bytes(), left.rows()) : 0);
    const std::size_t parts = std::clamp<std::uint64_t>(need / memory_ + 2, 2, kMostSplit);
    const Partitioner partitioner(shared_.hasher, depth + 1, parts);
    const std::size_t buffer = std::clamp<std::uint64_t>(memory_ / 10 / (2 * parts + 1), 4096, std::uint64_t{64} << 10);
    PartedRows rightParts(shared_.options.folder, parts, buffer, false);
    KeyBuffer keys;
    std::string_view key;
    {
      RowFileReader reader(right, kPieceRead);
      Rows piece;
      while (reader.ReadSome(piece, kPieceRead)) {
        for (std::size_t r = 0; r < piece.size(); ++r)
          if (ReadKey(piece[r], plan_.rightKey, keys, &key)) rightParts.Add(partitioner.PartOf(key), piece[r].bytes());
        piece.clear();
      }
    }
    rightParts.Flush();
    for (std::size_t p = 0; p < parts; ++p)
      if (rightParts.RowsIn(p) == right.rows()) return false;  // one key, or keys that hash alike
    PartedRows leftParts(shared_.options.folder, parts, buffer, true);
    {
      RowFileReader reader(left, kPieceRead);
      Rows piece;
      while (reader.ReadSome(piece, kPieceRead)) {
        for (std::size_t r = 0; r < piece.size(); ++r) {
          const std::string_view row = piece[r].bytes();
          leftParts.Add(KeyOf(row, plan_.leftKey, keys, &key) ? partitioner.PartOf(key) : kInNoPart, row);
        }
        piece.clear();
      }
    }
    leftParts.Flush();
    std::vector<std::unique_ptr<FrameWriter>> outs(parts);
    std::vector<SpillFile*> files(parts);
    for (std::size_t p = 0; p < parts; ++p) {
      if (leftParts.RowsIn(p) == 0) continue;  // no frame of it is read
      outs[p] = std::make_unique<FrameWriter>(shared_.options.folder, buffer);
      JoinPart(leftParts.part(p), rightParts.part(p), depth + 1, *outs[p]);
      outs[p]->Flush();
      files[p] = &outs[p]->file();
      leftParts.Drop(p);
      rightParts.Drop(p);
    }
    MergeFrames(
        *leftParts.sequence(), files, buffer, [&](std::string_view row) { out.Row(row, {}); }, [&] { out.EndFrame(); });
    return true;
  }

  // A part that will not split: one key, or a few that hash alike, with
  // more right rows than memory holds. Each key's right rows go to a file of
  // the values they add, their repeats marked across files; each left row
  // then reads its key's file from the start. The work is the result's size.
  void JoinOneKeyAtATime(RowFile& leftFile, RowFile& rightFile, FrameWriter& out) {
    struct Group {
      std::unique_ptr<RowFile> extras;
      LargeVector<bool> repeats;
    };
    std::map<std::string, Group, std::less<>> groups;
    KeyBuffer keys;
    std::string_view key;
    std::string extras;
    {
      RowFileReader reader(rightFile, kPieceRead);
      Rows piece;
      std::vector<std::string_view> values;
      while (reader.ReadSome(piece, kPieceRead)) {
        for (std::size_t r = 0; r < piece.size(); ++r) {
          if (!ReadKey(piece[r], plan_.rightKey, keys, &key)) continue;
          Group& group = groups[std::string(key)];
          if (!group.extras) group.extras = std::make_unique<RowFile>(shared_.options.folder, kPieceRead / 16);
          extras.clear();
          for (std::size_t x : plan_.extras) EncodeValue(extras, keys.values[x]);
          group.extras->Add(extras);
        }
        piece.clear();
      }
    }
    for (auto& [text, group] : groups) {
      group.extras->Flush();
      group.repeats.assign(group.extras->rows(), false);
      MarkRepeatsIn(
          *group.extras, false, [](std::string_view) { return true; }, group.repeats, shared_, memory_, 0);
    }
    LargeVector<bool> leftRepeats(firstJoin_ ? leftFile.rows() : 0);
    if (firstJoin_) {
      const std::size_t columns = leftColumns_;
      MarkRepeatsIn(
          leftFile, false,
          [columns](std::string_view row) { return RowView(row.data(), row.size()).CountValues() == columns; },
          leftRepeats, shared_, memory_, 0);
    }
    RowFileReader reader(leftFile, kPieceRead);
    Rows piece, groupPiece;
    std::uint64_t index = 0;
    while (reader.ReadSome(piece, kPieceRead)) {
      for (std::size_t l = 0; l < piece.size(); ++l, ++index) {
        const RowView row = piece[l];
        const auto found = firstJoin_ && leftRepeats[index]
                               ? groups.end()
                               : (KeyOf(row.bytes(), plan_.leftKey, keys, &key) ? groups.find(key) : groups.end());
        if (found != groups.end()) {
          const bool full = row.CountValues() == leftColumns_;
          Group& group = found->second;
          RowFileReader extrasReader(*group.extras, kPieceRead);
          std::uint64_t r = 0;
          while (extrasReader.ReadSome(groupPiece, kPieceRead)) {
            for (std::size_t k = 0; k < groupPiece.size(); ++k, ++r)
              if (!(full && group.repeats[r])) out.Row(row.bytes(), groupPiece[k].bytes());
            groupPiece.clear();
          }
        }
        out.EndFrame();
      }
      piece.clear();
    }
  }

  JoinPlan plan_;
  BoundedSide right_;
  bool firstJoin_;
  std::size_t leftColumns_;
  const Shared& shared_;
  Sink downstream_;
  OutBuffer* report_;
  // Right side in memory:
  Relacio held_;  // its rows, read back from their file
  std::unique_ptr<JoinRun> run_;
  Rows piece_;
  // Right side in parts:
  std::size_t workers_ = 1;
  std::uint64_t memory_ = 0;  // for each part joined at a time
  std::size_t buffer_ = 0;
  std::optional<Partitioner> partitioner_;
  std::unique_ptr<PartedRows> rightParts_, leftParts_;
  std::unique_ptr<Background> splitting_;  // last: destroyed first, waiting for the split of the right side
  KeyBuffer keyBuffer_;
  std::string joined_;
};

}  // namespace

void WriteBoundedResult(OutBuffer& out, const std::vector<BoundedSide>& listed, const BoundedOptions& options) {
  if (listed.empty()) return PrintRelation(out, "", Relacio());
  const Relacio& first = *listed[0].relation;
  if (listed.size() == 1) {
    out.PutHeader(kResultName, first.columns);
    ForEachPiece(listed[0], [&](const Rows& piece) { PrintRows(out, piece); });
    return;
  }
  // The plans of the chain, each join taking the columns of the one before.
  ColumnNames names(first.columns);
  std::vector<COLUMN> columns = first.columns;
  std::vector<JoinPlan> plans;
  for (std::size_t i = 1; i < listed.size(); ++i) {
    plans.emplace_back(std::move(columns), listed[i].relation->columns, names);
    columns = plans.back().columns;
  }
  out.PutHeader(kResultName, columns);

  Shared shared{options, options.join.hash(), options.join};
  shared.partJoin.parallel.threads = Parallelism::Threads::kNever;
  shared.partJoin.resultRows = nullptr;
  // The last join's rows are the report's; each earlier one's go to the
  // next. Steps are made from the last, which every other feeds.
  std::uint64_t memory = options.memory;
  std::vector<std::unique_ptr<JoinStep>> steps(listed.size() - 1);
  Counter* counted = options.join.resultRows;
  Sink sink = [&out, counted](std::string_view left, std::string_view extras) {
    out.PutRow(left, extras);
    if (counted) counted->Add(1);
  };
  for (std::size_t i = steps.size(); i-- > 0;) {
    const bool firstJoin = i == 0;
    steps[i] = std::make_unique<JoinStep>(plans[i], listed[i + 1], firstJoin, firstJoin ? RowsOf(listed[0]) : 0,
                                          firstJoin ? BytesOf(listed[0]) : 0, &memory, shared, sink,
                                          i + 1 == steps.size() ? &out : nullptr);
    JoinStep* step = steps[i].get();
    sink = [step](std::string_view left, std::string_view extras) { step->Push(left, extras); };
  }
  ForEachPiece(listed[0], [&](const Rows& piece) {
    for (std::size_t r = 0; r < piece.size(); ++r) sink(piece[r].bytes(), {});
  });
  for (auto& step : steps) step->Finish();
}
