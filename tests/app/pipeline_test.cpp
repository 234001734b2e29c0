#include <gtest/gtest.h>

#include <string>

#include "host/clock.h"
#include "host/date.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::ProgramDriver;
using testing_support::TempFolder;

std::string Today() {
  host::SystemClock clock;
  return host::FormatYmd(clock.Now());
}

struct Program {
  explicit Program(const TempFolder& folder)
      : driver(ZEB_PROGRAM, {"--headless", "--dir", folder.path()}) {}
  // Types a manual punch and confirms it.
  void TypePunch(const std::string& text) {
    ASSERT_TRUE(driver.TypePunch(text)) << driver.output();
  }
  void Quit() {
    driver.SendLine(":quit");
    EXPECT_EQ(driver.WaitForExit(), 0) << driver.output();
  }
  ProgramDriver driver;
};

constexpr char kFileTargetIni[] =
    "[LastUsed]\n"
    "Target=FILE: Write punches to a file\n"
    "[FILE]\n"
    "FilePath=punches.txt\n"
    "Output=%ChipNr%;%CodeNr%;%PunchDate% %PunchTime%%NewLine%\n"
    "[TestPunch]\n"
    "CodeNr=31\n"
    "TimeStamp=2024-05-01 10:00:00\n"
    "[GetModeFromCodeNr]\n"
    "31=CONTROL\n"
    "32=CONTROL\n"
    "33=CONTROL\n"
    "[TranslateCodeNr]\n"
    "33=133\n"
    "[FilterPunch]\n"
    "Target=INCLUDE,31,133\n";

TEST(AppPipeline, PunchesReachAFileTargetThroughItsTemplate) {
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini", kFileTargetIni);
  Program program(folder);
  ProgramDriver& p = program.driver;
  ASSERT_TRUE(p.WaitFor("Target.FILE: Connected to")) << p.output();
  ASSERT_TRUE(p.WaitFor("READY")) << p.output();

  p.SendLine(":test 1");
  ASSERT_TRUE(p.WaitFor("Target: Punch sent! (FILE, ChipNr=1234, CodeNr=31")) << p.output();

  program.TypePunch("#123456,31,10:07:03");
  ASSERT_TRUE(p.WaitFor("Target: Punch sent! (FILE, ChipNr=123456, CodeNr=31")) << p.output();

  program.TypePunch("#123456,32,10:07:04");
  ASSERT_TRUE(p.WaitFor("Target.FilterPunch.NOTE: CodeNr=32: Ignored!")) << p.output();

  program.TypePunch("#654321,33,10:07:05");
  ASSERT_TRUE(p.WaitFor("TranslateCodeNr: 33 => 133")) << p.output();
  ASSERT_TRUE(p.WaitFor("Punch sent! (FILE, ChipNr=654321, CodeNr=133")) << p.output();

  program.TypePunch("#123456,31,DNF");
  ASSERT_TRUE(p.WaitFor("Punch sent! (FILE, ChipNr=123456, CodeNr=31, Time=00:00:02.000)"))
      << p.output();

  program.TypePunch("#8000000,31,10:07:06");
  ASSERT_TRUE(p.WaitFor("TranslateNumber.WARNING: Punch with ChipNr=0: Ignored!")) << p.output();

  // A part with too few fields is reported and the next part still goes in.
  p.SendLine("#12,31#777,31,10:07:07");
  ASSERT_TRUE(p.WaitFor("Invalid Data!")) << p.output();
  ASSERT_TRUE(p.WaitFor("(Use Cancel to abort multi-punch insert)")) << p.output();
  ASSERT_TRUE(p.WaitFor("> "));
  p.SendLine("y");
  ASSERT_TRUE(p.WaitFor("Punch sent! (FILE, ChipNr=777, CodeNr=31")) << p.output();

  // The oldest of the ring first: 123456 at 31, then the filtered 32 stops the resend.
  p.SendLine(":resend 1");
  ASSERT_TRUE(p.WaitFor("Target: Done resending, 1 punches sent")) << p.output();
  program.Quit();

  std::string today = Today();
  EXPECT_EQ(folder.Read("punches.txt"),
            "1234;31;2024-05-01 10:00:00\r\n"
            "123456;31;" + today + " 10:07:03\r\n"
            "654321;133;" + today + " 10:07:05\r\n"
            "123456;31;2000-01-01 00:00:02\r\n"
            "777;31;" + today + " 10:07:07\r\n"
            "123456;31;" + today + " 10:07:03\r\n");
  EXPECT_NE(folder.Read("Zeb_Duvuv.ini")
                .find("8000000=0 # ignore SIAC indicator (it doesn't deliver valid times anyway)"),
            std::string::npos);
}

TEST(AppPipeline, BadTargetsAreReportedAndTheProgramGoesOn) {
  TempFolder folder;
  folder.Write("blocker", "");
  folder.Write("Zeb_Duvuv.ini",
               "[LastUsed]\nTarget=FILE: Write punches to a file\n"
               "[FILE]\nFilePath=" + folder.File("blocker/x.txt") + "\n"
               "[ShellExec]\nCommand=/nonexistent/program --punch %ChipNr%\n"
               "[FilterPunch]\nTarget=ONLY,31\n"
               "[TestPunch]\nCodeNr=31\n[GetModeFromCodeNr]\n31=CONTROL\n");
  Program program(folder);
  ProgramDriver& p = program.driver;
  ASSERT_TRUE(p.WaitFor("Target.ERROR: Unable to initialise port 'FILE: " +
                        folder.File("blocker/x.txt") + "'!"))
      << p.output();
  ASSERT_TRUE(p.WaitFor("READY")) << p.output();

  // The path is mended in the file: the same slot connects again at once.
  folder.Write("Zeb_Duvuv.ini",
               "[FILE]\nFilePath=punches.txt\n"
               "[ShellExec]\nCommand=/nonexistent/program --punch %ChipNr%\n"
               "[FilterPunch]\nTarget=ONLY,31\n"
               "[TestPunch]\nCodeNr=31\n[GetModeFromCodeNr]\n31=CONTROL\n");
  p.SendLine(":connect 1");
  ASSERT_TRUE(p.WaitFor("Target.FILE: Connected to")) << p.output();

  // An unknown filter keyword is an error, and the punch still goes through.
  p.SendLine(":test 1");
  ASSERT_TRUE(p.WaitFor("Target.FilterPunch.ERROR: Invalid Keyword 'ONLY'!")) << p.output();
  ASSERT_TRUE(p.WaitFor("Target: Punch sent! (FILE")) << p.output();

  // A shell command whose program does not exist fails the punch, not the target.
  p.SendLine(":add");
  p.SendLine(":connect 2 ShellExec: Execute shell commands");
  ASSERT_TRUE(p.WaitFor("Target2.ShellExec: Connected to")) << p.output();
  p.SendLine(":test 2");
  ASSERT_TRUE(p.WaitFor("Target2 Status: last punch failed!")) << p.output();
  p.SendLine(":test 2");  // only a connected target takes a test punch
  ASSERT_TRUE(p.WaitFor("Target2.TestPunch:")) << p.output();
  program.Quit();
  EXPECT_NE(folder.Read("punches.txt").find("punched CodeNr 31."), std::string::npos);
}

}  // namespace
