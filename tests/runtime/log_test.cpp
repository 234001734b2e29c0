#include "runtime/log.h"

#include <gtest/gtest.h>

#include <string>

#include "host/date.h"
#include "support/test_world.h"

namespace {

using runtime::colour::kError;
using runtime::colour::kNormal;
using runtime::colour::kSuccess;
using runtime::colour::kWarning;
using testing_support::TestWorld;

std::string Separator() { return std::string(75, '-') + "\r\n"; }

class LogTest : public ::testing::Test {
 protected:
  LogTest() { world.clock.Set(host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(10, 7, 3.25)); }
  TestWorld world;
};

TEST_F(LogTest, WritesStampedLinesToTheDailyFileAndTheList) {
  world.log.LogMessage("Source.Manual.Punch: ChipNr=123456", true, kSuccess);
  EXPECT_EQ(world.log.path(), world.folder.File("2024-05-01 Zeb_Duvuv.log"));
  EXPECT_EQ(world.LogText(),
            Separator() + "2024-05-01 10:07:03.250 | Source.Manual.Punch: ChipNr=123456\r\n");
  ASSERT_EQ(world.log.messages().size(), 1u);
  EXPECT_EQ(world.log.messages().newest().text, "10:07:03 | Source.Manual.Punch: ChipNr=123456");
  EXPECT_EQ(world.log.messages().newest().colour, kSuccess);
}

TEST_F(LogTest, CleansAndSplitsTheText) {
  struct Case {
    std::string text;
    std::string file_lines;
  };
  const Case cases[] = {
      {"A\n\nB", "2024-05-01 10:07:03.250 | A\r\n2024-05-01 10:07:03.250 | B\r\n"},
      {"  x  \r\n", "2024-05-01 10:07:03.250 | x\r\n"},
      {std::string("\t\0y\n", 4), "2024-05-01 10:07:03.250 | y\r\n"},
  };
  for (const auto& c : cases) {
    TestWorld fresh;
    fresh.clock.Set(host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(10, 7, 3.25));
    fresh.log.LogMessage(c.text, true, kNormal);
    EXPECT_EQ(fresh.LogText(), Separator() + c.file_lines) << c.text;
  }
}

TEST_F(LogTest, ContinuationExtendsTheLastEntryAndFileLine) {
  world.log.LogMessage("Source.BuildCommDCB: baud=38400", true, kNormal);
  world.clock.Advance(1);
  world.log.LogMessage("+, SetCommTimeouts: 75", true, kWarning);
  EXPECT_EQ(world.LogText(), Separator() +
                                 "2024-05-01 10:07:03.250 | Source.BuildCommDCB: baud=38400, "
                                 "SetCommTimeouts: 75\r\n");
  ASSERT_EQ(world.log.messages().size(), 1u);
  EXPECT_EQ(world.log.messages().newest().text,
            "10:07:03 | Source.BuildCommDCB: baud=38400, SetCommTimeouts: 75");
  EXPECT_EQ(world.log.messages().newest().colour, kWarning);
  EXPECT_EQ(world.window.shown().back(), "+, SetCommTimeouts: 75");
}

TEST_F(LogTest, HiddenMessagesReachOnlyTheFileButWarningsAndErrorsAreAlwaysShown) {
  world.log.LogMessage("verbose", false, kNormal);
  world.log.LogMessage("Source.WARNING: late", false, kWarning);
  world.log.LogMessage("Source.ERROR: broken", false, kError);
  EXPECT_NE(world.LogText().find("| verbose"), std::string::npos);
  ASSERT_EQ(world.log.messages().size(), 2u);
  EXPECT_EQ(world.log.messages().entries()[0].text, "10:07:03 | Source.WARNING: late");
}

TEST_F(LogTest, ShownLinesAreCutInTheFileAndTheListAlikeVerboseLinesAreKeptWhole) {
  const std::string cut = "2024-05-01 10:07:03.250 | " + std::string(439, 'x') + "...\r\n";
  world.log.LogMessage(std::string(1000, 'x'), true, kNormal);
  const std::string& entry = world.log.messages().newest().text;
  EXPECT_EQ(entry.size(), 453u);
  EXPECT_EQ(entry.substr(450), "...");
  EXPECT_EQ(world.LogText(), Separator() + cut);

  // A continuation takes only what the entry took of it, in the file and on the screen.
  world.log.LogMessage("Source.Dump:", true, kNormal);
  world.log.LogMessage("+ " + std::string(1000, 'y'), true, kNormal);
  // "10:07:03 | Source.Dump:" holds 23 characters, the blank is the 24th.
  const std::string shown_tail = " " + std::string(450 - 24, 'y') + "...";
  EXPECT_EQ(world.window.shown().back(), "+" + shown_tail);
  EXPECT_NE(world.LogText().find("| Source.Dump:" + shown_tail + "\r\n"), std::string::npos);
  world.log.LogMessage("+ more", true, kNormal);  // the entry is full: nothing more is added
  EXPECT_EQ(world.window.shown().back(), "+");
  EXPECT_EQ(world.log.messages().newest().text.size(), 453u);

  // A verbose line the list never shows stays whole in the file.
  const std::string verbose(1000, 'z');
  world.log.LogMessage(verbose, false, kNormal);
  EXPECT_NE(world.LogText().find("| " + verbose + "\r\n"), std::string::npos);
  EXPECT_EQ(world.LogText().find("| Source.Dump:" + shown_tail + "\r\n"),
            world.LogText().rfind("| Source.Dump:"));
}

TEST_F(LogTest, ErrorToneAtMostEveryFiveSecondsAndEveryErrorFlashes) {
  world.log.LogMessage("E1", true, kError);
  world.clock.Advance(3);
  world.log.LogMessage("E2", true, kError);
  world.clock.Advance(3);
  world.log.LogMessage("E3", true, kError);
  ASSERT_EQ(world.window.tones().size(), 2u);
  EXPECT_EQ(world.window.tones()[0].frequency_hz, 2500);
  EXPECT_EQ(world.window.tones()[0].duration_ms, 1000);
  EXPECT_EQ(world.window.flashes(), 3);
}

TEST_F(LogTest, LaterRunOnTheSameDayAppendsAfterAnEmptyLine) {
  world.log.LogMessage("first run");
  world.log.Close();
  {
    runtime::Log second(world.clock, world.window, world.paths);
    second.LogMessage("second run");
  }
  EXPECT_EQ(world.LogText(), Separator() + "2024-05-01 10:07:03.250 | first run\r\n\r\n" +
                                 Separator() + "2024-05-01 10:07:03.250 | second run\r\n");
}

TEST_F(LogTest, UnwritableFolderFallsBackToTheTemporaryFolder) {
  // A folder below a regular file cannot be created, not even by root.
  world.folder.Write("blocker", "");
  world.paths.program_folder = world.folder.File("blocker/");
  world.paths.exe_name = "ZebLogFallbackTest";
  world.log.LogMessage("still logged");
  EXPECT_EQ(world.log.path(), host::TemporaryFolder() + "/ZebLogFallbackTest.log");
  std::string text = TestWorld::ReadFile(world.log.path());
  std::remove(world.log.path().c_str());
  EXPECT_NE(text.find("WARNING: Writable access to program folder was denied!"),
            std::string::npos);
  EXPECT_NE(text.find("LogFile=" + world.log.path()), std::string::npos);
  EXPECT_NE(text.find("| still logged"), std::string::npos);
}

TEST_F(LogTest, NothingWritableStillReachesTheList) {
  world.folder.Write("blocker", "");
  world.paths.program_folder = world.folder.File("blocker/");
  setenv("TMPDIR", world.folder.File("blocker").c_str(), 1);
  world.log.LogMessage("kept in the list");
  unsetenv("TMPDIR");
  ASSERT_GE(world.log.messages().size(), 2u);
  EXPECT_EQ(world.log.messages().entries()[0].text, "10:07:03 | kept in the list");
  EXPECT_NE(world.log.messages().entries()[1].text.find("Writable access to program folder was denied"),
            std::string::npos);
}

}  // namespace
