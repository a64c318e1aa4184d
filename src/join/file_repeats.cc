#include "join/file_repeats.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "join/join_memory.h"
#include "join/repeats.h"
#include "spill/partition.h"

namespace {

// Rows read from a file at a time, in bytes.
constexpr std::size_t kPieceRead = std::size_t{1} << 20;
// Parts a split makes at most: their files are open at once.
constexpr std::size_t kMostSplit = 16;
// Splits within splits at most: past that, a part holds texts whose hashes
// agree under every hash tried, which are then compared one by one.
constexpr unsigned kDeepest = 6;

// A text of a split, as it lies in a part file: the index of its row in the
// file the marks are for, then the text.
std::string_view IndexedText(std::string_view row, std::uint64_t* index) {
  std::memcpy(index, row.data(), sizeof *index);
  return row.substr(sizeof *index);
}

class Marker {
 public:
  Marker(LargeVector<bool>& marks, const std::string& folder, const Hasher& hasher, std::uint64_t memory)
      : marks_(marks), folder_(folder), hasher_(hasher), memory_(memory) {}

  // Marks the repeats among the texts of `texts` that take part. `indexed`:
  // its rows are IndexedText, split from the file the marks are for; else
  // they are that file's, in order. `depth`: how many splits made it.
  void Mark(RowFile& texts, bool indexed, const std::function<bool(std::string_view)>& takesPart, unsigned depth) {
    auto split = [&](std::string_view row, std::uint64_t i, std::string_view* text) {
      std::uint64_t index = i;
      *text = indexed ? IndexedText(row, &index) : row;
      return index;
    };
    const std::uint64_t need = RepeatsMemory(texts.bytes(), texts.rows());
    if (need <= memory_ || depth >= kDeepest) {
      Rows rows;
      RowFileReader(texts, kPieceRead).ReadAll(rows);
      std::vector<std::uint64_t> indexes(rows.size());
      std::vector<std::string_view> views(rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) indexes[i] = split(rows[i].bytes(), i, &views[i]);
      MarkRepeats(
          rows.size(), [&](std::size_t i) { return takesPart(views[i]); }, [&](std::size_t i) { return views[i]; },
          hasher_, [&](std::size_t i) { marks_[indexes[i]] = true; });
      return;
    }
    const std::size_t parts = std::min<std::size_t>(kMostSplit, need / std::max<std::uint64_t>(memory_, 1) + 2);
    const Partitioner partitioner(hasher_, depth + 100, parts);
    PartedRows spread(folder_, parts, kPieceRead / parts + 4096, false);
    {
      RowFileReader reader(texts, kPieceRead);
      Rows piece;
      std::string indexed_;
      for (std::uint64_t i = 0; reader.ReadSome(piece, kPieceRead); piece.clear()) {
        for (std::size_t r = 0; r < piece.size(); ++r, ++i) {
          std::string_view text;
          const std::uint64_t index = split(piece[r].bytes(), i, &text);
          if (!takesPart(text)) continue;
          indexed_.assign(reinterpret_cast<const char*>(&index), sizeof index);
          spread.Add(partitioner.PartOf(text), indexed_, text);
        }
      }
    }
    spread.Flush();
    const auto every = [](std::string_view) { return true; };
    for (std::size_t p = 0; p < parts; ++p) {
      if (spread.RowsIn(p) == 0) continue;
      RowFile& part = spread.part(p);
      if (part.rows() < texts.rows() || depth + 1 >= kDeepest) {
        Mark(part, true, every, depth + 1);
        continue;
      }
      // All the texts in one part: equal, but for texts whose hashes agree by
      // chance, which the next split spreads.
      RowFile rest(folder_, kPieceRead);
      MarkEqualToFirst(part, rest);
      rest.Flush();
      if (rest.rows() > 0) Mark(rest, true, every, depth + 1);
    }
  }

 private:
  // Marks the texts of `part` equal to its first; the others go to `rest`.
  void MarkEqualToFirst(RowFile& part, RowFile& rest) {
    RowFileReader reader(part, kPieceRead);
    Rows piece;
    std::string first;
    bool seen = false;
    for (; reader.ReadSome(piece, kPieceRead); piece.clear()) {
      for (std::size_t r = 0; r < piece.size(); ++r) {
        std::uint64_t index;
        const std::string_view text = IndexedText(piece[r].bytes(), &index);
        if (!seen) {
          first.assign(text);
          seen = true;
        } else if (text == first) {
          marks_[index] = true;
        } else {
          rest.Add(piece[r].bytes());
        }
      }
    }
  }

  LargeVector<bool>& marks_;
  const std::string& folder_;
  const Hasher& hasher_;
  const std::uint64_t memory_;
};

}  // namespace

void MarkRepeatsInFile(RowFile& texts, const std::function<bool(std::string_view)>& takesPart, LargeVector<bool>& marks,
                       const std::string& folder, const Hasher& hasher, std::uint64_t memory) {
  Marker(marks, folder, hasher, memory).Mark(texts, false, takesPart, 0);
}
