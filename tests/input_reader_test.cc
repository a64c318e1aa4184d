#include "read/input_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

TEST(InputReader, CommandLineAndBlocks) {
  // Serves both for what a case expects and for what the handlers saw, so that rows are counted
  // even for a relation that stores none.
  struct Expect {
    std::string name;
    std::size_t rows;
  };
  const struct {
    const char* what;
    std::string input;
    std::string command;
    // An empty line or one of spaces ends a block. Without one, the next header is read as a row:
    // `1`, `B(y int)` and `2` make the 3 rows of A. A line holding a tab ends nothing and adds no
    // row, so that case gives 3 as well.
    std::vector<Expect> relations;
  } cases[] = {
      {"two blocks", "join(A)\n\nA(x int)\n1\n\nB(y int)\n2\n3\n", "join(A)", {{"A", 1}, {"B", 2}}},
      {"blank and space lines around",
       "\n  \njoin(A)\n\n   \n\nA(x int)\n1\n \n\nB(y int)\n2\n\n  \n",
       "join(A)",
       {{"A", 1}, {"B", 1}}},
      {"no newline at the end", "join(A)\n\nA(x int)\n1\n\nB(y int)\n2", "join(A)", {{"A", 1}, {"B", 1}}},
      {"spaces without newline at the end",
       "join(A)\nA(x int)\n1\n\nB(y int)\n2\n   ",
       "join(A)",
       {{"A", 1}, {"B", 1}}},
      {"no blank line after the command", "join(A)\nA(x int)\n1\n", "join(A)", {{"A", 1}}},
      {"command only, no newline", "join(A)", "join(A)", {}},
      {"command only, with newline", "join(A)\n", "join(A)", {}},
      {"command and blank lines", "join(A)\n\n  \n\n", "join(A)", {}},
      {"no blank line between blocks", "join(A)\n\nA(x int)\n1\nB(y int)\n2\n", "join(A)", {{"A", 3}}},
      {"a tab line joins blocks", "join(A)\n\nA(x int)\n1\n\t\nB(y int)\n2\n", "join(A)", {{"A", 3}}},
  };
  for (const Parallelism& parallel : BothThreadings()) {
    for (const auto& c : cases) {
      std::istringstream in(c.input);
      LineReader reader(in);
      std::string command;
      ASSERT_TRUE(ReadCommand(reader, command)) << c.what;
      EXPECT_EQ(command, c.command) << c.what;
      // Each relation is handed on once, in order: its header, its rows,
      // its end, whether it keeps its rows (the even ones) or not.
      std::vector<std::size_t> places;
      std::vector<Expect> handed;
      std::vector<Relacio> relations;
      std::size_t rows = 0;
      RelationHandlers handlers;
      handlers.header = [&](std::size_t index, Relacio& relation) {
        places.push_back(index);
        rows = 0;
        // The pointer says where the rows are to be stored. With null, relation.rows stays empty
        // while the rows handler still gets them.
        return index % 2 == 0 ? &relation.rows : nullptr;
      };
      handlers.rows = [&](std::size_t, const Relacio&, const Rows& piece, std::size_t from) {
        // Only rows from `from` on are new: a piece of 5 rows with `from` at 3 adds 2.
        rows += piece.size() - from;
      };
      handlers.end = [&](std::size_t, Relacio& relation) {
        handed.push_back({relation.name, rows});
        // The header handler has already added this relation's place, so an odd size means an even
        // index: at index 0 the size is 1 and the rows are kept, at index 1 it is 2 and none may
        // be.
        if (relation.rows.size() != (places.size() % 2 == 1 ? rows : 0)) ADD_FAILURE() << "rows kept " << c.what;
        // The move comes last, since the name and the stored rows are read from the relation
        // above.
        relations.push_back(std::move(relation));
      };
      ReadRelations(reader, parallel, nullptr, handlers);
      EXPECT_EQ(reader.failure(), LineReader::Failure::kNone) << c.what;
      ASSERT_EQ(relations.size(), c.relations.size()) << c.what << ", " << Named(parallel);
      ASSERT_EQ(handed.size(), c.relations.size()) << c.what << ", " << Named(parallel);
      for (std::size_t i = 0; i < relations.size(); ++i) {
        EXPECT_EQ(relations[i].name, c.relations[i].name) << c.what << ", " << Named(parallel);
        EXPECT_EQ(places[i], i) << c.what << ", " << Named(parallel);
        EXPECT_EQ(handed[i].name, c.relations[i].name) << c.what << ", " << Named(parallel);
        EXPECT_EQ(handed[i].rows, c.relations[i].rows) << c.what << ", " << Named(parallel);
      }
    }
  }
}

