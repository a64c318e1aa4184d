// The one account of a run's memory: every large holding of the data (rows
// kept as read, a join's groups, the parts joined at a time, a result held
// between joins) is taken from it before it is made and given back once it
// is gone, and every choice between holding and spilling asks it what is
// left. Text held back for the report keeps to a share of its total set
// aside for it (run.cc). What it holds is estimated by the join's
// memory model (join/join_memory.h); the program's code, stacks and fixed
// buffers are outside it.
#ifndef RELJOIN_BASE_MEMORY_BUDGET_H
#define RELJOIN_BASE_MEMORY_BUDGET_H

#include <atomic>
#include <cstdint>
#include <utility>

/// A number of bytes, and how many of them are taken. Several threads may
/// take and give at once. Not copyable: leases point to it.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t total) : total_(total) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  std::uint64_t total() const { return total_; }
  /// What is not taken, 0 when more than the total is.
  std::uint64_t left() const {
    const std::uint64_t taken = taken_.load(std::memory_order_relaxed);
    return taken < total_ ? total_ - taken : 0;
  }
  /// Takes `bytes`, which may be more than is left: the caller decided, by
  /// what was left, that it needs them.
  void Take(std::uint64_t bytes) { taken_.fetch_add(bytes, std::memory_order_relaxed); }
  void Give(std::uint64_t bytes) { taken_.fetch_sub(bytes, std::memory_order_relaxed); }

 private:
  const std::uint64_t total_;
  std::atomic<std::uint64_t> taken_{0};
};

/// Bytes taken from a budget for as long as it lives, which may grow and
/// shrink; given back when it goes. Without a budget it takes nothing.
/// Movable, not copyable.
class Lease {
 public:
  Lease() = default;
  Lease(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget) { Resize(bytes); }
  Lease(Lease&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  Lease& operator=(Lease&& other) noexcept {
    if (this != &other) {
      Resize(0);
      budget_ = std::exchange(other.budget_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { Resize(0); }

  std::uint64_t bytes() const { return bytes_; }
  /// Holds `bytes` from now on.
  void Resize(std::uint64_t bytes) {
    if (budget_ == nullptr) return;
    if (bytes > bytes_) budget_->Take(bytes - bytes_);
    if (bytes < bytes_) budget_->Give(bytes_ - bytes);
    bytes_ = bytes;
  }

 private:
  MemoryBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

#endif  // RELJOIN_BASE_MEMORY_BUDGET_H
