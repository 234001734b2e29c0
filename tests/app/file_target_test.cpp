// The FILE target of the real program on real files: files and folders that go away while
// it runs, other programs appending to the same file, a file that cannot grow, and relative
// paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "host/clock.h"
#include "host/date.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProgramDriver;
using testing_support::TempFolder;

std::string TodaysLog(const TempFolder& folder) {
  host::SystemClock clock;
  return folder.Read(host::FormatYmd(clock.Now()) + " Zeb_Duvuv.log");
}

// Settings with Target connecting to a FILE target at start: one line "1234;31" per test punch.
std::string FileTargetIni(const std::string& file_path) {
  return "[LastUsed]\nTarget=FILE: Write punches to a file\n"
         "[FILE]\nFilePath=" + file_path + "\nOutput=%ChipNr%;%CodeNr%%NewLine%\n"
         "[TestPunch]\nChipNr=1234\nCodeNr=31\nTimeStamp=2024-05-01 10:00:00\n"
         "[GetModeFromCodeNr]\n31=CONTROL\n";
}

// The program on `folder`, started by a shell that first runs `setup` (so that the working
// folder and the limits are the test's choice).
ProgramDriver Start(const TempFolder& folder, const std::string& setup) {
  return ProgramDriver("/bin/sh", {"-c", setup + " && exec \"$0\" \"$@\"", ZEB_PROGRAM,
                                   "--headless", "--dir", folder.path()});
}

// What a test punch to Target did: whether it was sent, and what the program printed.
struct Outcome {
  bool sent = false;
  std::string printed;
};

Outcome TestPunch(ProgramDriver& p) {
  const std::size_t from = p.output().size();
  p.SendLine(":test 1");
  // "Punch sent!" follows a good write; a failed one ends with the error line and the file.
  for (int i = 0; i < 400; ++i) {
    std::string printed = p.output().substr(from);
    if (printed.find("Target: Punch sent!") != std::string::npos) return {true, printed};
    auto file = printed.find("+, file '");
    if (file != std::string::npos && printed.find('\n', file) != std::string::npos)
      return {false, printed};
    p.WaitFor("\n", 50);
  }
  ADD_FAILURE() << "no outcome of the test punch\n" << p.output();
  return {};
}

