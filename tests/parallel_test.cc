#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(Parallel, BackgroundRunsOnceAndRethrows) {
  for (bool helper : {false, true}) {
    int runs = 0;
    Background once(helper, [&] { ++runs; });
    once.Wait();
    once.Wait();
    EXPECT_EQ(runs, 1) << helper;

    // An exception that left a thread's own function would end the program, so it has to be
    // carried over to Wait.
    Background failing(helper, [] { throw std::runtime_error("task"); });
    EXPECT_THROW(failing.Wait(), std::runtime_error) << helper;
  }
  // A task that is never waited for and has not started never runs.
  int runs = 0;
  {
    // With no helper the task would run inside Wait, so going out of scope here must drop it.
    Background dropped(false, [&] { ++runs; });
  }
  EXPECT_EQ(runs, 0);
}

TEST(Parallel, RunBothRunsBothHalves) {
  for (bool helper : {false, true}) {
    int done[2] = {0, 0};
    // Each half touches only its own element, so no lock is needed, and a half run twice would
    // show as 2.
    RunBoth(helper, [&](int which) { ++done[which]; });
    EXPECT_EQ(done[0], 1);
    EXPECT_EQ(done[1], 1);
  }
}

// Each slot is used once it is filled, in order, and filled again only once
// it has been used, whether the filling or the using is the slower (the
// filling then waits for half the slots to be free); none stalls, for any
// number of slots.
TEST(Parallel, ConveyorUsesEverySlotInOrder) {
  for (bool helper : {false, true}) {
    for (std::size_t slots : {1u, 2u, 3u, 4u, 7u}) {
      for (int slowSide : {0, 1}) {
        for (std::size_t n : {0u, 1u, 5u, 300u}) {
          std::vector<std::size_t> held(slots, n);  // what each slot holds; n: nothing
          std::size_t filled = 0;
          std::vector<std::size_t> used;
          Conveyor(
              helper, slots,
              [&](std::size_t slot, std::size_t waiting) {
                EXPECT_LT(waiting, slots);
                if (!helper) {
                  EXPECT_EQ(waiting, 0u);
                }
                if (filled == n) return false;
                if (slowSide == 0) std::this_thread::yield();
                EXPECT_EQ(held.at(slot), n) << "filled again before it was used";
                held.at(slot) = filled++;
                return true;
              },
              [&](std::size_t slot) {
                if (slowSide == 1) std::this_thread::yield();
                used.push_back(held.at(slot));
                held.at(slot) = n;
              });
          std::vector<std::size_t> all(n);
          std::iota(all.begin(), all.end(), 0);
          EXPECT_EQ(used, all) << n << " through " << slots << " slots" << (helper ? " with a helper" : "");
        }
      }
    }
  }
}

TEST(Parallel, InPiecesUsesEveryPieceInOrder) {
  for (bool helper : {false, true}) {
    for (std::size_t window : {1u, 3u, 16u}) {
      for (std::size_t n : {0u, 1u, 999u, 1000u, 12345u}) {
        // What each slot holds: the begin of the piece looked up into it.
        std::vector<std::size_t> slots(window, n);
        std::vector<std::size_t> used;
        InPieces(
            helper, n, 100, window, [&](std::size_t b, std::size_t, std::size_t slot) { slots.at(slot) = b; },
            [&](std::size_t b, std::size_t e, std::size_t slot) {
              EXPECT_EQ(slots.at(slot), b) << "used before it was looked up, or its slot was reused too soon";
              for (std::size_t i = b; i < e; ++i) used.push_back(i);
            });
        std::vector<std::size_t> all(n);
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(used, all) << n << " in a window of " << window << (helper ? " with a helper" : "");
      }
    }
  }
}

TEST(Parallel, InPiecesLooksUpNoFurtherAheadThanTheWindow) {
  std::atomic<std::size_t> lookedUp{0}, used{0}, mostAhead{0};
  InPieces(
      true, 100000, 10, 4,
      [&](std::size_t, std::size_t, std::size_t) {
        // The piece being looked up counts too, and one in use counts until its callback ends.
        const std::size_t ahead = ++lookedUp - used.load();
        std::size_t most = mostAhead.load();
        // Keeps the maximum: a failed exchange loads the current value into `most`, so the loop
        // ends once another thread has stored as much or more.
        while (ahead > most && !mostAhead.compare_exchange_weak(most, ahead)) {
        }
      },
      [&](std::size_t, std::size_t, std::size_t) {
        std::this_thread::yield();  // let the helper run ahead
        ++used;
      });
  EXPECT_EQ(lookedUp.load(), 10000u);
  EXPECT_LE(mostAhead.load(), 4u);
}

