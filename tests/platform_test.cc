/*
 * Exercises the platform layer against the real file system and thread scheduler. The file tests
 * go through Create, WriteAll on file() and PutInPlace, then read the target back and count the
 * folder's files to catch leftovers. The processor test, built for Linux alone, lets two threads
 * change one thread's affinity and compares the mask it ends with to the one it started from.
 */
#include "port/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "temp_folder.h"

#if defined(__linux__)
#include <sched.h>
#endif

TEST(ReplacingFile, TheTargetChangesOnlyWhenTheNewFileIsPutInPlace) {
  TempFolder folder;
  const std::string target = (folder / "target.txt").string();
  WriteFile(target, "old\n");
  int error = 0;
  {
    // Goes out of scope without PutInPlace, so the inner block makes its destructor run before the
    // checks that follow.
    ReplacingFile dropped;
    ASSERT_TRUE(dropped.Create(target, &error)) << error;
    ASSERT_TRUE(dropped.file().WriteAll("new\n", 4, &error)) << error;
  }
  EXPECT_EQ(ReadFile(target), "old\n") << "a file never put in place changes nothing";
  EXPECT_EQ(folder.Files(), 1u) << "and leaves nothing behind";

  ReplacingFile kept;
  ASSERT_TRUE(kept.Create(target, &error)) << error;
  ASSERT_TRUE(kept.file().WriteAll("new\n", 4, &error)) << error;
  ASSERT_TRUE(kept.PutInPlace(&error)) << error;
  EXPECT_EQ(ReadFile(target), "new\n");
  EXPECT_EQ(folder.Files(), 1u);

  ReplacingFile nowhere;
  // The folder "none" does not exist, so Create itself must fail, before there is a file to write
  // to.
  EXPECT_FALSE(nowhere.Create((folder / "none" / "target.txt").string(), &error));
  EXPECT_EQ(error, ENOENT);
}

TEST(RandomKey, DiffersFromRunToRun) { EXPECT_NE(RandomKey(), RandomKey()); }

// Paths are UTF-8 inside the tool; the system must take them as the names
// they spell, whatever their characters.
TEST(ReplacingFile, ANameOfAnyCharacters) {
  TempFolder folder;
  const std::string name = "informe-\xC3\xB1-\xE8\xA1\xA8.txt";  // informe-ñ-表.txt
  const std::string target = folder.path().string() + "/" + name;
  ReplacingFile file;
  int error = 0;
  ASSERT_TRUE(file.Create(target, &error)) << error;
  ASSERT_TRUE(file.file().WriteAll("x", 1, &error)) << error;
  ASSERT_TRUE(file.PutInPlace(&error)) << error;
  EXPECT_EQ(ReadFile(NativePath(target)), "x");
  EXPECT_EQ(folder.Files(), 1u);
}

TEST(Inspect, TellsWhatAPathNames) {
  TempFolder folder;
  WriteFile(folder / "file.txt", "x");
  const struct {
    std::string path;
    PathInfo::Kind kind;
  } cases[] = {
      {(folder / "file.txt").string(), PathInfo::Kind::kRegular},
      {folder.path().string(), PathInfo::Kind::kDirectory},
      {(folder / "missing.txt").string(), PathInfo::Kind::kMissing},
  };
  for (const auto& c : cases) {
    PathInfo info;
    int error = 0;
    ASSERT_TRUE(Inspect(c.path, &info, &error)) << c.path;
    EXPECT_EQ(info.kind, c.kind) << c.path;
  }
}

#if defined(__linux__)
TEST(Processors, AThreadKeptOffOneProcessorMayUseEveryOneOnceAllowed) {
  // However the calls interleave with the thread's start.
  cpu_set_t process;
  // Pid 0 means the calling thread, whose mask a new thread inherits.
  ASSERT_EQ(::sched_getaffinity(0, sizeof process, &process), 0);
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> kept{false};
    cpu_set_t inside;
    // Cleared so that a failed query in the thread leaves an empty set, which cannot equal the
    // process's mask.
    CPU_ZERO(&inside);
    std::thread thread([&] {
      while (!kept.load()) std::this_thread::yield();
      AllowEveryProcessor();
      ::sched_getaffinity(0, sizeof inside, &inside);
    });
    // Odd rounds give the thread time to start spinning; even rounds may restrict it before it has
    // run at all.
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
    KeepOffThisProcessor(thread);
    // Set only after the restriction, so that AllowEveryProcessor is the later call and its mask
    // is the one read.
    kept.store(true);
    thread.join();
    EXPECT_TRUE(CPU_EQUAL(&process, &inside)) << "round " << round;
  }
}
#endif
