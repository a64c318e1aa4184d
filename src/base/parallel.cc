#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "port/platform.h"

namespace {

// Where a new thread first runs. A system may queue a new thread on its
// creator's processor and move it only later, so that a helper waits for its
// creator's time slice to end (up to 4 ms measured on a 2-core virtual
// machine) while another processor idles. The creator calls Steer right after
// starting the thread, which then starts on another processor the process
// may use; the thread calls Arrive first, which waits for Steer and frees it
// to run on any of them again. Not copyable: both threads use it.
class ThreadStart {
 public:
  ThreadStart() = default;
  ThreadStart(const ThreadStart&) = delete;
  ThreadStart& operator=(const ThreadStart&) = delete;

  /// In the creator, once `thread` is started.
  void Steer(std::thread& thread) {
    moved_ = KeepOffThisProcessor(thread);
    steered_.store(true, std::memory_order_release);
  }
  /// First thing in the new thread.
  void Arrive() {
    while (!steered_.load(std::memory_order_acquire)) std::this_thread::yield();
    if (moved_) AllowEveryProcessor();
  }

 private:
  std::atomic<bool> steered_{false};
  bool moved_ = false;  // Arrive has a processor mask to undo
};

// The helper threads the process may still start: the budget is the
// machine's, so it is held for the whole process.
std::atomic<int> helpersFree{2};

bool TakeHelper() {
  if (helpersFree.fetch_sub(1) > 0) return true;
  helpersFree.fetch_add(1);
  return false;
}

void GiveHelperBack() { helpersFree.fetch_add(1); }

}  // namespace

void SetThreads(unsigned threads) { helpersFree.store(threads <= 1 ? 0 : static_cast<int>(std::min(threads, 1024u))); }

struct Background::State {
  std::future<void> running;  // the task on the helper
  std::thread helper;
  std::function<void()> waiting;  // or the task still to run here
};

Background::Background(bool useHelper, std::function<void()> task) : state_(std::make_unique<State>()) {
  if (useHelper && TakeHelper()) {
    auto shared = std::make_shared<std::function<void()>>(std::move(task));
    auto start = std::make_shared<ThreadStart>();
    std::packaged_task<void()> run([shared, start] {
      struct Release {
        ~Release() { GiveHelperBack(); }
      } release;
      start->Arrive();
      (*shared)();
    });
    state_->running = run.get_future();
    try {
      {
        const StopSignalsHeld held;  // inherited by the helper
        state_->helper = std::thread(std::move(run));
      }
      start->Steer(state_->helper);
      return;
    } catch (const std::system_error&) {
      // No thread to be had (a resource limit): the task runs here.
      GiveHelperBack();
      state_->running = {};
      task = std::move(*shared);
    }
  }
  state_->waiting = std::move(task);
}

Background::~Background() {
  if (state_->helper.joinable()) state_->helper.join();
}

void Background::Wait() {
  if (state_->running.valid()) return state_->running.get();
  if (state_->waiting) std::exchange(state_->waiting, nullptr)();
}

bool Background::OnHelper() const { return state_->running.valid() || state_->helper.joinable(); }

void Conveyor(bool useHelper, std::size_t slots, const std::function<bool(std::size_t, std::size_t)>& produce,
              const std::function<void(std::size_t)>& consume) {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t produced = 0, consumed = 0;  // guarded by mutex
  bool done = false, failed = false;       // guarded by mutex
  auto stop = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      failed = true;
    }
    changed.notify_all();
  };
  Background helper(useHelper, [&] {
    try {
      for (;;) {
        std::size_t slot;
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return failed || consumed < produced || done; });
          if (failed || consumed == produced) return;
          slot = consumed % slots;
        }
        consume(slot);
        bool wake;
        {
          std::lock_guard<std::mutex> lock(mutex);
          ++consumed;
          wake = produced - consumed <= slots / 2;
        }
        if (wake) changed.notify_all();
      }
    } catch (...) {
      stop();
      throw;
    }
  });
  if (!helper.OnHelper()) {
    for (std::size_t slot = 0; produce(slot, 0);) consume(slot);
    return;
  }
  try {
    for (;;) {
      std::size_t slot, waiting;
      {
        std::unique_lock<std::mutex> lock(mutex);
        // Once every slot is full, until half of them are free: a wake-up
        // per slot used would switch threads as often, and the woken one
        // may take the helper's processor from it.
        if (produced - consumed == slots)
          changed.wait(lock, [&] { return failed || produced - consumed <= slots / 2; });
        if (failed) break;  // the helper's failure is rethrown below
        slot = produced % slots;
        waiting = produced - consumed;
      }
      const bool more = produce(slot, waiting);
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (more)
          ++produced;
        else
          done = true;
      }
      changed.notify_all();
      if (!more) break;
    }
  } catch (...) {
    stop();
    try {
      helper.Wait();
    } catch (...) {  // its own failure, if any, gives way to this one
    }
    throw;
  }
  helper.Wait();
}

