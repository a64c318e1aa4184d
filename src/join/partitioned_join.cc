#include "join/partitioned_join.h"

#include <algorithm>
#include <map>
#include <vector>

#include "join/file_repeats.h"
#include "join/join_memory.h"
#include "port/platform.h"

namespace {

// Parts of a join at most, and of a part split again: the part files of a
// split, and of the splits within it, are open at once.
constexpr std::size_t kMostTopParts = 64;
constexpr std::size_t kMostSplit = 16;
static_assert(kMostTopParts <= kMostParts && kMostSplit <= kMostParts);
// Splits within splits at most, below the first: past that, a part holds
// one key, or texts whose hashes agree under every hash tried.
constexpr unsigned kDeepest = 6;
// The memory one part is joined in, however large the budget: a part whose
// tables outgrow the caches by far joins slower per row. 10^8 rows a side
// took 65 to 86 s (median 74) and 0.4 GB in parts of 256 MiB, 76 to 81 s
// (78) and 0.75 GB in parts of 512 MiB, 131 s in three parts of 6 GB each
// (two workers sharing a budget of 12 GB). Parts grow past the first size,
// up to the second, where the most parts a split makes would not hold the
// join at the first: rather than split every part a second time.
constexpr std::uint64_t kPartMemory = std::uint64_t{256} << 20;
constexpr std::uint64_t kMostPartMemory = std::uint64_t{512} << 20;
// Rows read from a file at a time, in bytes, at most: and no more than a
// small share of a part's memory, down to a least size.
constexpr std::size_t kMostRead = std::size_t{1} << 20;
constexpr std::size_t kLeastRead = std::size_t{64} << 10;
// Each thread that joins parts holds, beside its part's rows and tables,
// reads of the part's two files and a piece of left rows with what was
// found for them: taken from its share of the memory first. A budget too
// small for this much and a least part a thread joins parts on fewer
// threads.
constexpr std::uint64_t kWorkerOwn = 2 * kMostRead + 2 * kPieceBytes;
constexpr std::uint64_t kLeastPartMemory = std::uint64_t{4} << 20;

// A left row's key, by `layout`; false when it has none.
bool KeyOf(std::string_view row, const KeyLayout& layout, KeyBuffer& buffer, std::string_view* key) {
  return ReadKey(RowView(row.data(), row.size()), layout, buffer, key);
}

}  // namespace

PartitionedJoin::PartitionedJoin(JoinPlan plan, const Side& right, bool leftMayRepeat, std::uint64_t leftRows,
                                 std::uint64_t leftBytes, MemoryBudget& budget, const PartOptions& options)
    : plan_(std::move(plan)),
      right_(right),
      leftMayRepeat_(leftMayRepeat),
      leftColumns_(plan_.leftColumns),
      options_(options),
      leftRows_(leftRows),
      leftBytes_(leftBytes),
      budget_(budget) {}

PartitionedJoin::~PartitionedJoin() = default;

std::size_t PartitionedJoin::BufferFor(std::size_t parts) const {
  // The files being written at once share a tenth of a part's memory.
  return std::clamp<std::uint64_t>(memory_ / 10 / (2 * parts + 1), 4096, std::uint64_t{64} << 10);
}

