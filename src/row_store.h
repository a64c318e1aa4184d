// The rows of a relation, stored compactly: all values in one buffer, each
// followed by a zero byte, and the end offset of every row. A million rows
// cost a few allocations instead of millions of strings.
//
// The encoding is the whole contract: a row is its values each followed by a
// zero byte, and no value holds a zero byte (every text of the input ends at
// its first one). So equal rows have equal bytes, and a run of values can be
// hashed or compared as one text. The functions and classes of this file are
// the only code that writes or walks the encoding: the join's key groups,
// keys and result rows, and the printer, go through them.
#ifndef RELJOIN_ROW_STORE_H
#define RELJOIN_ROW_STORE_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_scan.h"
#include "base/hashing.h"
#include "base/memory.h"

/// Offsets into a relation's rows are 32 bits wide.
inline constexpr std::uint32_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

/// Rows that can go to a spill file go there once they pass this many bytes,
/// however large the memory budget: short of kMaxOffset by far more than is
/// added between two looks at their size.
inline constexpr std::uint64_t kStoreHoldsAtMost = kMaxOffset - (std::uint64_t{64} << 20);

/// A row as callers build it: value texts in column order. The length is not
/// enforced; a row may be shorter or longer than its relation's column list.
using Row = std::vector<std::string>;

/// The bytes `value` takes in the encoding: its own and its zero byte.
inline std::size_t EncodedSize(std::string_view value) { return value.size() + 1; }

/// The top bit of each zero byte of `w`, and of no other byte.
template <class Word>
inline Word ZeroByteTops(Word w) {
  constexpr auto kLows = static_cast<Word>(0x7F7F7F7F7F7F7F7FULL);
  return static_cast<Word>(~(((w & kLows) + kLows) | w | kLows));
}

/// Copies the first and the last word of `n` bytes (sizeof(Word) <= n <= 2 *
/// sizeof(Word), so that the two cover them all, overlapping where n is
/// less), each passed through change(word) on the way.
template <class Word, class Change>
inline void CopyFirstAndLastWord(char* to, const char* from, std::size_t n, Change change) {
  Word first, last;
  std::memcpy(&first, from, sizeof first);
  std::memcpy(&last, from + n - sizeof last, sizeof last);
  first = change(first), last = change(last);
  std::memcpy(to, &first, sizeof first);
  std::memcpy(to + n - sizeof last, &last, sizeof last);
}

/// Copies `n` bytes from `from` to `to`, a word or two at a time where they
/// are few (a call of memcpy costs more than such a copy), reading and
/// writing no byte outside either run.
inline void CopyBytes(char* to, const char* from, std::size_t n) {
  if (n > 32) {
    std::memcpy(to, from, n);
  } else if (n >= 16) {
    char first[16], last[16];  // which overlap where n < 32
    std::memcpy(first, from, 16);
    std::memcpy(last, from + n - 16, 16);
    std::memcpy(to, first, 16);
    std::memcpy(to + n - 16, last, 16);
  } else if (n >= 8) {
    CopyFirstAndLastWord<std::uint64_t>(to, from, n, [](auto word) { return word; });
  } else if (n >= 4) {
    CopyFirstAndLastWord<std::uint32_t>(to, from, n, [](auto word) { return word; });
  } else if (n > 0) {
    const char a = from[0], b = from[n / 2], c = from[n - 1];
    to[0] = a, to[n / 2] = b, to[n - 1] = c;
  }
}

/// Writes `value` and its zero byte at `out`; returns the byte after them.
inline char* EncodeValue(char* out, std::string_view value) {
  if (!value.empty()) std::memcpy(out, value.data(), value.size());
  out[value.size()] = '\0';
  return out + value.size() + 1;
}

/// Appends `value` and its zero byte to `out`.
inline void EncodeValue(std::string& out, std::string_view value) {
  out += value;
  out += '\0';
}

/// A value as it lies in an encoded row, with its zero byte: the encoding of
/// that one value, without a copy.
inline std::string_view EncodedInPlace(std::string_view value) { return {value.data(), value.size() + 1}; }

/// Walks `count` values from `p`; returns the end of the last. Reads no byte
/// past it: the bytes after may be another thread's.
inline const char* SkipValues(const char* p, std::size_t count) {
  for (; count > 0; --count) p += std::strlen(p) + 1;
  return p;
}

#if defined(__SSE2__)
/// The sixteen `bytes` with each zero byte made the byte of `with` (sixteen
/// copies of one byte).
inline __m128i ZerosMade(__m128i bytes, __m128i with) {
  const __m128i ends = _mm_cmpeq_epi8(bytes, _mm_setzero_si128());
  return _mm_or_si128(_mm_andnot_si128(ends, bytes), _mm_and_si128(ends, with));
}
#endif