int HelpersFree() { return std::max(0, helpersFree.load()); }

void RunTasks(std::size_t tasks, std::size_t threads, const std::function<void(std::size_t)>& run) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (std::size_t task; !failed.load() && (task = next.fetch_add(1)) < tasks;) {
      try {
        run(task);
      } catch (...) {
        failed.store(true);
        throw;
      }
    }
  };
  std::vector<std::unique_ptr<Background>> helpers;
  while (helpers.size() + 1 < std::min(tasks, threads)) {
    auto helper = std::make_unique<Background>(true, work);
    if (!helper->OnHelper()) break;  // none free: it never runs
    helpers.push_back(std::move(helper));
  }
  std::exception_ptr first;
  try {
    work();
  } catch (...) {
    first = std::current_exception();
  }
  for (auto& helper : helpers) {
    try {
      helper->Wait();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void RunBoth(bool useHelper, const std::function<void(int)>& work) {
  Background other(useHelper, [&work] { work(1); });
  work(0);
  other.Wait();
}

void InPieces(bool useHelper, std::size_t n, std::size_t piece, std::size_t window,
              const std::function<void(std::size_t, std::size_t, std::size_t)>& lookUp,
              const std::function<void(std::size_t, std::size_t, std::size_t)>& use) {
  const std::size_t pieces = (n + piece - 1) / piece;
  auto begin = [&](std::size_t p) { return p * piece; };
  auto end = [&](std::size_t p) { return std::min(n, (p + 1) * piece); };
  std::atomic<std::size_t> next{0};  // the first piece nobody has taken
  std::atomic<std::size_t> used{0};  // pieces used so far
  std::atomic<bool> failed{false};
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[pieces] {});
  // The helper sleeps here while the window is full.
  std::mutex mutex;
  std::condition_variable moved;
  enum class Took { kPiece, kFull, kNone };
  auto lookUpNext = [&] {
    std::size_t p = next.load();
    do {
      if (p >= pieces || failed.load()) return Took::kNone;
      if (p >= used.load() + window) return Took::kFull;
    } while (!next.compare_exchange_weak(p, p + 1));
    try {
      lookUp(begin(p), end(p), p % window);
    } catch (...) {
      failed.store(true);
      done[p].store(true);
      throw;
    }
    done[p].store(true, std::memory_order_release);
    return Took::kPiece;
  };
  auto stop = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      failed.store(true);  // the helper stops at its next piece
    }
    moved.notify_one();
  };
  Background helper(useHelper, [&] {
    try {
      for (Took took; (took = lookUpNext()) != Took::kNone;) {
        if (took != Took::kFull) continue;
        std::unique_lock<std::mutex> lock(mutex);
        moved.wait(lock, [&] { return failed.load() || next.load() < used.load() + window; });
      }
    } catch (...) {
      stop();
      throw;
    }
  });
  try {
    for (std::size_t p = 0; p < pieces; ++p) {
      // The window never holds piece p back: it starts at p.
      while (!done[p].load(std::memory_order_acquire) && !failed.load())
        if (lookUpNext() != Took::kPiece) std::this_thread::yield();
      if (failed.load()) break;  // the helper's failure is rethrown below
      use(begin(p), end(p), p % window);
      {
        std::lock_guard<std::mutex> lock(mutex);
        used.store(p + 1);
      }
      moved.notify_one();
    }
  } catch (...) {
    stop();
    throw;
  }
  helper.Wait();
}

struct Counter::State {
  std::atomic<std::uint64_t> value{0};
};

Counter::Counter() : state_(std::make_unique<State>()) {}
Counter::~Counter() = default;
void Counter::Add(std::uint64_t n) { state_->value.fetch_add(n, std::memory_order_relaxed); }
void Counter::Set(std::uint64_t n) { state_->value.store(n, std::memory_order_relaxed); }
std::uint64_t Counter::Get() const { return state_->value.load(std::memory_order_relaxed); }

struct Ticker::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};

Ticker::Ticker(std::chrono::milliseconds period, std::function<void()> tick) : state_(std::make_unique<State>()) {
  State* state = state_.get();
  try {
    const StopSignalsHeld held;  // inherited by the ticking thread
    state->thread = std::thread([state, period, tick = std::move(tick)] {
      std::unique_lock<std::mutex> lock(state->mutex);
      while (!state->wake.wait_for(lock, period, [state] { return state->stop; })) tick();
    });
  } catch (const std::system_error&) {
    // No thread to be had: no ticks, and the run goes on without them.
  }
}

Ticker::~Ticker() {
  if (!state_->thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_one();
  state_->thread.join();
}
