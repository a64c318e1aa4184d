#include "platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A fresh folder for one test, removed afterwards.
class Folder {
 public:
  Folder() {
    std::string name = (fs::temp_directory_path() / "reljoin-test-XXXXXX").string();
    path_ = ::mkdtemp(name.data());
  }
  ~Folder() { fs::remove_all(path_); }
  fs::path operator/(const char* name) const { return path_ / name; }
  std::size_t Files() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(path_), {})); }

 private:
  fs::path path_;
};

}  // namespace

TEST(ReportFile, ReplacesTheOldReportOnlyOnCommit) {
  Folder folder;
  Write(folder / "report.txt", "old\n");
  {
    ReportFile report;
    int error = 0;
    ASSERT_TRUE(report.Open((folder / "report.txt").string(), &error)) << error;
    report.stream() << "new\n";
    EXPECT_EQ(Read(folder / "report.txt"), "old\n") << "written elsewhere until the commit";
  }
  EXPECT_EQ(Read(folder / "report.txt"), "old\n") << "a report never committed leaves the old one";
  EXPECT_EQ(folder.Files(), 1u) << "and no file of its own";

  ReportFile report;
  int error = 0;
  ASSERT_TRUE(report.Open((folder / "report.txt").string(), &error)) << error;
  report.stream() << "new\n";
  ASSERT_TRUE(report.Commit(&error)) << error;
  EXPECT_EQ(Read(folder / "report.txt"), "new\n");
  EXPECT_EQ(folder.Files(), 1u);
}

TEST(ReportFile, FailuresAreTheSystemsReasons) {
  Folder folder;
  ReportFile missingFolder;
  int error = 0;
  EXPECT_FALSE(missingFolder.Open((folder / "none/report.txt").string(), &error));
  EXPECT_EQ(error, ENOENT);

  ReportFile full;
  ASSERT_TRUE(full.Open("/dev/full", &error));
  full.stream() << "text" << std::flush;
  EXPECT_FALSE(full.stream());
  EXPECT_EQ(full.writeErrno(), ENOSPC);
  EXPECT_FALSE(full.Commit(&error));
  EXPECT_EQ(error, ENOSPC);
}

#if defined(__linux__)
TEST(ThreadStart, TheThreadGoesOnFreeToRunOnEveryProcessor) {
  // Steered away from its creator's processor to start, a thread must not
  // stay kept from it, however the two calls interleave.
  cpu_set_t process;
  ASSERT_EQ(::sched_getaffinity(0, sizeof process, &process), 0);
  for (int round = 0; round < 50; ++round) {
    ThreadStart start;
    cpu_set_t inside;
    CPU_ZERO(&inside);
    std::thread thread([&] {
      start.Arrive();
      ::sched_getaffinity(0, sizeof inside, &inside);
    });
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200));  // the thread waits in Arrive
    start.Steer(thread);
    thread.join();
    EXPECT_TRUE(CPU_EQUAL(&process, &inside)) << "round " << round;
  }
}
#endif
