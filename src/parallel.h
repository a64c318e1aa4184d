// When work is handed to a second thread.
#ifndef RELJOIN_PARALLEL_H
#define RELJOIN_PARALLEL_H

#include <cstddef>
#include <future>

// A second thread pays for itself on large inputs only. Below these sizes,
// work meant for it runs on the calling thread instead, when its result is
// asked for: the same steps, in turn.
inline constexpr std::size_t kManyRows = 1 << 13;
inline constexpr std::size_t kLargeBlock = 1 << 18;  // bytes
inline std::launch OnAnotherThreadIf(bool large) { return large ? std::launch::async : std::launch::deferred; }

#endif  // RELJOIN_PARALLEL_H