/// Turns the zero byte after every value in [p, end) into `separator`, which
/// gives a row's text: sixteen bytes at a step where the machine takes so
/// many, the last sixteen reaching back over bytes done already (which hold
/// no zero byte then), so that a short row costs no byte-by-byte tail.
inline void EndsToSeparators(char* p, char* end, char separator) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    const __m128i with = _mm_set1_epi8(separator);
    auto convert = [&](char* at) {
      __m128i* const bytes = reinterpret_cast<__m128i*>(at);
      _mm_storeu_si128(bytes, ZerosMade(_mm_loadu_si128(bytes), with));
    };
    for (; end - p > 16; p += 16) convert(p);
    convert(end - 16);
    return;
  }
#endif
  for (; p != end; ++p) *p = *p == '\0' ? separator : *p;
}

/// The `n` bytes at `from` copied to `to` with every zero byte made
/// `separator`: CopyBytes and EndsToSeparators in one step, so that the
/// bytes just written are not read back (a wide read of several narrow
/// writes waits for them to land).
inline void CopyAsText(char* to, const char* from, std::size_t n, char separator) {
  // Each byte of a word that is zero, made `separator`; no other changed.
  auto word = [separator](auto w) {
    using Word = decltype(w);
    constexpr auto kOnes = static_cast<Word>(0x0101010101010101ULL);
    const Word zeros = static_cast<Word>((ZeroByteTops(w) >> 7) * 0xFF);
    return static_cast<Word>(w | (zeros & static_cast<Word>(kOnes * static_cast<unsigned char>(separator))));
  };
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i with = _mm_set1_epi8(separator);
    auto convert = [&](const char* at) {
      return ZerosMade(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), with);
    };
    // The last sixteen reach back over bytes done already, so that no run
    // costs a byte-by-byte tail.
    for (std::size_t at = 0; at + 16 < n; at += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), convert(from + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), convert(from + n - 16));
    return;
  }
#endif
  if (n > 16) {
    CopyBytes(to, from, n);
    EndsToSeparators(to, to + n, separator);
  } else if (n >= 8) {
    CopyFirstAndLastWord<std::uint64_t>(to, from, n, word);
  } else if (n >= 4) {
    CopyFirstAndLastWord<std::uint32_t>(to, from, n, word);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i] == '\0' ? separator : from[i];
  }
}

/// Where the last value of a row of `length` bytes (not 0) ends: its zero
/// byte, the row's line end once the row is text.
inline std::size_t LastValueEnd(std::size_t length) { return length - 1; }

/// Bit k set for each zero byte among the 8 at `p`, the k-th of them, on any
/// machine.
inline std::uint64_t ZeroBytes8(const char* p) {
  // The top bit of each zero byte, then one bit a byte.
  return ((ZeroByteTops(LoadWord<std::uint64_t>(p)) >> 7) * 0x0102040810204080) >> 56;
}

#if defined(__SSE2__)
/// Bit k set for each zero byte among the 16 at `p`: one compare.
inline std::uint32_t ZeroBytes16(const char* p) {
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128())));
}
#endif

