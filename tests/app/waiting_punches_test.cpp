// Punches waiting for a target in the real program: kept in the queue file across a kill -9,
// delivered to the remembered target at the next start, and delivered to a FILE target that
// could not write once it can again.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "core/punch_record.h"
#include "core/waiting_punches_file.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CountOf;
using testing_support::ProgramDriver;
using testing_support::TempFolder;

// Settings with Target connecting to a FILE target at start: one line "<chip>;<code>" a punch.
std::string FileTargetIni(const std::string& file_path) {
  return "[LastUsed]\nTarget=FILE: Write punches to a file\n"
         "[FILE]\nFilePath=" +
         file_path + "\nOutput=%ChipNr%;%CodeNr%%NewLine%\n[GetModeFromCodeNr]\n31=CONTROL\n";
}

std::unique_ptr<ProgramDriver> Start(const TempFolder& folder) {
  return std::make_unique<ProgramDriver>(
      ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
}

std::string QueueLine(std::int32_t chip) {
  core::PunchRecord record;
  record.ChipNr = chip;
  record.CodeNr = 31;
  record.StationMode = 2;
  record.PunchTime = 45413 + 36000.0 / 86400;
  return core::WaitingPunchesFile::Checked(core::WaitingPunchesFile::AppendLine(1, record));
}

TEST(AppWaitingPunches, QueueFileOutlivesAKillAndTheRememberedTargetGetsItsPunchesOnce) {
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini", FileTargetIni("sub/p.txt"));
  // Left by a run that was killed while writing its last line.
  const std::string torn = QueueLine(4);
  folder.Write("Zeb_Duvuv.queue",
               QueueLine(1) + QueueLine(2) + QueueLine(3) + torn.substr(0, torn.size() / 2));
  {
    // The target's folder is missing: it cannot connect, the punches keep waiting.
    auto p = Start(folder);
    ASSERT_TRUE(p->WaitFor("line 4 is incomplete")) << p->output();
    ASSERT_TRUE(p->WaitFor("Target: 3 punches waiting from the last run")) << p->output();
    ASSERT_TRUE(p->WaitFor("Target.ERROR: Unable to initialise port")) << p->output();
    ASSERT_TRUE(p->WaitFor("READY")) << p->output();
    ASSERT_TRUE(p->TypePunch("#500,31,10:07:03")) << p->output();  // not kept: the target is not connected
    ASSERT_TRUE(p->WaitFor("ChipNr=500, CodeNr=31, Time=10:07:03")) << p->output();
    p->Signal(SIGKILL);
    EXPECT_EQ(p->WaitForExit(), 128 + SIGKILL);
  }

  fs::create_directory(folder.File("sub"));
  auto p = Start(folder);
  ASSERT_TRUE(p->WaitFor("Target: 3 punches waiting from the last run")) << p->output();
  ASSERT_TRUE(p->WaitFor("Target: 3 waiting punches delivered")) << p->output();
  ASSERT_TRUE(p->WaitFor("READY")) << p->output();
  EXPECT_EQ(folder.Read("sub/p.txt"), "1;31\r\n2;31\r\n3;31\r\n");
  EXPECT_EQ(folder.Read("Zeb_Duvuv.queue"), "");
  p->SendLine(":quit");
  EXPECT_EQ(p->WaitForExit(), 0) << p->output();
  EXPECT_EQ(folder.Read("sub/p.txt"), "1;31\r\n2;31\r\n3;31\r\n");
  EXPECT_EQ(CountOf(folder.Read("Zeb_Duvuv.ini"), "KeepUndelivered=YES"), 1u);
}

TEST(AppWaitingPunches, FileTargetThatCannotWriteGetsThePunchesInOrderOnceWhenItCanAgain) {
  TempFolder folder;
  fs::create_directory(folder.File("sub"));
  folder.Write("Zeb_Duvuv.ini", FileTargetIni("sub/p.txt"));
  auto p = Start(folder);
  ASSERT_TRUE(p->WaitFor("READY")) << p->output();
  ASSERT_TRUE(p->TypePunch("#1,31,10:07:01")) << p->output();
  ASSERT_TRUE(p->WaitFor("Target: Punch sent!")) << p->output();

  fs::remove_all(folder.File("sub"));
  ASSERT_TRUE(p->TypePunch("#2,31,10:07:02")) << p->output();
  ASSERT_TRUE(p->TypePunch("#3,31,10:07:03")) << p->output();
  ASSERT_TRUE(p->WaitFor("(2 waiting)")) << p->output();
  fs::create_directory(folder.File("sub"));
  ASSERT_TRUE(p->WaitFor("Target: 2 waiting punches delivered")) << p->output();
  EXPECT_EQ(folder.Read("sub/p.txt"), "2;31\r\n3;31\r\n");

  // Waiting when the program is killed: delivered after the next start.
  fs::remove_all(folder.File("sub"));
  ASSERT_TRUE(p->TypePunch("#4,31,10:07:04")) << p->output();
  ASSERT_TRUE(p->WaitFor("(1 waiting)")) << p->output();
  p->Signal(SIGKILL);
  EXPECT_EQ(p->WaitForExit(), 128 + SIGKILL);
  fs::create_directory(folder.File("sub"));
  p = Start(folder);
  ASSERT_TRUE(p->WaitFor("Target: 1 waiting punch delivered")) << p->output();
  ASSERT_TRUE(p->WaitFor("READY")) << p->output();
  p->SendLine(":quit");
  EXPECT_EQ(p->WaitForExit(), 0) << p->output();
  EXPECT_EQ(folder.Read("sub/p.txt"), "4;31\r\n");
}

}  // namespace
