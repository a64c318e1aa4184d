#include "row_store.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/byte_scan.h"

std::size_t RowView::CountLongValues() const {
  const char* p = data_;
  const char* const end = data_ + length_;
  std::size_t count = 0;
#if defined(__SSE2__)
  // Sixteen bytes a step, each zero byte adding one to its lane (a compare
  // gives all ones, minus one), the lanes summed every 255 steps, before
  // one could wrap: a long row is counted in a few instructions a step.
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i lanes = _mm_setzero_si128();
    for (int step = 0; step < 255 && end - p >= 16; ++step, p += 16)
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero));
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  return count + static_cast<std::size_t>(std::count(p, end, '\0'));
}

namespace {

// The zero byte that ends the value at `p`, or `end` when none lies before
// it. Reads sixteen bytes at a time where the machine compares so many at
// once, then eight, while they lie before `end`, so that long values cost a
// step per sixteen bytes and short ones no more than a byte loop.
const char* EndOfValue(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    const unsigned k = FirstMatch(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero));
    if (k < 16) return p + k;
  }
#elif defined(__ARM_NEON)
  const uint8x16_t zero = vdupq_n_u8(0);
  for (; end - p >= 16; p += 16) {
    const unsigned k = FirstMatch(vceqq_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(p)), zero));
    if (k < 16) return p + k;
  }
#endif
  for (; end - p >= 8; p += 8)
    if (const std::uint64_t zeros = ZeroBytes8(p); zeros != 0) return p + std::countr_zero(zeros);
  while (p != end && *p != '\0') ++p;
  return p;
}

#if defined(__SSE2__)
// Bit k set for each zero byte at p + k, of the 64 bytes at p.
std::uint64_t ZeroBytes64(const char* p) {
  auto mask = [p](int at) { return std::uint64_t{ZeroBytes16(p + at)}; };
  return mask(0) | mask(16) << 16 | mask(32) << 32 | mask(48) << 48;
}
#endif

// Calls found(value) for each value of the row [data, end) in order, until it
// returns false: a long row is walked 64 bytes at a time by the mask of their
// zero bytes, where the machine compares sixteen at once, so that a value
// costs a step of the mask rather than a call and a loop of its own; the
// last bytes, and rows elsewhere, value by value.
template <class Found>
void ForEachLongValue(const char* data, const char* end, Found found) {
  const char* value = data;
  const char* p = data;
#if defined(__SSE2__)
  for (; end - p >= 64; p += 64)
    for (std::uint64_t zeros = ZeroBytes64(p); zeros != 0; zeros &= zeros - 1) {
      const char* zero = p + std::countr_zero(zeros);
      if (!found(std::string_view(value, static_cast<std::size_t>(zero - value)))) return;
      value = zero + 1;
    }
#endif
  // The bytes from the value's start up to p hold no zero byte.
  for (const char* from = p; from != end;) {
    const char* zero = EndOfValue(from, end);
    if (zero == end) return;
    if (!found(std::string_view(value, static_cast<std::size_t>(zero - value)))) return;
    value = from = zero + 1;
  }
}

}  // namespace

void RowView::SplitLongValues(std::size_t limit, std::vector<std::string_view>& values) const {
  ForEachLongValue(data_, data_ + length_, [&](std::string_view value) {
    values.push_back(value);
    return values.size() < limit;
  });
}

bool RowView::LongValueAt(std::size_t p, std::size_t atLeast, std::string_view* value) const {
  std::size_t k = 0;
  ForEachLongValue(data_, data_ + length_, [&](std::string_view found) {
    if (k == p) *value = found;
    return ++k < atLeast;
  });
  return k == atLeast;
}

namespace {

// Every offset into the rows is 32 bits wide.
void CheckGrowth(std::size_t size, std::size_t more) {
  if (more > kMaxOffset - size) throw std::length_error("a relation holds more than 4 GiB of values");
}

}  // namespace

void Rows::Append(std::string_view bytes) {
  CheckGrowth(bytes_.size(), bytes.size());
  bytes_.append(bytes);
  rowEnds_.back() = static_cast<std::uint32_t>(bytes_.size());
}

void Rows::AppendRows(const Rows& other) {
  const std::size_t base = bytes_.size(), from = rowEnds_.size(), n = other.size();
  CheckGrowth(base, other.ByteSize());
  reserve(n, other.ByteSize());
  bytes_.append(other.bytes_.view());
  rowEnds_.resize(from + n);
  const std::uint32_t* ends = other.rowEnds_.data() + 1;  // the first row starts at 0
  const auto shift = static_cast<std::uint32_t>(base);
  for (std::size_t r = 0; r < n; ++r) rowEnds_[from + r] = ends[r] + shift;
}

void Rows::AddValueWithoutZero(std::string_view value) {
  CheckGrowth(bytes_.size(), value.size() + 1);
  bytes_.append(value);
  bytes_.push_back('\0');
  rowEnds_.back() = static_cast<std::uint32_t>(bytes_.size());
}

void Rows::push_back(const Row& row) {
  AddRow();
  for (const std::string& value : row) AddValue(value);
}

void Rows::pop_back() {
  rowEnds_.pop_back();
  bytes_.resize(rowEnds_.back());
}

void Rows::ReserveGuess(std::size_t bytes, std::size_t rows) {
  bytes_.BackAhead();
  bytes_.ReserveGuess(bytes);
  if (rows > rowEnds_.capacity()) rowsGuess_ = rows + 1;
}

void Rows::reserve(std::size_t rows, std::size_t bytes) {
  const std::size_t need = rowEnds_.size() + rows;
  if (need > rowEnds_.capacity()) {
    const std::size_t room = std::max(need, 2 * rowEnds_.capacity());
    // The room guessed once the ends outgrow what a small relation takes.
    constexpr std::size_t kGuessFirst = ByteBuffer::kGuessFirst / sizeof(std::uint32_t);
    if (rowsGuess_ > room && room > kGuessFirst) {
      try {
        rowEnds_.reserve(std::exchange(rowsGuess_, 0));
      } catch (const std::bad_alloc&) {
        // Only a guess.
      } catch (const std::length_error&) {
      }
    }
    if (need > rowEnds_.capacity()) rowEnds_.reserve(room);
  }
  bytes_.reserve(bytes_.size() + bytes);
}

void Rows::GiveBackBefore(std::size_t r) {
  // Each call gives back the whole front again: the pages given back before
  // cost the system nothing to skip.
  GivePagesBack(bytes_.data(), rowEnds_[r], kHugePage);
  GivePagesBack(rowEnds_.data(), r * sizeof rowEnds_[0], kHugePage);
}