TEST(Parallel, InPiecesStopsAtAFailure) {
  for (bool helper : {false, true}) {
    std::size_t usedPast = 0;
    EXPECT_THROW(InPieces(
                     helper, 10000, 10, 4,
                     [&](std::size_t b, std::size_t, std::size_t) {
                       if (b == 5000) throw std::runtime_error("look-up");
                     },
                     [&](std::size_t b, std::size_t, std::size_t) { usedPast += b >= 5000; }),
                 std::runtime_error);
    EXPECT_EQ(usedPast, 0u) << "no piece at or past the failed one is used";

    EXPECT_THROW(InPieces(
                     helper, 10000, 10, 4, [](std::size_t, std::size_t, std::size_t) {},
                     [&](std::size_t b, std::size_t, std::size_t) {
                       if (b == 500) throw std::runtime_error("use");
                     }),
                 std::runtime_error);
  }
}

// Every task runs once, and never more at once than asked for, however many
// helpers are free: a split join shares its memory among that many parts.
TEST(Parallel, RunTasksRunsEachOnceWithinItsThreads) {
  SetThreads(6);
  for (std::size_t threads : {1u, 2u, 3u, 100u}) {
    for (std::size_t tasks : {0u, 1u, 5u, 40u}) {
      std::vector<std::atomic<int>> runs(tasks);
      std::atomic<std::size_t> running{0}, most{0};
      RunTasks(tasks, threads, [&](std::size_t task) {
        const std::size_t now = ++running;
        for (std::size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // so that the others start meanwhile
        ++runs[task];
        --running;
      });
      for (std::size_t task = 0; task < tasks; ++task) EXPECT_EQ(runs[task].load(), 1) << task << " of " << tasks;
      EXPECT_LE(most.load(), std::min<std::size_t>(threads, 7)) << tasks << " tasks on " << threads << " threads";
    }
  }
  EXPECT_THROW(RunTasks(10, 3, [](std::size_t task) { if (task == 4) throw std::runtime_error("task"); }),
               std::runtime_error);
  SetThreads(2);  // as the other tests expect: two helpers
}

#if defined(__linux__)
#include <sched.h>

TEST(Parallel, AHelperMayUseEveryProcessorOnceStarted) {
  // It starts away from its creator's processor, and must not stay kept off it.
  cpu_set_t process;
  // Process 0 means the calling thread, so this reads the test's own mask and the call in the task
  // reads the helper's.
  ASSERT_EQ(::sched_getaffinity(0, sizeof process, &process), 0);
  for (int round = 0; round < 20; ++round) {
    cpu_set_t inside;
    CPU_ZERO(&inside);
    Background task(true, [&] { ::sched_getaffinity(0, sizeof inside, &inside); });
    task.Wait();
    EXPECT_TRUE(CPU_EQUAL(&process, &inside)) << "round " << round;
  }
}
#endif

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <mutex>

namespace {

bool StopSignalsBlockedHere() {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    if (sigismember(&mask, signal) != 1) return false;
  return true;
}

}  // namespace

// A stop must come to the main thread, which holds it back while it names a
// new report: a helper that took it then would leave that file behind.
TEST(Parallel, HelpersNeverTakeTheStopSignals) {
  // A new thread inherits its creator's mask, so signals already blocked here would make the
  // checks below pass for nothing.
  ASSERT_FALSE(StopSignalsBlockedHere());
  bool background = false;
  Background task(true, [&] { background = StopSignalsBlockedHere(); });
  task.Wait();
  EXPECT_TRUE(background);

  std::mutex mutex;
  int ticks = 0;
  bool ticker = true;
  {
    Ticker ticking(std::chrono::milliseconds(1), [&] {
      std::lock_guard<std::mutex> lock(mutex);
      ++ticks;
      ticker = ticker && StopSignalsBlockedHere();
    });
    // Stops at the first tick, or after 2000 sleeps of a millisecond; the lock is released before
    // each sleep so that a tick can take it.
    for (int waited = 0; waited < 2000; ++waited) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (ticks > 0) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // `ticker` starts true, so it proves something only if a tick ran. Both are read without the
  // lock, which relies on no tick running once `ticking` is gone.
  EXPECT_GT(ticks, 0);
  EXPECT_TRUE(ticker);
  // The thread that started them takes the signals as before.
  EXPECT_FALSE(StopSignalsBlockedHere());
}
#endif
