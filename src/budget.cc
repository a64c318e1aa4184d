#include "budget.h"

#include <algorithm>
#include <charconv>

std::optional<std::uint64_t> ParseMemorySize(std::string_view text, std::uint64_t physical) {
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end == text.data() || n == 0) return std::nullopt;
  const std::string_view suffix(end, static_cast<std::size_t>(text.data() + text.size() - end));
  if (suffix == "%") {
    // Past 100 too, as sort takes it: the share may be larger than the machine.
    if (physical == 0 || n > ~std::uint64_t{0} / physical) return std::nullopt;
    return std::max<std::uint64_t>(1, physical / 100 * n + physical % 100 * n / 100);
  }
  static constexpr std::string_view kUnits = "bKMGTPE";
  std::size_t power = 1;  // K when there is no suffix, as sort takes it
  if (!suffix.empty()) {
    if (suffix.size() != 1) return std::nullopt;
    // sort takes k, m, g and t in lower case as well.
    char unit = suffix[0];
    if (unit == 'k' || unit == 'm' || unit == 'g' || unit == 't') unit = static_cast<char>(unit - 'a' + 'A');
    power = kUnits.find(unit);
    if (power == std::string_view::npos) return std::nullopt;
  }
  for (std::size_t k = 0; k < power; ++k) {
    if (n > ~std::uint64_t{0} / 1024) return std::nullopt;
    n *= 1024;
  }
  return n;
}

std::optional<unsigned> ParseThreadCount(std::string_view text) {
  unsigned n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size() || n == 0) return std::nullopt;
  return n;
}

std::uint64_t DefaultMemory(const MemoryLimits& limits, unsigned threads) {
  // The share of each: the machine's memory is shared with others; a
  // process's address space and data limits count what it reserves besides
  // the data (a stack for each thread, the program and the allocator: see
  // kReservedPerThread), and the data's own reserves and slack, about as
  // much again as the data at the peak of a run.
  std::uint64_t memory = limits.physical > 0 ? limits.physical / 2 : std::uint64_t{1} << 30;
  const std::uint64_t reserved = kReservedPerThread * (std::uint64_t{threads} + 1);
  auto within = [&memory](std::uint64_t limit, std::uint64_t reserve, std::uint64_t num, std::uint64_t den) {
    if (limit > 0) memory = std::min(memory, limit > reserve ? (limit - reserve) / den * num : 0);
  };
  within(limits.addressSpace, reserved, 2, 5);
  within(limits.data, reserved, 1, 2);
  within(limits.group, 0, 1, 2);
  return std::max(memory, kLeastMemory);
}