/// The set bits of `bits`. std::popcount is a call into the compiler's
/// library on a processor not known to count bits itself (the x86-64
/// baseline), and every key read of a short row counts its zero bytes.
inline std::size_t BitCount(std::uint32_t bits) {
  bits -= (bits >> 1) & 0x55555555u;
  bits = (bits & 0x33333333u) + ((bits >> 2) & 0x33333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0Fu;
  return (bits * 0x01010101u) >> 24;
}

/// A read-only view of one stored row. Valid until its `Rows` changes.
/// Intentionally copyable.
class RowView {
 public:
  RowView(const char* data, std::size_t length) : data_(data), length_(length) {}

  /// The values, each followed by a zero byte.
  std::string_view bytes() const { return {data_, length_}; }
  /// The number of values: a walk over the whole row, a mask of its zero
  /// bytes where it is short.
  std::size_t CountValues() const {
    if (length_ >= 8 && length_ <= 32) return BitCount(ZeroBytes32());
    return CountLongValues();
  }
  /// The first `limit` values (fewer when the row is shorter) into `values`,
  /// which is cleared first.
  void SplitValues(std::size_t limit, std::vector<std::string_view>& values) const {
    values.clear();
    if (limit == 0) return;
    // The join splits every row it reads, and most rows are short: a row of
    // 8 to 32 bytes has its zero bytes found at once, in two loads that lie
    // within it, and their mask walked.
    const std::uint32_t zeros = length_ < 8 || length_ > 32 ? 0 : ZeroBytes32();
    if (zeros == 0) return SplitLongValues(limit, values);
    const char* value = data_;
    for (std::uint32_t rest = zeros; rest != 0; rest &= rest - 1) {
      const char* zero = data_ + std::countr_zero(rest);
      values.emplace_back(value, static_cast<std::size_t>(zero - value));
      if (values.size() == limit) return;
      value = zero + 1;
    }
  }

  /// Value `p` into `value`, where the row holds `atLeast` values or more
  /// (atLeast > p); false where it holds fewer. The same as SplitValues'
  /// value p, with no values kept: a short row's zero bytes are found at
  /// once and the value read from their mask.
  bool ValueAt(std::size_t p, std::size_t atLeast, std::string_view* value) const {
    const std::uint32_t zeros = length_ < 8 || length_ > 32 ? 0 : ZeroBytes32();
    if (zeros == 0) return LongValueAt(p, atLeast, value);
    if (BitCount(zeros) < atLeast) return false;
    std::uint32_t rest = zeros;
    for (std::size_t k = 0; k < p; ++k) rest &= rest - 1;
    const std::size_t end = static_cast<std::size_t>(std::countr_zero(rest));
    // The zero byte before the value's, if any: the highest set below end.
    const std::uint32_t before = zeros & ((std::uint32_t{1} << end) - 1);
    const std::size_t start = before == 0 ? 0 : 32 - static_cast<std::size_t>(std::countl_zero(before));
    *value = std::string_view(data_ + start, end - start);
    return true;
  }

  class iterator {
   public:
    explicit iterator(const char* p) : p_(p) {}
    std::string_view operator*() const { return std::string_view(p_); }
    iterator& operator++() {
      p_ = SkipValues(p_, 1);
      return *this;
    }
    bool operator==(const iterator&) const = default;

   private:
    const char* p_;
  };
  iterator begin() const { return iterator(data_); }
  iterator end() const { return iterator(data_ + length_); }

 private:
  // Bit k set for each zero byte at k, of a row of 8 to 32 bytes: the last
  // load ends where the row does, over bytes loaded already.
  std::uint32_t ZeroBytes32() const {
#if defined(__SSE2__)
    if (length_ >= 16) {
      const std::size_t last = length_ - 16;
      return ZeroBytes16(data_) | ZeroBytes16(data_ + last) << last;
    }
#endif
    std::uint32_t zeros = 0;
    for (std::size_t at = 0; at + 8 < length_; at += 8)
      zeros |= static_cast<std::uint32_t>(ZeroBytes8(data_ + at)) << at;
    const std::size_t last = length_ - 8;
    return zeros | static_cast<std::uint32_t>(ZeroBytes8(data_ + last)) << last;
  }
  // SplitValues and CountValues for a row that ZeroBytes32 does not take.
  void SplitLongValues(std::size_t limit, std::vector<std::string_view>& values) const;
  // ValueAt for a row that ZeroBytes32 does not take.
  bool LongValueAt(std::size_t p, std::size_t atLeast, std::string_view* value) const;
  std::size_t CountLongValues() const;

  const char* data_;
  std::size_t length_;
};

/// The rows of one relation. Intentionally copyable: a copy is deep, a move
/// is cheap. A relation's rows hold at most 4 GiB; beyond that the appends
/// throw std::length_error.
class Rows {
 public:
  std::size_t size() const { return rowEnds_.size() - 1; }
  bool empty() const { return size() == 0; }
  RowView operator[](std::size_t r) const { return {bytes_.data() + rowEnds_[r], rowEnds_[r + 1] - rowEnds_[r]}; }
  /// Where row r's end lies, and where its bytes begin, for fetching ahead.
  const std::uint32_t* EndOf(std::size_t r) const { return rowEnds_.data() + r; }
  const char* BytesOf(std::size_t r) const { return bytes_.data() + rowEnds_[r]; }
  /// Bytes held by all rows, one zero byte per value included.
  std::size_t ByteSize() const { return bytes_.size(); }

  void push_back(const Row& row);
  void pop_back();
  /// Room for `bytes` bytes of values and `rows` rows on a guess, which may
  /// go far beyond what the rows take (ByteBuffer::ReserveGuess), backed
  /// ahead as it fills: for rows added a piece at a time up to a size not
  /// known. Like the bytes, the row ends take the room guessed only once
  /// they outgrow a small room, so that many small relations cost no more
  /// than their rows. Where the room cannot be had, the rows grow as usual.
  void ReserveGuess(std::size_t bytes, std::size_t rows);
  /// Gives the memory of rows [0, r) back to the system, in whole units of a
  /// huge page (where the row ends lie on huge pages, giving back part of
  /// one would split it and keep its memory): for rows
  /// read no more, whose bytes are lost. The rows from r on stay as they
  /// were. Afterwards the Rows may only be read from row r on, or freed.
  void GiveBackBefore(std::size_t r);
  /// Removes every row, keeping the room.
  void clear() {
    rowEnds_.resize(1);
    bytes_.resize(0);
  }
  /// Starts an empty row at the end; the Add functions append to it.
  void AddRow() { rowEnds_.push_back(rowEnds_.back()); }
  /// Appends a value, cut at its first zero byte.
  void AddValue(std::string_view value) { AddValueWithoutZero(value.substr(0, value.find('\0'))); }
  /// Appends a value known to hold no zero byte.
  void AddValueWithoutZero(std::string_view value);
  /// Appends all values of `row`, which may belong to other Rows.
  void AddValues(RowView row) { Append(row.bytes()); }
  /// Appends every row of `other`, which must be other Rows.
  void AppendRows(const Rows& other);
  /// Makes room for `rows` more rows holding `bytes` more bytes of values
  /// (one zero byte per value included), so that filling them never copies.
  /// Room grows at least twofold, so that rows added a piece at a time are
  /// copied a few times in all.
  void reserve(std::size_t rows, std::size_t bytes);

  bool operator==(const Rows& other) const { return bytes_ == other.bytes_ && rowEnds_ == other.rowEnds_; }

 private:
  friend class RowWriter;
  void Append(std::string_view bytes);

  ByteBuffer bytes_;
  LargeVector<std::uint32_t> rowEnds_{0};  // row r spans [rowEnds_[r], rowEnds_[r+1])
  std::size_t rowsGuess_ = 0;              // the rows guessed, while they exceed the room taken
};

/// Appends rows to a Rows at the speed of a copy, into room made first for
/// all of them: for a parser that knows the most bytes the rows it makes
/// can take. Rows it begins and does not end are dropped. While it lives,
/// the Rows is read through it only. Not copyable.
class RowWriter {
 public:
  /// Room for rows of up to `bytes` bytes of values (a zero byte each
  /// included) and `rows` more rows. False, with nothing changed, where the
  /// room would pass the row store's limits: append as usual then.
  static bool Fits(const Rows& rows, std::size_t bytes) {
    return bytes <= kMaxOffset - kSpare && rows.ByteSize() <= kMaxOffset - kSpare - bytes;
  }
  /// REQUIRES: Fits(rows, bytes).
  RowWriter(Rows& rows, std::size_t bytes, std::size_t moreRows) : rows_(rows), from_(rows.bytes_.size()) {
    rows_.reserve(moreRows, bytes + kSpare);
    rows_.bytes_.resize(from_ + bytes + kSpare);  // unset: only what is written is kept
    base_ = rows_.bytes_.data();
    out_ = rowEnd_ = base_ + from_;
  }
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;
  ~RowWriter() { rows_.bytes_.resize(static_cast<std::size_t>(rowEnd_ - base_)); }

  /// Begins a row; the values written next are its own.
  void StartRow() { rowEnd_ = out_; }
  /// Appends a value, which holds no zero byte. With `readable`, the 16
  /// bytes from `p` may be read whatever `n`: a short value is then copied
  /// in one step, which spares a call per value (the room made has 16 bytes
  /// to spare for it).
  void Value(const char* p, std::size_t n, bool readable = false) {
    if (readable && n <= 16)
      std::memcpy(out_, p, 16);
    else
      std::memcpy(out_, p, n);
    out_[n] = '\0';
    out_ += n + 1;
  }
  /// Room past the room asked for, for wide copies of values.
  static constexpr std::size_t kSpare = 64;
  /// Where the next value goes, for a parser that writes a row's values
  /// itself, each followed by its zero byte: as far as the row takes and
  /// kSpare bytes past it may be written.
  char* next() { return out_; }
  /// The values are written up to `to`.
  void Wrote(char* to) { out_ = to; }
  /// Ends the row begun last.
  void EndRow() {
    rowEnd_ = out_;
    rows_.rowEnds_.push_back(static_cast<std::uint32_t>(out_ - base_));
  }
  /// Drops the values of the row begun last: it is not whole yet.
  void DropRow() { out_ = rowEnd_; }

 private:
  Rows& rows_;
  std::size_t from_;
  char* base_;
  char* out_;
  char* rowEnd_;  // where the last row ended
};

#endif  // RELJOIN_ROW_STORE_H
