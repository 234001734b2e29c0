// The console front end as an operator meets it: what an action that does nothing says, and
// what one input line may do.
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/date.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::ProgramDriver;
using testing_support::TempFolder;

constexpr char kIni[] =
    "[LastUsed]\n"
    "Target=FILE: Write punches to a file\n"
    "Target3=FILE: Write punches to a file\n"
    "[FILE]\n"
    "FilePath=punches.txt\n"
    "[GetModeFromCodeNr]\n"
    "31=CONTROL\n";

std::string TodaysLog(const TempFolder& folder) {
  host::SystemClock clock;
  return folder.Read(host::FormatYmd(clock.Now()) + " Zeb_Duvuv.log");
}

std::size_t LongestLine(const std::string& text) {
  std::istringstream lines(text);
  std::size_t longest = 0;
  for (std::string line; std::getline(lines, line);) longest = std::max(longest, line.size());
  return longest;
}

struct ConsoleTest : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(program.WaitFor("READY")) << program.output(); }
  void Quit() {
    program.SendLine(":quit");
    EXPECT_EQ(program.WaitForExit(), 0) << program.output();
  }
  TempFolder folder;
  // The settings file is written before the program starts (members start in this order).
  bool settings_written = (folder.Write("Zeb_Duvuv.ini", kIni), true);
  ProgramDriver program{ZEB_PROGRAM, {"--headless", "--dir", folder.path()}};
};

TEST_F(ConsoleTest, ActionsThatDoNothingSayWhy) {
  struct Case {
    const char* line;
    const char* answer;
  };
  const Case cases[] = {
      {":test 0", "Console: test: slot 0 is the source; a test punch goes to a target (1 to 9)"},
      {":resend 0", "Console: resend: slot 0 is the source; punches are resent to a target"},
      {":connect 1", "Console: connect: Target is already connected to 'FILE: "},
      {":connect 0 FILE: Write punches to a file",
       "Source.ERROR: FILE is a target kind, it cannot be the source!"},
      {":add", nullptr},  // shows Target2, with nothing remembered for it
      {":connect 2", "Console: connect: Target2 has no port chosen and none remembered"},
      {":test 2", "Console: test: Target2 is not connected"},
      {":disconnect 2", "Console: disconnect: Target2 is not connected"},
      {":add", nullptr},  // shows Target3, which remembers its port from an earlier run
      {":connect 3", "Target3.FILE: Connected to 'FILE: "},
      {":frobnicate", "unknown command \":frobnicate\" (\":help\" lists the commands)"},
      {":help", ":resend N [shift] [alt]"},
  };
  for (const Case& c : cases) {
    program.SendLine(c.line);
    if (c.answer != nullptr) {
      ASSERT_TRUE(program.WaitFor(c.answer)) << c.line << "\n" << program.output();
    }
  }
  EXPECT_EQ(program.output().find("Unable to initialise port ''"), std::string::npos);
  // Warnings and errors stand out: "! hh:nn:ss | ...".
  std::size_t warning = program.output().find(" | Console: test: slot 0");
  ASSERT_NE(warning, std::string::npos);
  EXPECT_EQ(program.output().substr(warning - 10, 2), "! ") << program.output();
  EXPECT_EQ(program.output().find("Invalid Protocol!"), std::string::npos);

  // Listing the last punches announces itself as resending does.
  program.SendLine(":resend 1 alt");
  ASSERT_TRUE(program.WaitFor("Target: Resending last 20 punches... (Press [ESC] to abort)"))
      << program.output();
  ASSERT_TRUE(program.WaitFor("closes after 300 s)> ")) << program.output();
  program.SendLine("ok");

  // A typed punch with no source connected is not counted as received since a connect.
  program.SendLine("#600001,31,10:07:03");
  ASSERT_TRUE(program.WaitFor("Confirm inserting a punch")) << program.output();
  ASSERT_TRUE(program.WaitFor("> ")) << program.output();
  program.SendLine("y");
  ASSERT_TRUE(program.WaitFor("Target: Punch sent! (FILE, ChipNr=600001")) << program.output();
  Quit();
  EXPECT_EQ(program.output().find("since connect"), std::string::npos) << program.output();
}