TEST(AppFileTarget, PunchesFollowThePathWhenFileOrFolderGoesAndFailVisiblyWhileItCannot) {
  TempFolder folder;
  TempFolder elsewhere;  // the working folder
  fs::create_directory(folder.File("sub"));
  folder.Write("Zeb_Duvuv.ini", FileTargetIni("sub/p.txt"));
  ProgramDriver p = Start(folder, "cd '" + elsewhere.path() + "'");
  // A relative path lies in the program folder; the connect line names it in full.
  ASSERT_TRUE(p.WaitFor("Target.FILE: Connected to 'FILE: " + folder.File("sub/p.txt") + "'"))
      << p.output();
  ASSERT_TRUE(p.WaitFor("READY")) << p.output();
  const std::string created =
      "Target.FilePunch.WARNING: File '" + folder.File("sub/p.txt") +
      "' was deleted or moved away: created it again";

  ASSERT_TRUE(TestPunch(p).sent);
  fs::remove(folder.File("sub/p.txt"));
  Outcome outcome = TestPunch(p);
  EXPECT_TRUE(outcome.sent);
  EXPECT_NE(outcome.printed.find(created), std::string::npos) << outcome.printed;
  EXPECT_EQ(folder.Read("sub/p.txt"), "1234;31\r\n");

  fs::rename(folder.File("sub/p.txt"), folder.File("sub/renamed.txt"));
  outcome = TestPunch(p);
  EXPECT_TRUE(outcome.sent);
  EXPECT_NE(outcome.printed.find(created), std::string::npos) << outcome.printed;
  EXPECT_EQ(folder.Read("sub/p.txt"), "1234;31\r\n");
  EXPECT_EQ(folder.Read("sub/renamed.txt"), "1234;31\r\n");  // the old file gets no more

  fs::remove_all(folder.File("sub"));
  fs::create_directory(folder.File("sub"));
  outcome = TestPunch(p);
  EXPECT_TRUE(outcome.sent);
  EXPECT_NE(outcome.printed.find(created), std::string::npos) << outcome.printed;
  EXPECT_EQ(folder.Read("sub/p.txt"), "1234;31\r\n");

  // While the folder is gone the punch fails, with the error and the file named.
  fs::remove_all(folder.File("sub"));
  outcome = TestPunch(p);
  EXPECT_FALSE(outcome.sent);
  EXPECT_NE(outcome.printed.find("Target.FileOpen.ERROR(DLL): 0x2=No such file or directory"),
            std::string::npos)
      << outcome.printed;
  EXPECT_NE(outcome.printed.find(", file '" + folder.File("sub/p.txt") + "'"), std::string::npos);
  fs::create_directory(folder.File("sub"));
  outcome = TestPunch(p);
  EXPECT_TRUE(outcome.sent);
  EXPECT_NE(outcome.printed.find("Target Status: active, ready"), std::string::npos);
  EXPECT_EQ(folder.Read("sub/p.txt"), "1234;31\r\n");

  p.SendLine(":quit");
  EXPECT_EQ(p.WaitForExit(), 0) << p.output();
  EXPECT_FALSE(fs::exists(elsewhere.File("sub")));
  EXPECT_NE(TodaysLog(folder).find("Target.FileOpen.ERROR(DLL): 0x2=No such file or directory, "
                                   "file '" + folder.File("sub/p.txt") + "'\r\n"),
            std::string::npos);
}

TEST(AppFileTarget, AFileThatCannotBeOpenedIsNamedInFullInTheErrorLines) {
  TempFolder folder;
  TempFolder elsewhere;
  fs::create_directory(elsewhere.File("missing"));  // only the working folder has it
  folder.Write("Zeb_Duvuv.ini", FileTargetIni("missing/p.txt"));
  ProgramDriver p = Start(folder, "cd '" + elsewhere.path() + "'");
  const std::string path = folder.File("missing/p.txt");
  ASSERT_TRUE(p.WaitFor("Target.FileOpen.ERROR(DLL): 0x2=No such file or directory")) << p.output();
  ASSERT_TRUE(p.WaitFor(", file '" + path + "'")) << p.output();
  ASSERT_TRUE(p.WaitFor("Target.ERROR: Unable to initialise port 'FILE: " + path + "'!"))
      << p.output();
  ASSERT_TRUE(p.WaitFor("READY")) << p.output();
  p.SendLine(":quit");
  EXPECT_EQ(p.WaitForExit(), 0) << p.output();
  EXPECT_FALSE(fs::exists(elsewhere.File("missing/p.txt")));
}

// A writer's line: its letter and a 7-digit number.
std::string Numbered(char letter, long n) {
  std::string digits = std::to_string(n);
  return letter + std::string(digits.size() < 7 ? 7 - digits.size() : 0, '0') + digits;
}

// A child process that appends numbered lines ("W0000000" CR LF) to a file, one write each,
// until it is stopped (or has written `most`).
class LineWriter {
 public:
  LineWriter(const std::string& path, char letter, long most) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[1]);
      int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
      for (long n = 0; fd >= 0 && n < most; ++n) {
        std::string line = Numbered(letter, n) + "\r\n";
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(2);
        pollfd stop{fds[0], POLLIN, 0};
        if (n % 16 == 0 && poll(&stop, 1, 0) != 0) break;
      }
      _exit(fd >= 0 ? 0 : 3);
    }
    close(fds[0]);
    stop_fd_ = fds[1];
  }
  // Tells the writer to stop (each writer inherits the others' pipes: tell all, then wait).
  void RequestStop() { close(stop_fd_); }
  // Waits for the writer to end; its exit code.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stop_fd_ = -1;
};

