/*
 * Writes reports into a temporary folder and checks when and how they reach their final name. A
 * report is opened, written through stream() and then committed; until Commit succeeds the old
 * file stays, and system errors come back as errno values.
 */
#include "report/report_file.h"

#include <gtest/gtest.h>

#include <cerrno>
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