TEST_F(ConsoleTest, PanelPrintsNewStationsOnceAndTheWholePanelOnAsking) {
  program.SendLine("#600001,31,10:07:03");
  ASSERT_TRUE(program.WaitFor("Confirm inserting a punch")) << program.output();
  ASSERT_TRUE(program.WaitFor("> ")) << program.output();
  program.SendLine("y");
  // At the next wall-clock tick: the new station's line, once.
  ASSERT_TRUE(program.WaitFor("~ Panel:     31  Control  | ")) << program.output();
  program.SendLine("#600002,31,10:07:04");
  ASSERT_TRUE(program.WaitFor("Confirm inserting a punch")) << program.output();
  program.SendLine("y");
  ASSERT_TRUE(program.WaitFor("Target: Punch sent! (FILE, ChipNr=600002")) << program.output();
  program.SendLine(":panel");
  ASSERT_TRUE(program.WaitFor("~ Panel of stations and radios (2 lines):")) << program.output();
  ASSERT_TRUE(program.WaitFor("[green 0xCCFFCC]\n~     31  Control  | ")) << program.output();
  Quit();
  const std::string output = program.output();
  EXPECT_EQ(output.find("~ Panel:     31"), output.rfind("~ Panel:     31")) << output;
  EXPECT_NE(TodaysLog(folder).find("ControlList.Dump:   31 Control"), std::string::npos);
}

TEST_F(ConsoleTest, AnOverlongLineIsRefusedAndEveryLineKeepsToTheListsCut) {
  program.SendLine(std::string(1 << 20, '0'));  // a megabyte of "hexadecimal bytes"
  ASSERT_TRUE(program.WaitFor("Console: an input line of 1048576 bytes is refused: lines are "
                              "limited to 65536 bytes, nothing was done"))
      << program.output().substr(0, 2000);
  // Below the limit, an echoed line is cut where the message list cuts it.
  program.SendLine(":" + std::string(20000, 'x'));
  ASSERT_TRUE(program.WaitFor("Console: unknown command")) << program.output().substr(0, 2000);
  program.SendLine(std::string(20000, 'G'));
  ASSERT_TRUE(program.WaitFor("Source.Manual.ERROR: Not hexadecimal bytes"));
  // The program goes on taking lines.
  program.SendLine(":test 1");
  ASSERT_TRUE(program.WaitFor("Target: Punch sent!")) << program.output().substr(0, 2000);
  Quit();

  // "! hh:nn:ss | " and 450 characters of an entry with "..."; in the log the full stamp.
  EXPECT_LE(LongestLine(program.output()), 2 + 450 + 3u);
  std::string log = TodaysLog(folder);
  EXPECT_LE(LongestLine(log), 15 + 450 + 3 + 1u);  // + the CR of the line end
  EXPECT_LT(log.size(), 20000u);
}

TEST(ConsoleTypedBytes, NeverPushOutTheStationsOwnBytes) {
  // 100 punches from a station at 50 a second while the operator types 4000 junk bytes a
  // line, far more than the source's receive buffer holds.
  ProgramDriver station(ZEB_STATION_SIM, {"--code", "31", "--rate", "50", "--count", "100",
                                          "--chip-start", "600000", "--stay"});
  const std::string path = testing_support::StationPtyPath(station);
  ASSERT_FALSE(path.empty()) << station.output();
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini", "[LastUsed]\nSource=" + path +
                                    "\nTarget=FILE: Write punches to a file\n"
                                    "[FILE]\nFilePath=punches.txt\nOutput=%ChipNr%%NewLine%\n"
                                    "[TinyMesh]\nQueryOnConnect=NO\n");
  ProgramDriver program(ZEB_PROGRAM, {"--headless", "--dir", folder.path()});
  ASSERT_TRUE(program.WaitFor("READY")) << program.output();
  std::string junk;
  for (int i = 0; i < 4000; ++i) junk += "00 ";
  for (int line = 0; line < 30; ++line) {
    program.SendLine(junk);
    // Everything the line made the program print is read before the next one.
    const std::string mark = ":mark" + std::to_string(line);
    program.SendLine(mark);
    ASSERT_TRUE(program.WaitFor("\"" + mark + "\"")) << program.output().substr(0, 3000);
    usleep(50 * 1000);
  }
  // The last punch may have come while the lines were typed.
  for (int wait = 0; wait < 200 && program.output().find("ChipNr=600099") == std::string::npos;
       ++wait)
    usleep(100 * 1000);
  ASSERT_NE(program.output().find("ChipNr=600099"), std::string::npos)
      << program.output().substr(0, 3000);
  program.CloseInput();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(), 0);

  std::istringstream written(folder.Read("punches.txt"));
  std::set<std::string> chips;
  for (std::string chip; std::getline(written, chip);) chips.insert(chip.substr(0, 6));
  EXPECT_EQ(chips.size(), 100u);
  EXPECT_EQ(program.output().find("SourceBuffer overflow!"), std::string::npos)
      << program.output();
  EXPECT_NE(program.output().find("has room for"), std::string::npos);
}

}  // namespace