// What a file shared by the program and the writers holds.
struct SharedFileCount {
  long program_lines = 0;
  long writer_lines = 0;
  long writer_numbers = 0;  // the lines the writers numbered
  long torn = 0;
  long gaps = 0;            // a writer's number not following its previous one
  long program_runs = 0;    // runs of program lines with writer lines between them
};

SharedFileCount CountSharedFile(const std::string& text, const std::string& program_line) {
  SharedFileCount count;
  long next[2] = {0, 0};  // per writer: 'W', 'V'
  bool in_program_run = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 2;
    if (line == program_line) {
      ++count.program_lines;
      if (!in_program_run) ++count.program_runs;
      in_program_run = true;
    } else if (line.size() == 8 && (line[0] == 'W' || line[0] == 'V') &&
               line.find_first_not_of("0123456789", 1) == std::string::npos) {
      long& expected = next[line[0] == 'V'];
      long number = std::stol(line.substr(1));
      ++count.writer_lines;
      if (number != expected) ++count.gaps;
      expected = number + 1;
      in_program_run = false;
    } else {
      ++count.torn;
    }
  }
  count.writer_numbers = next[0] + next[1];
  return count;
}

TEST(AppFileTarget, OtherWritersOfTheSameFileNeitherTearNorLoseLines) {
  constexpr int kPunches = 4000;
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini", FileTargetIni("shared.txt"));
  ProgramDriver p(ZEB_PROGRAM, {"--headless", "--dir", folder.path()});
  ASSERT_TRUE(p.WaitFor("Target.FILE: Connected to")) << p.output();
  ASSERT_TRUE(p.WaitFor("READY")) << p.output();

  // Two writers, so that one runs beside the program even when the other shares its core
  // (at most 20 MB each).
  LineWriter writer(folder.File("shared.txt"), 'W', 2'000'000);
  LineWriter second_writer(folder.File("shared.txt"), 'V', 2'000'000);
  while (fs::file_size(folder.File("shared.txt")) == 0) usleep(1000);
  std::string commands;
  for (int i = 0; i < kPunches; ++i) commands += ":test 1\n";
  p.SendLine(commands.substr(0, commands.size() - 1));
  for (int i = 0; i < kPunches; ++i)
    ASSERT_TRUE(p.WaitFor("Target: Punch sent!", 60000)) << i << " punches sent";
  writer.RequestStop();
  second_writer.RequestStop();
  ASSERT_EQ(writer.Wait(), 0);
  ASSERT_EQ(second_writer.Wait(), 0);
  p.SendLine(":quit");
  EXPECT_EQ(p.WaitForExit(), 0);

  SharedFileCount count = CountSharedFile(folder.Read("shared.txt"), "1234;31");
  std::printf("program lines %ld of %d, writer lines %ld of %ld, torn %ld, gaps %ld, "
              "runs of program lines %ld\n",
              count.program_lines, kPunches, count.writer_lines, count.writer_numbers,
              count.torn, count.gaps, count.program_runs);
  EXPECT_EQ(count.program_lines, kPunches);
  EXPECT_EQ(count.writer_lines, count.writer_numbers);
  EXPECT_EQ(count.torn, 0);
  EXPECT_EQ(count.gaps, 0);
  EXPECT_GT(count.program_runs, 1) << "the writers did not run while the program wrote";
}

