// Where work may run on a second thread, and when. This is the only unit
// that starts threads.
//
// Thread budget: the calling thread and at most a set number of helper
// threads at a time, in the whole process (SetThreads, from --parallel; two
// unless set). Work
// that asks for a helper while none is free, or when no thread can be
// started (a resource limit), runs on the calling thread instead: the same
// steps, in turn. So nothing depends on a helper to make progress, and
// nothing fails for lack of one.
//
// What may overlap (everything else runs on the calling thread, in order):
// - loading: a large block is parsed on a helper while the next one is read
//   and, once read, the relation before it is looked at for the first join
//   (JoinStart, join/listing.h);
// - the joins of the report: a right side is grouped on a helper while the
//   calling thread finds the first left side's repeats (unless they were
//   found as it was read) and writes the relations as read; the grouping
//   gathers the left side's keys on its helper alone, hashes the right rows'
//   keys with every helper free, then splits its two halves with the second
//   helper. Only here do three threads run at once:
//   on two cores the third takes turns, which measured faster than grouping
//   the halves one after the other, as the writing thread often waits on
//   memory. In a chain of joins, a later right side that finds no helper
//   free is grouped when its join first looks rows up;
// - grouping any other right side: the left side's keys on the calling
//   thread, the right rows' keys hashed on it and every helper free, then
//   the two halves on the calling thread and a helper;
// - looking up left rows: in pieces on the calling thread and a helper,
//   while the calling thread writes the result in order; the look-ups stay
//   a few pieces ahead of the writing, so what they found is never held for
//   the whole left side;
// - a join that splits its sides into parts (join/partitioned_join.h): its
//   right side is split on a helper while the left rows come, and its parts
//   are joined on the calling thread and the helpers free, as many at once
//   as its memory was shared among, each part making its rows' text where
//   it is the last join.
// A task gives its helper back before its result is ready, and an exception
// it throws is rethrown on the thread that waits for it.
//
// Apart from the budget, a Ticker runs a thread of its own that sleeps
// between ticks: the progress line on a terminal.
#ifndef RELJOIN_PARALLEL_H
#define RELJOIN_PARALLEL_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

/// Sets the thread budget: with `threads` of 1, everything runs on the calling
/// thread; with more, that many helpers work beside it, the calling thread
/// mostly reading the input and writing the report (which wait on memory
/// and the disk: on two cores, three threads measured faster than two).
/// Call before any work starts.
void SetThreads(unsigned threads);

/// When work is worth a helper thread. A second thread pays for itself on
/// large inputs only; tests force it on or off to reach every path with
/// small inputs. Intentionally copyable.
struct Parallelism {
  enum class Threads { kBySize, kNever, kAlways };
  Threads threads = Threads::kBySize;
  std::size_t manyRows = 1 << 13;    // a join side at least this long
  std::size_t largeBlock = 1 << 18;  // a relation block of at least this many bytes

  bool ForRows(std::size_t rows) const { return Worth(rows >= manyRows); }
  bool ForBlock(std::size_t bytes) const { return Worth(bytes >= largeBlock); }

 private:
  bool Worth(bool large) const { return threads == Threads::kBySize ? large : threads == Threads::kAlways; }
};

/// A task that runs on a helper thread when `useHelper` and a helper is free,
/// and otherwise on the calling thread when Wait is called. The helper starts
/// on another processor than the caller's (ThreadStart, parallel.cc). Not
/// copyable: it owns the running task.
class Background {
 public:
  Background(bool useHelper, std::function<void()> task);
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  /// Waits for a task that is running; a task that has not run never will.
  ~Background();

  /// Returns once the task has run; rethrows what it threw. Later calls
  /// return at once.
  void Wait();
  /// Whether the task runs on a helper, rather than on the calling thread
  /// when Wait is called.
  bool OnHelper() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Runs work(0) on the calling thread and work(1) on a helper (when
/// `useHelper` and one is free; else after work(0), here), and returns once
/// both have run.
void RunBoth(bool useHelper, const std::function<void(int)>& work);

/// Work handed from the calling thread to one helper, in order:
/// produce(slot, waiting) fills `slot` on the calling thread, and returns
/// false when there is no more; consume(slot) then uses it on the helper, in
/// the order produced. `waiting` is how many slots were filled and not yet
/// used up when produce was called, the one in use included: where two or
/// more are, the helper has work queued, and produce has time to do some of
/// it (always 0 without a helper). At
/// most `slots` are filled and not yet used: produce waits, once they are,
/// for half of them to be free. Without a helper (useHelper false, or none
/// free), consume runs on the calling thread right after each produce. An
/// exception from either stops both, and is rethrown here once both have
/// stopped.
void Conveyor(bool useHelper, std::size_t slots, const std::function<bool(std::size_t, std::size_t)>& produce,
              const std::function<void(std::size_t)>& consume);

/// Runs run(task) for every task in [0, tasks), each once, on the calling
/// thread and on as many helpers as are free, `threads` at once at most
/// (the calling one included: 1 runs them all on it), each taking the next
/// task not taken; returns once all have run. After an exception no further
/// task starts, and the first is rethrown here.
void RunTasks(std::size_t tasks, std::size_t threads, const std::function<void(std::size_t)>& run);

/// Helper threads free now: how many tasks could run at once beside the
/// calling thread.
int HelpersFree();

/// Splits [0, n) into pieces of `piece` and calls lookUp(begin, end, slot)
/// once for each, on the calling thread and on a helper (when `useHelper` and
/// one is free), and use(begin, end, slot) on the calling thread for each
/// piece, in order, once it is looked up. At most `window` pieces are looked
/// up and not yet used: piece p has slot p % window, where its look-up keeps
/// what it found until the piece is used, so the caller needs room for
/// `window` pieces only. The calling thread looks up the next free piece
/// itself whenever the one it is to use next is not ready, so that it never
/// waits while there is work. After an exception no further piece is used.
void InPieces(bool useHelper, std::size_t n, std::size_t piece, std::size_t window,
              const std::function<void(std::size_t, std::size_t, std::size_t)>& lookUp,
              const std::function<void(std::size_t, std::size_t, std::size_t)>& use);

/// A count that one thread adds to and another reads. Meant for progress:
/// added to in large steps, as each step is a memory fence.
class Counter {
 public:
  Counter();
  ~Counter();
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  void Add(std::uint64_t n);
  void Set(std::uint64_t n);
  std::uint64_t Get() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Calls tick() on a thread of its own about every `period`, until it is
/// destroyed; the destructor returns once no tick runs. When no thread can
/// be started, it never ticks. Not copyable: it owns the thread.
class Ticker {
 public:
  Ticker(std::chrono::milliseconds period, std::function<void()> tick);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

#endif  // RELJOIN_PARALLEL_H
