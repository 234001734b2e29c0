/*
 * Starts the real program headless on temporary folders and checks its startup and shutdown. On a
 * first run it fills the settings file with defaults, it adopts a template file when one is
 * present, and it writes a banner and a separator to a dated log on every run. A second instance
 * on the same folder offers to activate the first, signals end a run cleanly, and an unwritable
 * folder or a malformed settings file does not stop the start. Most tests wait for "READY", quit
 * by command or signal, then read the files the run left behind.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "host/date.h"
#include "host/clock.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::ProgramDriver;
using testing_support::TempFolder;

// The date comes from the test's clock when the log is read, so it must be the same day the
// program opened its log.
std::string TodaysLogName() {
  host::SystemClock clock;
  return host::FormatYmd(clock.Now()) + " Zeb_Duvuv.log";
}

ProgramDriver Start(const TempFolder& folder) {
  return ProgramDriver(ZEB_PROGRAM, {"--headless", "--dir", folder.path()});
}

TEST(AppStartup, FillsSettingsLogsBannerAndQuitsOnCommand) {
  TempFolder folder;
  {
    ProgramDriver program = Start(folder);
    ASSERT_TRUE(program.WaitFor("READY")) << program.output();
    program.SendLine(":quit");
    EXPECT_EQ(program.WaitForExit(), 0) << program.output();
  }
  std::string ini = folder.Read("Zeb_Duvuv.ini");
  EXPECT_NE(ini.find("Debug=NO"), std::string::npos) << ini;
  EXPECT_NE(ini.find("PunchBeep=NO # Issue a short beep for each received punch?"),
            std::string::npos);
  EXPECT_NE(ini.find("Targets=1"), std::string::npos);

  std::string log = folder.Read(TodaysLogName());
  // rfind from position 0 only checks for a prefix: the log must begin with the 75-dash separator
  // line.
  ASSERT_EQ(log.rfind(std::string(75, '-') + "\r\n", 0), 0u) << log;
  for (const char* line : {"*** Zeb_Duvuv", "Deactivated debug output", "LocaleInfo=", "User=",
                           "AppEXE=", "IniFile=" , "LogFile=", "READY", "Shutting down...",
                           "QUIT"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST(AppStartup, SecondRunAppendsAfterEmptyLineAndSeparator) {
  TempFolder folder;
  for (int run = 0; run < 2; ++run) {
    ProgramDriver program = Start(folder);
    ASSERT_TRUE(program.WaitFor("READY")) << program.output();
    // SIGTERM ends each run instead of ":quit", yet both runs must still exit with 0.
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.output();
  }
  std::string log = folder.Read(TodaysLogName());
  std::string separator = std::string(75, '-') + "\r\n";
  // The second run's separator follows the first run's QUIT line and one empty line.
  EXPECT_NE(log.find("QUIT\r\n\r\n" + separator), std::string::npos) << log;
}

TEST(AppStartup, TemplateBecomesTheSettingsFile) {
  TempFolder folder;
  folder.Write("Zeb_Duvuv.template.ini", "[Config]\nDebug=YES # from the template\n");
  ProgramDriver program = Start(folder);
  ASSERT_TRUE(program.WaitFor("Activated debug output")) << program.output();
  program.SendLine(":quit");
  EXPECT_EQ(program.WaitForExit(), 0);
  // The template is consumed: it is gone after the run, and its line, comment included, is now in
  // the settings file.
  EXPECT_FALSE(folder.Exists("Zeb_Duvuv.template.ini"));
  EXPECT_NE(folder.Read("Zeb_Duvuv.ini").find("Debug=YES # from the template"), std::string::npos);
}

TEST(AppStartup, SecondInstanceOnSameFolderOffersToActivateTheFirst) {
  TempFolder folder;
  ProgramDriver first = Start(folder);
  ASSERT_TRUE(first.WaitFor("READY")) << first.output();

  ProgramDriver declining = Start(folder);
  ASSERT_TRUE(declining.WaitFor("Another instance is already running!")) << declining.output();
  // Answering "n" declines, so this instance carries on to READY beside the first.
  declining.SendLine("n");
  ASSERT_TRUE(declining.WaitFor("READY")) << declining.output();
  declining.SendLine(":quit");
  EXPECT_EQ(declining.WaitForExit(), 0);

  ProgramDriver activating = Start(folder);
  ASSERT_TRUE(activating.WaitFor("Would you like to activate that one instead?"));
  // Answering "y" makes this instance exit without reaching READY, while the first logs that it
  // was activated.
  activating.SendLine("y");
  EXPECT_EQ(activating.WaitForExit(), 0);
  EXPECT_EQ(activating.output().find("READY"), std::string::npos);
  EXPECT_TRUE(first.WaitFor("Activated by another instance")) << first.output();

  // An instance on another folder is independent.
  TempFolder other;
  ProgramDriver independent = Start(other);
  ASSERT_TRUE(independent.WaitFor("READY")) << independent.output();
  EXPECT_EQ(independent.output().find("Another instance"), std::string::npos);
  independent.SendLine(":quit");
  EXPECT_EQ(independent.WaitForExit(), 0);

  first.SendLine(":quit");
  EXPECT_EQ(first.WaitForExit(), 0);
}

}  // namespace

namespace {

// SIGINT counts as a close request: the run exits with 0 and the log still gets QUIT.
TEST(AppStartup, CtrlCIsACloseRequest) {
  TempFolder folder;
  ProgramDriver program = Start(folder);
  ASSERT_TRUE(program.WaitFor("READY")) << program.output();
  program.Signal(SIGINT);
  EXPECT_EQ(program.WaitForExit(), 0) << program.output();
  EXPECT_NE(folder.Read(TodaysLogName()).find("QUIT"), std::string::npos);
}

TEST(AppStartup, UnwritableFolderIsLoggedAndTheProgramGoesOn) {
  TempFolder temporary;
  // TMPDIR points at a writable folder only while the program starts, which is where the test
  // later finds its undated log, because /proc refuses writes.
  setenv("TMPDIR", temporary.path().c_str(), 1);
  ProgramDriver program(ZEB_PROGRAM, {"--headless", "--dir", "/proc"});
  unsetenv("TMPDIR");
  ASSERT_TRUE(program.WaitFor("WARNING: Writable access to program folder was denied!"))
      << program.output();
  ASSERT_TRUE(program.WaitFor("READY")) << program.output();
  program.SendLine(":quit");
  EXPECT_EQ(program.WaitForExit(), 0) << program.output();
  std::string log = temporary.Read("Zeb_Duvuv.log");
  EXPECT_NE(log.find("WriteSetting("), std::string::npos) << log;
  EXPECT_NE(log.find("QUIT"), std::string::npos);
}

TEST(AppStartup, MalformedSettingsFileDoesNotStopTheStart) {
  TempFolder folder;
  // Control bytes, an unclosed section, a key without a value, duplicate Targets keys, NUL and
  // high bytes, and a 100000-character line come before a last Debug=YES.
  std::string junk = "\x01\x02[Config\nDebug\n=\n[Config]\nTargets=12\nTargets=2\n";
  junk += std::string("\0\xff\xfe", 3) + std::string(100000, 'x') + "\n[Config]\nDebug=YES\n";
  folder.Write("Zeb_Duvuv.ini", junk);
  ProgramDriver program = Start(folder);
  ASSERT_TRUE(program.WaitFor("Deactivated debug output")) << program.output();
  ASSERT_TRUE(program.WaitFor("READY")) << program.output();
  program.SendLine(":quit");
  EXPECT_EQ(program.WaitForExit(), 0) << program.output();
  // Twelve targets are shown as nine and stored so at exit.
  EXPECT_NE(folder.Read("Zeb_Duvuv.ini").find("Targets=9"), std::string::npos);
}

}  // namespace
