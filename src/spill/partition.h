// Splitting rows into parts by a keyed hash of their key, so that rows that
// may join, and equal rows, land in the same part, each small enough to be
// joined in memory; and the part of each left row, in order, so that the
// parts' results can be put back in left order (merge.h).
#ifndef RELJOIN_PARTITION_H
#define RELJOIN_PARTITION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/hashing.h"
#include "spill/spill_file.h"

/// The part of a text among `parts`, by a hash of its own at each depth.
/// Intentionally copyable.
class Partitioner {
 public:
  Partitioner(const Hasher& hasher, unsigned depth, std::size_t parts)
      : hasher_(hasher.Derived(depth)), parts_(parts) {}
  std::size_t parts() const { return parts_; }
  /// Spread evenly over the parts: the hash's top bits, scaled.
  std::size_t PartOf(std::string_view text) const {
    return static_cast<std::size_t>(((hasher_(text) >> 32) * parts_) >> 32);
  }

 private:
  Hasher hasher_;
  std::size_t parts_;
};

/// Parts at most: a part's index is a byte of the sequence, and one value
/// stands for a row in no part.
inline constexpr std::size_t kMostParts = 255;
/// In the sequence: a left row that joins nothing (it has no key).
inline constexpr unsigned char kInNoPart = 255;

/// Rows split into part files, and, for a left side, the part of each row
/// in order. Not copyable: it owns the files.
class PartedRows {
 public:
  /// `parts` files in `folder`, each written through `buffer` bytes;
  /// `sequenced` for a left side.
  PartedRows(const std::string& folder, std::size_t parts, std::size_t buffer, bool sequenced);
  PartedRows(const PartedRows&) = delete;
  PartedRows& operator=(const PartedRows&) = delete;

  std::size_t parts() const { return parts_.size(); }
  /// Part `p`'s rows (an empty file where none came).
  RowFile& part(std::size_t p);
  /// How many rows part `p` has.
  std::uint64_t RowsIn(std::size_t p) const { return parts_[p] ? parts_[p]->rows() : 0; }
  /// Gives part `p`'s file back: a part's rows are read once.
  void Drop(std::size_t p) { parts_[p].reset(); }
  /// The part of each row added, in order (null unless sequenced).
  SpillFile* sequence() { return sequence_.get(); }

  /// Adds a row (in two runs of values, the second possibly empty) to part
  /// `p`, or to none (kInNoPart).
  void Add(std::size_t p, std::string_view left, std::string_view extras = {});
  /// Writes what is gathered: done before reading.
  void Flush();

 private:
  // Made when a first row comes: most parts of a small split hold none, and
  // open files are few.
  std::vector<std::unique_ptr<RowFile>> parts_;
  std::string folder_;
  std::size_t buffer_;
  std::unique_ptr<SpillFile> sequence_;
  std::string sequenceBytes_;
};

#endif  // RELJOIN_PARTITION_H
