#include "report/report_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

#include "port/platform.h"
#include "temp_folder.h"

TEST(ReportFile, ReplacesTheOldReportOnlyOnCommit) {
  TempFolder folder;
  WriteFile(folder / "report.txt", "old\n");
  {
    // Destroyed at the end of the block without a commit, which must discard what was written.
    ReportFile report;
    int error = 0;
    ASSERT_TRUE(report.Open((folder / "report.txt").string(), &error)) << error;
    report.stream() << "new\n";
    EXPECT_EQ(ReadFile(folder / "report.txt"), "old\n") << "written elsewhere until the commit";
  }
  EXPECT_EQ(ReadFile(folder / "report.txt"), "old\n") << "a report never committed leaves the old one";
  EXPECT_EQ(folder.Files(), 1u) << "and no file of its own";

  ReportFile report;
  int error = 0;
  ASSERT_TRUE(report.Open((folder / "report.txt").string(), &error)) << error;
  report.stream() << "new\n";
  ASSERT_TRUE(report.Commit(&error)) << error;
  EXPECT_EQ(ReadFile(folder / "report.txt"), kCarriageReturnLineEnds ? "new\r\n" : "new\n");
  EXPECT_EQ(folder.Files(), 1u);
}

TEST(ReportFile, FailuresAreTheSystemsReasons) {
  TempFolder folder;
  ReportFile missingFolder;
  int error = 0;
  EXPECT_FALSE(missingFolder.Open((folder / "none/report.txt").string(), &error));
  EXPECT_EQ(error, ENOENT);

#if !defined(_WIN32)
  ReportFile full;
  ASSERT_TRUE(full.Open("/dev/full", &error));
  // Writes to /dev/full fail with ENOSPC. The flush forces the write now, so that the stream's
  // state can be checked before Commit.
  full.stream() << "text" << std::flush;
  EXPECT_FALSE(full.stream());
  EXPECT_EQ(full.writeErrno(), ENOSPC);
  // Commit must report the earlier write error too, not just its own.
  EXPECT_FALSE(full.Commit(&error));
  EXPECT_EQ(error, ENOSPC);
#endif
}

// Where text files end their lines with CR LF (Windows), every newline of
// the report becomes one, those inside a quoted value too; elsewhere the
// bytes are written as they are.
TEST(ReportFile, LinesEndAsTextFilesDoHere) {
  TempFolder folder;
  ReportFile report;
  int error = 0;
  ASSERT_TRUE(report.Open((folder / "report.txt").string(), &error)) << error;
  report.stream() << "a\n\n'x\ny'\rz\n";
  ASSERT_TRUE(report.Commit(&error)) << error;
  // Only newlines are converted; the lone carriage return before z stays single in both forms.
  EXPECT_EQ(ReadFile(folder / "report.txt"), kCarriageReturnLineEnds ? "a\r\n\r\n'x\r\ny'\rz\r\n" : "a\n\n'x\ny'\rz\n");
}

// Past a given size, a report goes past the page cache in blocks of whole
// units, its first bytes and its last through the cache: whatever the size
// it starts at (before the first byte, within a unit, at a unit's edge, never),
// the blocks' size (sized to where it starts, or to a larger share, as for a
// report from a large input, which starts at its first byte) and the pieces
// it is written in (of one byte, crossing a block), every byte lands in
// order, the old report kept until the commit.
TEST(ReportFile, WrittenPastTheCacheByteForByte) {
  struct Case {
    std::uint64_t from;
    std::size_t bytes, piece;
    std::uint64_t share = 0;  // 0: the blocks sized to `from`
  };
  const Case cases[] = {
      {0, 0, 1},
      {0, 1, 1},
      {0, 4096, 4096},
      {1, 10000, 7},
      {4095, 9000, 3000},
      {4096, 4097, 4097},
      {5000, (3 << 20) + 123, 65537},
      {0, 1 << 20, 1 << 20},
      {100, (1 << 20) + 4096, 1 << 19},
      {1 << 30, 20000, 999},
      {0, (5 << 20) + 777, 100000, std::uint64_t{64} << 20},  // blocks of 1 MiB from the first byte
      {0, (3 << 20) + 1, 4096, std::uint64_t{2} << 20},       // of 128 KiB
  };
  std::mt19937 random(5);
  for (const Case& c : cases) {
    TempFolder folder;
    WriteFile(folder / "report.txt", "old\n");
    std::string text(c.bytes, '\0');
    for (char& ch : text) ch = static_cast<char>('a' + random() % 26);
    ReportFile report;
    int error = 0;
    ASSERT_TRUE(report.Open((folder / "report.txt").string(), &error)) << error;
    report.WritePastCacheFrom(c.from, c.share != 0 ? c.share : c.from);
    for (std::size_t at = 0; at < text.size(); at += c.piece)
      report.stream().write(text.data() + at, static_cast<std::streamsize>(std::min(c.piece, text.size() - at)));
    EXPECT_EQ(ReadFile(folder / "report.txt"), "old\n");
    ASSERT_TRUE(report.Commit(&error)) << error;
    EXPECT_TRUE(ReadFile(folder / "report.txt") == text)
        << "from " << c.from << ", " << c.bytes << " bytes, share " << c.share;
    EXPECT_EQ(folder.Files(), 1u);
  }
}