TEST(InputReader, LargeBlocksComeOutAsEachParsedAlone) {
  // Blocks large enough to be read in several pieces, parsed on another
  // thread while the next is read, with rows that go on past a line end (a
  // quoted value, a trailing comma) wherever a piece may end: the relations
  // keep file order and equal what each block gives whole. The last block's
  // lines are long, so that the reading thread parses some of its pieces
  // ahead of the parsing one.
  std::vector<std::string> blocks;
  for (int b = 0; b < 4; ++b) {
    const std::string pad(b == 3 ? 230 : 0, 'p');  // lines of up to 247 bytes
    std::string block = Cat({"R", std::to_string(b), "(k int, v char(9))\n"});
    for (int i = 0; i < 90000 + 1000 * b; ++i) {
      block += Cat({std::to_string(i * (b + 1)), ", 'v ", std::to_string(i), pad, "'\n"});
      if (i % 7 == b) block += "1, 'a\nquoted\nvalue'\n";
      if (i % 11 == b) block += "2,\n \t \n3\n";
    }
    blocks.push_back(block);
  }
  for (const Parallelism& parallel : BothThreadings()) {
    std::istringstream in(Cat({"join(R0, R2)\n\n", blocks[0], "\n", blocks[1], "  \n", blocks[2], "\n", blocks[3]}));
    LineReader reader(in);
    std::string command;
    ASSERT_TRUE(ReadCommand(reader, command));
    const std::vector<Relacio> relations = LoadAll(reader, parallel);
    ASSERT_EQ(reader.failure(), LineReader::Failure::kNone);
    ASSERT_EQ(relations.size(), blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      Relacio alone;
      alone.Pharse(blocks[b]);
      EXPECT_EQ(relations[b].name, alone.name);
      EXPECT_EQ(ColumnsOf(relations[b]), ColumnsOf(alone));
      EXPECT_EQ(relations[b].rows, alone.rows) << "block " << b << ", " << Named(parallel);
    }
  }
}

TEST(InputReader, RoomTheSystemRefusesIsOnlyAHint) {
  // Each block asks for room for the rest of the input; told of far more
  // input than memory can hold, the reading goes on without it.
  std::istringstream in("join(A, B)\n\nA(k int)\n1\n\nB(k int)\n1\n2\n");
  LineReader reader(in);
  // 2^39 is 512 Gi, for an input of under forty characters. It is set before anything is read, so
  // that it is known when the first block asks for room.
  reader.SetSize(std::uint64_t{1} << 39);
  std::string command;
  ASSERT_TRUE(ReadCommand(reader, command));
  const std::vector<Relacio> relations = LoadAll(reader, Parallelism());
  ASSERT_EQ(relations.size(), 2u);
  EXPECT_EQ(relations[1].rows.size(), 2u);
}

TEST(InputReader, NoCommandLine) {
  for (const std::string input : {"", "\n", "   \n\n  ", "\r\n \r\n"}) {
    std::istringstream in(input);
    LineReader reader(in);
    std::string command;
    // Input with nothing but blank lines, also those ending in "\r\n", has no command. That is no
    // read failure: the return value alone tells it, and failure() stays kNone.
    EXPECT_FALSE(ReadCommand(reader, command)) << '"' << input << '"';
    EXPECT_EQ(reader.failure(), LineReader::Failure::kNone);
  }
}
