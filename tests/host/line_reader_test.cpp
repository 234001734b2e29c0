#include "host/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using host::LineReader;

// A reader with a 10-byte limit on a pipe the test writes into.
class LineReaderTest : public ::testing::Test {
 protected:
  ~LineReaderTest() override {
    for (int fd : pipe_)
      if (fd >= 0) close(fd);
  }
  void Write(const std::string& bytes) {
    ASSERT_EQ(write(pipe_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    reader.ReadAvailable();
  }
  void End() {
    close(pipe_[1]);
    pipe_[1] = -1;
    reader.ReadAvailable();
  }
  // Each line as its text, or "<refused N>".
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    LineReader::Line line;
    while (reader.TakeBufferedLine(line))
      lines.push_back(line.refused() ? "<refused " + std::to_string(line.refused_length) + ">"
                                     : line.text);
    return lines;
  }

  static int Opened(int (&fds)[2]) {
    EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    return fds[0];
  }
  int pipe_[2] = {-1, -1};
  LineReader reader{Opened(pipe_), 10};
};

TEST_F(LineReaderTest, LongLinesAreRefusedInTheirPlaceWithoutBeingKept) {
  Write("short\r\n0123456789\n");
  // A long line arriving in pieces: nothing of it is kept, only its length is counted.
  Write("abcdefgh");
  Write("ijklmnop");
  Write("qrst\nnext\n:esc\n");
  EXPECT_TRUE(reader.TakeBufferedLineEqual(":esc"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"short", "0123456789", "<refused 20>", "next"}));

  // At the end of input an unfinished line still counts, refused or not.
  Write("tail");
  Write("\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  End();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"tail", "<refused 32>"}));
}

TEST_F(LineReaderTest, ReadLineStopsForTheInterruptDescriptor) {
  int interrupt[2];
  ASSERT_EQ(pipe2(interrupt, O_CLOEXEC), 0);
  ASSERT_EQ(write(interrupt[1], "x", 1), 1);
  LineReader::Line line;
  EXPECT_EQ(reader.ReadLine(line, 5000, interrupt[0]), LineReader::Status::kInterrupted);
  EXPECT_EQ(reader.ReadLine(line, 50), LineReader::Status::kTimeout);
  Write("yes\n");
  EXPECT_EQ(reader.ReadLine(line, 5000, interrupt[0]), LineReader::Status::kLine);
  EXPECT_EQ(line.text, "yes");
  close(interrupt[0]);
  close(interrupt[1]);
}

}  // namespace