void PartitionedJoin::StartSplit() {
  // Parts each fit beside the others being joined at the same time.
  const std::uint64_t memory = budget_.left();
  workers_ = std::clamp<std::size_t>(std::min<std::uint64_t>(options_.useHelpers ? 1 + HelpersFree() : 1,
                                                               memory / (kWorkerOwn + kLeastPartMemory)),
                                     1, 8);
  const std::uint64_t need =
      ReadBackGroupsMemory(right_.bytes(), right_.rows()) + (leftMayRepeat_ ? RepeatsMemory(leftBytes_, leftRows_) : 0);
  // A part is planned a sixteenth below the memory it is joined in: the
  // hash spreads the rows about evenly, not exactly, and a part past its
  // memory is joined the slower way (10^8 rows a side: 42 of 64 parts,
  // planned at their memory exactly, found their left repeats in files).
  auto planned = [](std::uint64_t room) { return room - room / 16; };
  const std::uint64_t partMemory = std::clamp<std::uint64_t>(
      (need + kMostTopParts - 1) / kMostTopParts * 16 / 15 + 1, kPartMemory, kMostPartMemory);
  // A budget below a worker's own: half of it for the part.
  const std::uint64_t share = memory / workers_;
  memory_ = std::clamp<std::uint64_t>(share - std::min(kWorkerOwn, share / 2), 1, partMemory);
  read_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(memory_ / 8, kLeastRead, kMostRead));
  lease_ = Lease(&budget_, std::min(memory, (memory_ + kWorkerOwn) * workers_));
  const std::size_t parts =
      std::clamp<std::uint64_t>((need + planned(memory_) - 1) / planned(memory_), 1, kMostTopParts);
  workers_ = std::min(workers_, parts);
  partitioner_.emplace(*options_.hasher, 0, parts);
  buffer_ = BufferFor(parts);
  rightParts_ = std::make_unique<PartedRows>(options_.folder, parts, buffer_, false);
  leftParts_ = std::make_unique<PartedRows>(options_.folder, parts, buffer_, true);
  splitting_ =
      std::make_unique<Background>(options_.useHelpers, [this] { SplitRight(right_, *partitioner_, *rightParts_); });
}

void PartitionedJoin::SplitRight(const Side& right, const Partitioner& partitioner, PartedRows& parts) {
  KeyBuffer buffer;
  std::string_view key;
  ForEachPiece(right, read_, [&](const Rows& piece) {
    for (std::size_t r = 0; r < piece.size(); ++r)
      if (ReadKey(piece[r], plan_.rightKey, buffer, &key)) parts.Add(partitioner.PartOf(key), piece[r].bytes());
  });
}

void PartitionedJoin::SplitLeft(RowFile& left, const Partitioner& partitioner, PartedRows& parts) {
  KeyBuffer buffer;
  std::string_view key;
  RowFileReader reader(left, read_);
  for (Rows piece; reader.ReadSome(piece, read_); piece.clear()) {
    for (std::size_t r = 0; r < piece.size(); ++r) {
      const std::string_view row = piece[r].bytes();
      parts.Add(KeyOf(row, plan_.leftKey, buffer, &key) ? partitioner.PartOf(key) : kInNoPart, row);
    }
  }
}

void PartitionedJoin::Push(std::string_view left, std::string_view extras) {
  if (!partitioner_) StartSplit();
  std::string_view row = left;
  if (!extras.empty()) {
    joined_.assign(left);
    joined_.append(extras);
    row = joined_;
  }
  std::string_view key;
  leftParts_->Add(KeyOf(row, plan_.leftKey, keyBuffer_, &key) ? partitioner_->PartOf(key) : kInNoPart, left, extras);
}

void PartitionedJoin::Finish(const RowSink& out, Counter* counted) {
  if (!partitioner_) return;  // no left row: no result row
  splitting_->Wait();
  rightParts_->Flush();
  leftParts_->Flush();
  const std::size_t parts = partitioner_->parts();
  std::vector<std::unique_ptr<FrameWriter>> frames(parts);
  // As many parts at once as the budget was shared among, no more. Where
  // rows become text, the parts make it on their threads, and the merge
  // copies it.
  RunTasks(parts, workers_, [&](std::size_t p) {
    if (leftParts_->RowsIn(p) == 0) return;  // no frame of it is read
    frames[p] = std::make_unique<FrameWriter>(options_.folder, buffer_, out.appendText);
    JoinPart(leftParts_->part(p), rightParts_->part(p), 0, *frames[p]);
    frames[p]->Flush();
    if (counted) counted->Add(frames[p]->rows());
    leftParts_->Drop(p);
    rightParts_->Drop(p);
  });
  rightParts_.reset();
  // The merge holds only buffers: what the parts took is free for the join
  // that the merged rows go to, and goes back to the system, as the parts'
  // blocks freed on several threads lie scattered over the heap.
  lease_ = Lease();
  GiveBackFreedMemory();
  std::vector<SpillFile*> files;
  for (auto& frame : frames) files.push_back(frame ? &frame->file() : nullptr);
  if (out.appendText != nullptr)
    MergeFrames(*leftParts_->sequence(), files, buffer_, [&](std::string_view text) { out.text(text); });
  else
    MergeFrames(*leftParts_->sequence(), files, buffer_, [&](std::string_view row) { out.row(row, {}); });
}

