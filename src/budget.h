// What a run may use: how much memory its data may take, where it may spill
// what does not fit, and how many threads. From the options (as sort takes
// them: -S, -T, --parallel), else from the machine and the limits in force.
#ifndef RELJOIN_BUDGET_H
#define RELJOIN_BUDGET_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "port/platform.h"

/// What a run may use. Intentionally copyable.
struct Resources {
  std::uint64_t memory = 0;     // bytes the run's data may take
  std::string temporaryFolder;  // where what does not fit is spilled
  unsigned threads = 1;         // helper threads beside the calling one (--parallel; 1: none at all)
};

/// A memory size as sort -S takes it: a whole number and a suffix, b for
/// bytes, K for KiB (also when there is none), M, G, T, P or E for each
/// 1024 times the one before (k, m, g and t in lower case too), or % for a
/// share of `physical`, past 100 too. nullopt when the text is none of
/// these, is 0, or is too large to count.
std::optional<std::uint64_t> ParseMemorySize(std::string_view text, std::uint64_t physical);

/// A number of threads: a whole number from 1 up. nullopt otherwise.
std::optional<unsigned> ParseThreadCount(std::string_view text);

/// What a process reserves besides its data, for each thread it runs (the
/// calling one included): the thread's stack (8 MiB, the usual size), and a
/// share of the program and the allocator.
inline constexpr std::uint64_t kReservedPerThread = std::uint64_t{10} << 20;

/// The memory a run takes when no -S is given: half the machine's, and
/// less under a limit on the process (ulimit -v, ulimit -d, a container's),
/// of what the limit leaves once `threads` threads are reserved for, so that
/// a run under such a limit spills what does not fit instead of failing.
/// Inputs that fit run as they would without any limit.
std::uint64_t DefaultMemory(const MemoryLimits& limits, unsigned threads);

/// The least memory a run is given, whatever -S says: what its buffers take.
inline constexpr std::uint64_t kLeastMemory = std::uint64_t{2} << 20;

#endif  // RELJOIN_BUDGET_H