TEST(AppFileTarget, AFileThatCannotGrowKeepsNoPartialLine) {
  // A file size limit (1 MiB) makes a write short the way a full disk does; the log and the
  // settings file stay far below it.
  constexpr std::size_t kLimit = 1 << 20;
  TempFolder folder;
  const std::string earlier = std::string(kLimit - 20 - 2, 'x') + "\r\n";  // 20 bytes left
  folder.Write("p.txt", earlier);
  folder.Write("Zeb_Duvuv.ini", FileTargetIni("p.txt"));
  ProgramDriver p = Start(folder, "trap '' XFSZ && ulimit -f " + std::to_string(kLimit / 512));
  ASSERT_TRUE(p.WaitFor("READY")) << p.output();

  ASSERT_TRUE(TestPunch(p).sent);  // 9 bytes
  ASSERT_TRUE(TestPunch(p).sent);  // 2 bytes left
  const std::string whole_lines = earlier + "1234;31\r\n1234;31\r\n";
  for (int i = 0; i < 2; ++i) {  // a short write, then one that writes nothing
    Outcome outcome = TestPunch(p);
    EXPECT_FALSE(outcome.sent);
    EXPECT_NE(outcome.printed.find("Target.FilePunch.ERROR(DLL): 0x1B=File too large"),
              std::string::npos)
        << outcome.printed;
    EXPECT_EQ(folder.Read("p.txt"), whole_lines);
  }

  p.SendLine(":quit");
  EXPECT_EQ(p.WaitForExit(), 0) << p.output();
}

TEST(AppFileTarget, AGoneOutputReaderOrAFullLogDoesNotEndTheRelay) {
  // Each case runs the program under a shell that prints "exit=<code>" when it ends: once
  // with standard output into a pipe whose reader has gone, once with a file size limit
  // (8 KiB) that the log passes long before the punch file does.
  struct Case {
    const char* what;
    const char* shell;
  };
  const Case cases[] = {
      {"stdout reader gone", "exec 3>&1; { \"$0\" \"$@\"; echo \"exit=$?\" >&3; } | true"},
      {"log at the file size limit", "ulimit -f 16; \"$0\" \"$@\"; echo \"exit=$?\""},
  };
  constexpr int kPunches = 150;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    folder.Write("Zeb_Duvuv.ini", FileTargetIni("p.txt"));
    ProgramDriver p("/bin/sh", {"-c", c.shell, ZEB_PROGRAM, "--headless", "--dir", folder.path()});
    for (int i = 0; i < kPunches; ++i) p.SendLine(":test 1");
    p.SendLine(":quit");
    ASSERT_TRUE(p.WaitFor("exit=", 30000)) << p.output().substr(0, 2000);
    p.WaitForExit();
    EXPECT_NE(p.output().find("exit=0\n"), std::string::npos)
        << p.output().substr(p.output().rfind("exit="));
    std::string expected;
    for (int i = 0; i < kPunches; ++i) expected += "1234;31\r\n";
    const std::string written = folder.Read("p.txt");
    EXPECT_TRUE(written == expected) << written.size() / 9 << " of " << kPunches << " lines";
  }
}

TEST(AppFileTarget, APathNamingAPipeWithoutReaderFailsInsteadOfHolding) {
  // Opening a pipe for writing would wait for a reader for ever, and the whole relay with it.
  TempFolder folder;
  ASSERT_EQ(mkfifo(folder.File("p.txt").c_str(), 0644), 0);
  folder.Write("Zeb_Duvuv.ini", FileTargetIni("p.txt"));
  ProgramDriver p(ZEB_PROGRAM, {"--headless", "--dir", folder.path()});
  ASSERT_TRUE(p.WaitFor("Target.ERROR: Unable to initialise port 'FILE: " + folder.File("p.txt")))
      << p.output();
  ASSERT_TRUE(p.WaitFor("READY")) << p.output();

  // With a reader the pipe takes the punches.
  int reader = open(folder.File("p.txt").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  p.SendLine(":connect 1");
  ASSERT_TRUE(TestPunch(p).sent) << p.output();
  char buffer[64] = {};
  EXPECT_EQ(read(reader, buffer, sizeof buffer), 9);
  EXPECT_EQ(std::string(buffer), "1234;31\r\n");
  close(reader);
  p.SendLine(":quit");
  EXPECT_EQ(p.WaitForExit(), 0) << p.output();
}

}  // namespace
