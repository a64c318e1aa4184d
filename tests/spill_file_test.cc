#include "spill/spill_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "spill/merge.h"
#include "spill/partition.h"
#include "temp_folder.h"
#include "test_util.h"

// Rows come back as they went in, whatever their length against the buffers
// (empty rows, rows longer than the reader's buffer, lengths around the
// sizes where a length takes another byte), in pieces of any size.
TEST(SpillFile, RowsComeBackAsWritten) {
  TempFolder folder;
  std::vector<Row> rows = {{}, {""}, {"a", "", "b"}};
  for (std::size_t length : {126, 127, 128, 129, 16383, 16384, 70000})
    rows.push_back({std::string(length, static_cast<char>('a' + length % 26)), "z"});
  Rows expected;
  for (const Row& row : rows) expected.push_back(row);
  for (const std::size_t buffer : {1, 7, 4096, 1 << 20}) {
    RowFile file(folder.path().string(), buffer);
    for (std::size_t r = 0; r < expected.size(); ++r) file.Add(expected[r].bytes());
    file.Flush();
    EXPECT_EQ(file.rows(), expected.size());
    for (const std::size_t piece : {1, 100, 1 << 20}) {
      RowFileReader reader(file, buffer);
      Rows back;
      while (reader.ReadSome(back, piece)) {
      }
      EXPECT_EQ(RowsOf(back), rows) << "buffer " << buffer << ", piece " << piece;
    }
  }
}

TEST(SpillFile, AFolderThatCannotHoldOneIsTheSystemsReason) {
  TempFolder folder;
  try {
    SpillFile file((folder / "missing").string(), 4096);
    FAIL() << "made a file in a missing folder";
  } catch (const SpillFailed& failed) {
    EXPECT_EQ(failed.error(), ENOENT);
    EXPECT_EQ(failed.folder(), (folder / "missing").string());
  }
}

// Each part's frames come back in the order the sequence gives, a row in no
// part making an empty frame, whatever the buffer.
TEST(Merge, FramesComeBackInSequenceOrder) {
  TempFolder folder;
  for (const std::size_t buffer : {1, 5, 4096}) {
    const std::string where = folder.path().string();
    SpillFile sequence(where, buffer);
    FrameWriter a(where, buffer), b(where, buffer);
    // Left rows 0..5 went to parts a, b, none, a, b, a.
    const unsigned char order[] = {0, 1, kInNoPart, 0, 1, 0};
    sequence.Append(std::string_view(reinterpret_cast<const char*>(order), sizeof order));
    a.Row(std::string("0x\0", 3), std::string("1\0", 2));
    a.Row(std::string("0y\0", 3), {});
    a.EndFrame();
    b.EndFrame();  // row 1 made nothing
    a.Row(std::string("3\0", 2), {});
    a.EndFrame();
    b.Row(std::string(300, 'b') + '\0', {});
    b.EndFrame();
    a.EndFrame();
    a.Flush();
    b.Flush();
    std::vector<std::string> got;
    MergeFrames(
        sequence, {&a.file(), &b.file()}, buffer, [&](std::string_view row) { got.emplace_back(row); },
        [&] { got.emplace_back("|"); });
    const std::vector<std::string> expected = {std::string("0x\0"
                                                           "1\0",
                                                           5),
                                               std::string("0y\0", 3),
                                               "|",
                                               "|",
                                               "|",
                                               std::string("3\0", 2),
                                               "|",
                                               std::string(300, 'b') + '\0',
                                               "|",
                                               "|"};
    EXPECT_EQ(got, expected) << "buffer " << buffer;
  }
}