// Joins a left part and a right part, each left row's rows written as a
// frame of `out`, in left order. `depth`: how many splits made the part.
void PartitionedJoin::JoinPart(RowFile& left, RowFile& right, unsigned depth, FrameWriter& out) {
  const std::uint64_t rightMemory = ReadBackGroupsMemory(right.bytes(), right.rows());
  const bool leftHeld = leftMayRepeat_ && RepeatsMemory(left.bytes(), left.rows()) + rightMemory <= memory_;
  if (rightMemory <= memory_ && (!leftMayRepeat_ || leftHeld)) return JoinInMemory(left, right, out);
  if (rightMemory <= memory_) return JoinFindingRepeats(left, right, out);
  if (depth < kDeepest && SplitAndJoin(left, right, depth, out)) return;
  JoinOneKeyAtATime(left, right, out);
}

// Both sides in memory; left repeats found as in memory.
void PartitionedJoin::JoinInMemory(RowFile& leftFile, RowFile& rightFile, FrameWriter& out) {
  Relacio right;
  RowFileReader(rightFile, read_).ReadAll(right.rows);
  if (leftMayRepeat_) {
    Relacio left;
    RowFileReader(leftFile, read_).ReadAll(left.rows);
    JoinRun run(left, right, plan_, options_.partJoin);
    std::size_t framed = 0;
    run.ForEachRow([&](std::size_t l, std::string_view row, std::string_view extras) {
      for (; framed < l; ++framed) out.EndFrame();
      out.Row(row, extras);
    });
    for (; framed < left.rows.size(); ++framed) out.EndFrame();
    return;
  }
  JoinRun run(right, plan_, options_.partJoin);
  StreamLeft(leftFile, run, nullptr, out);
}

void PartitionedJoin::FindLeftRepeats(RowFile& left, LargeVector<bool>& repeats) {
  const std::size_t columns = leftColumns_;
  MarkRepeatsInFile(
      left, [columns](std::string_view row) { return RowView(row.data(), row.size()).CountValues() == columns; },
      repeats, options_.folder, *options_.hasher, memory_);
}

// The right side in memory, and the left rows, too many to hold with it,
// read a piece at a time, their repeats found beforehand across files.
void PartitionedJoin::JoinFindingRepeats(RowFile& leftFile, RowFile& rightFile, FrameWriter& out) {
  LargeVector<bool> repeats(leftFile.rows());
  FindLeftRepeats(leftFile, repeats);
  Relacio right;
  RowFileReader(rightFile, read_).ReadAll(right.rows);
  JoinRun run(right, plan_, options_.partJoin);
  StreamLeft(leftFile, run, &repeats, out);
}

void PartitionedJoin::StreamLeft(RowFile& leftFile, JoinRun& run, const LargeVector<bool>* repeats, FrameWriter& out) {
  RowFileReader reader(leftFile, read_);
  LargeVector<bool> pieceRepeats;
  std::uint64_t first = 0;
  for (Rows piece; reader.ReadSome(piece, kPieceBytes); piece.clear()) {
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
  }
}

