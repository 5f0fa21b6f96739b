// fileread_test.cpp - opening user-named files for reading: only regular files are handed
// back, a FIFO or device is refused without waiting, and whole reads keep to their bound.
#include "core/fileread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/special_files.h"
#include "tests/temp_folder.h"

#include <cstdlib>
#include <string>

namespace {

// Every path goes through the three entry points in turn: the check, the stream open and the whole
// read. One expected flag serves all three, so they have to agree on what counts as a regular
// file.
TEST(FileRead, OnlyRegularFilesOpen) {
  qvtest::TempFolder folder("fileread");
  ASSERT_TRUE(folder.ok());
  const std::string regular = folder.File("a.png"), empty = folder.File("empty.png");
  qvtest::WriteWholeFile(regular, "abc");
  qvtest::WriteWholeFile(empty, "");
  const std::string fifo = folder.File("fifo.png"), zero = folder.File("zero.png");
  ASSERT_TRUE(qvtest::MakeSpecialFiles(fifo, zero));
  const std::string linkToRegular = folder.File("link.png");
  // A link is judged by what it points to: this one must open, while the link to /dev/zero must be
  // refused.
  ASSERT_EQ(symlink(regular.c_str(), linkToRegular.c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    int regular;
  } cases[] = {
      {"regular file", regular, 1},
      {"empty regular file", empty, 1},
      {"link to a regular file", linkToRegular, 1},
      {"FIFO without a writer", fifo, 0},
      {"link to /dev/zero", zero, 0},
      {"terminal device", "/dev/tty", 0},
      {"folder", folder.path(), 0},
      {"missing file", folder.File("none.png"), 0},
      {"empty path", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int result = -1;
    // An ordinary blocking open of a FIFO for reading waits until a writer appears, so each call
    // runs under a time limit and a hang shows up as a failure.
    EXPECT_TRUE(qvtest::FinishesInTime([&] { return IsRegularFile(c.path.c_str()); }, &result, c.path));
    EXPECT_EQ(result, c.regular);
    FILE* stream = nullptr;
    EXPECT_TRUE(qvtest::FinishesInTime(
        [&] {
          // The callback can return only an int, so the stream itself leaves through the captured
          // variable.
          stream = OpenRegularFileStream(c.path.c_str());
          return stream ? 1 : 0;
        },
        &result, c.path));
    EXPECT_EQ(result, c.regular);
    if (stream) {
      // Blocking again, so that stdio and the codecs read it as any file.
      EXPECT_EQ(fcntl(fileno(stream), F_GETFL) & O_NONBLOCK, 0);
      // Close-on-exec keeps the descriptor from leaking into a program started later.
      EXPECT_NE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC, 0);
      fclose(stream);
    }
    uint8_t* data = nullptr;
    uint64_t size = 99;
    // The 1 MiB bound is far above the 3 bytes of the largest regular file here, so a refusal
    // comes from the kind of file, not its size.
    EXPECT_TRUE(qvtest::FinishesInTime([&] { return ReadRegularFile(c.path.c_str(), 1 << 20, &data, &size); },
                                       &result, c.path));
    EXPECT_EQ(result, c.regular);
    if (!result) {
      EXPECT_EQ(data, nullptr);
    }
    free(data);
  }
  EXPECT_EQ(OpenRegularFileStream(nullptr), nullptr);
  // The FIFO is still there and still a FIFO: refusing it took nothing from it.
  struct stat st;
  // lstat looks at the name itself without opening it or following a link.
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The bound is inclusive: 10 bytes pass a bound of 10, and 11 are refused outright, not cut short.
TEST(FileRead, WholeFileKeepsToItsBound) {
  qvtest::TempFolder folder("fileread_bound");
  ASSERT_TRUE(folder.ok());
  const std::string path = folder.File("f.cfg");
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t bound;
    int ok;
  } cases[] = {
      {"empty", "", 10, 1},
      {"below the bound", "hello", 10, 1},
      {"exactly the bound", std::string(10, 'x'), 10, 1},
      {"one byte past", std::string(11, 'x'), 10, 0},
      {"far past", std::string(100000, 'x'), 1000, 0},
      {"bound 0, empty file", "", 0, 1},
      {"bound 0, one byte", "x", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one path, so each write must replace the old content: the empty file comes
    // right after 100000 bytes.
    qvtest::WriteWholeFile(path, c.bytes);
    uint8_t* data = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(ReadRegularFile(path.c_str(), c.bound, &data, &size), c.ok);
    if (c.ok) {
      // Even an empty file yields a block, because the terminator needs a byte: size 0 still has
      // data[0] to read.
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size_t(size)), c.bytes);
      EXPECT_EQ(data[size], 0);  // terminated, for readers of text in place
    }
    free(data);
  }
}

}  // namespace