// Splits both sides again, under the hash of the next depth, and joins the
// parts. False, with nothing written, when the right side will not split.
bool PartitionedJoin::SplitAndJoin(RowFile& left, RowFile& right, unsigned depth, FrameWriter& out) {
  const std::uint64_t need = ReadBackGroupsMemory(right.bytes(), right.rows()) +
                             (leftMayRepeat_ ? RepeatsMemory(left.bytes(), left.rows()) : 0);
  const std::size_t parts = std::clamp<std::uint64_t>(need / memory_ + 2, 2, kMostSplit);
  const Partitioner partitioner(*options_.hasher, depth + 1, parts);
  const std::size_t buffer = BufferFor(parts);
  PartedRows rightParts(options_.folder, parts, buffer, false);
  SplitRight(Side{nullptr, &right}, partitioner, rightParts);
  rightParts.Flush();
  for (std::size_t p = 0; p < parts; ++p)
    if (rightParts.RowsIn(p) == right.rows()) return false;  // one key, or keys that hash alike
  PartedRows leftParts(options_.folder, parts, buffer, true);
  SplitLeft(left, partitioner, leftParts);
  leftParts.Flush();
  std::vector<std::unique_ptr<FrameWriter>> frames(parts);
  std::vector<SpillFile*> files(parts);
  for (std::size_t p = 0; p < parts; ++p) {
    if (leftParts.RowsIn(p) == 0) continue;  // no frame of it is read
    frames[p] = std::make_unique<FrameWriter>(options_.folder, buffer);
    JoinPart(leftParts.part(p), rightParts.part(p), depth + 1, *frames[p]);
    frames[p]->Flush();
    files[p] = &frames[p]->file();
    leftParts.Drop(p);
    rightParts.Drop(p);
  }
  MergeFrames(
      *leftParts.sequence(), files, buffer, [&](std::string_view row) { out.Row(row, {}); }, [&] { out.EndFrame(); });
  return true;
}

// A part that will not split: one key, or a few that hash alike, with more
// right rows than memory holds. Each key's right rows go to a file of the
// values they add, their repeats marked across files; each left row then
// reads its key's file from the start. The work is the result's size.
void PartitionedJoin::JoinOneKeyAtATime(RowFile& leftFile, RowFile& rightFile, FrameWriter& out) {
  struct Group {
    std::unique_ptr<RowFile> extras;
    LargeVector<bool> repeats;
  };
  std::map<std::string, Group, std::less<>> groups;
  KeyBuffer keys;
  std::string_view key;
  {
    std::string extras;
    RowFileReader reader(rightFile, read_);
    for (Rows piece; reader.ReadSome(piece, read_); piece.clear()) {
      for (std::size_t r = 0; r < piece.size(); ++r) {
        if (!ReadKey(piece[r], plan_.rightKey, keys, &key)) continue;
        Group& group = groups[std::string(key)];
        if (!group.extras) group.extras = std::make_unique<RowFile>(options_.folder, read_ / 16);
        extras.clear();
        for (std::size_t x : plan_.extras) EncodeValue(extras, keys.values[x]);
        group.extras->Add(extras);
      }
    }
  }
  for (auto& [text, group] : groups) {
    group.extras->Flush();
    group.repeats.assign(group.extras->rows(), false);
    MarkRepeatsInFile(
        *group.extras, [](std::string_view) { return true; }, group.repeats, options_.folder, *options_.hasher,
        memory_);
  }
  LargeVector<bool> leftRepeats(leftMayRepeat_ ? leftFile.rows() : 0);
  if (leftMayRepeat_) FindLeftRepeats(leftFile, leftRepeats);
  RowFileReader reader(leftFile, read_);
  Rows groupPiece;
  std::uint64_t index = 0;
  for (Rows piece; reader.ReadSome(piece, read_); piece.clear()) {
    for (std::size_t l = 0; l < piece.size(); ++l, ++index) {
      const RowView row = piece[l];
      const auto found = leftMayRepeat_ && leftRepeats[index]
                             ? groups.end()
                             : (KeyOf(row.bytes(), plan_.leftKey, keys, &key) ? groups.find(key) : groups.end());
      if (found != groups.end()) {
        const bool full = row.CountValues() == leftColumns_;
        Group& group = found->second;
        RowFileReader extrasReader(*group.extras, read_);
        std::uint64_t r = 0;
        for (; extrasReader.ReadSome(groupPiece, read_); groupPiece.clear())
          for (std::size_t k = 0; k < groupPiece.size(); ++k, ++r)
            if (!(full && group.repeats[r])) out.Row(row.bytes(), groupPiece[k].bytes());
      }
      out.EndFrame();
    }
  }
}
