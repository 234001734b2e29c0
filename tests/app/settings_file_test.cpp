// The settings file as the operator meets it: damaged, edited, per-target sections, an
// editor's byte-order mark, and a --dir folder that is not there yet.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/clock.h"
#include "host/date.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::CountOf;
using testing_support::ProgramDriver;
using testing_support::TempFolder;

constexpr char kWarning[] = "ReadINI.WARNING: Settings file '";

ProgramDriver Start(const std::string& folder) {
  return ProgramDriver(ZEB_PROGRAM, {"--headless", "--dir", folder});
}

// Replaces the settings file at once, as an editor that saves to a new file does.
void Replace(const TempFolder& folder, const std::string& contents) {
  folder.Write("new.tmp", contents);
  ASSERT_EQ(std::rename(folder.File("new.tmp").c_str(), folder.File("Zeb_Duvuv.ini").c_str()), 0);
}

std::string TodaysLogName() {
  host::SystemClock clock;
  return host::FormatYmd(clock.Now()) + " Zeb_Duvuv.log";
}

// While the program runs, its settings file is overwritten with binary bytes, emptied,
// deleted and replaced by something that cannot be read: the FILE target goes on writing
// the same lines, each change is warned about once, and nothing is written into the file.
// Mended, the file's new text takes effect with the next punch. The file keeps its mode.
TEST(AppSettingsFile, DamagedFileKeepsTheTextsUntilItIsMended) {
  TempFolder folder;
  const std::string settings =
      "[LastUsed]\nTarget=FILE: Write punches to a file\n"
      "[FILE]\nFilePath=punches.txt\nOutput=%ChipNr%;%CodeNr%;%PunchTime%%NewLine%\n"
      "[TestPunch]\nCodeNr=31\nTimeStamp=10:00:00\n[GetModeFromCodeNr]\n31=CONTROL\n";
  folder.Write("Zeb_Duvuv.ini", settings);
  ProgramDriver p = Start(folder.path());
  ASSERT_TRUE(p.WaitFor("Target.FILE: Connected to")) << p.output();
  ASSERT_TRUE(p.WaitFor("READY")) << p.output();
  auto test_punch = [&p] {
    p.SendLine(":test 1");
    ASSERT_TRUE(p.WaitFor("Target: Punch sent! (FILE, ChipNr=1234, CodeNr=31")) << p.output();
  };
  test_punch();

  struct Damage {
    const char* name;
    void (*apply)(const TempFolder&);
    const char* reason;
  };
  const Damage damages[] = {
      {"binary bytes", [](const TempFolder& f) { Replace(f, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)); },
       "' holds NUL bytes"},
      {"emptied", [](const TempFolder& f) { f.Write("Zeb_Duvuv.ini", ""); }, "' is empty!"},
      {"deleted", [](const TempFolder& f) { std::remove(f.File("Zeb_Duvuv.ini").c_str()); },
       "' is missing!"},
      {"unreadable", [](const TempFolder& f) { ::mkdir(f.File("Zeb_Duvuv.ini").c_str(), 0700); },
       "' cannot be read ("},
  };
  std::size_t warnings = 0;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    damage.apply(folder);
    test_punch();
    test_punch();
    EXPECT_EQ(CountOf(p.output(), kWarning), ++warnings) << p.output();
    EXPECT_EQ(CountOf(p.output(), damage.reason), 1u) << p.output();
    EXPECT_EQ(p.output().find("WriteSetting("), std::string::npos) << p.output();
  }
  ::rmdir(folder.File("Zeb_Duvuv.ini").c_str());

  Replace(folder, settings + "[FILE@Target]\nOutput=mended %ChipNr%%NewLine%\n");
  p.SendLine(":test 1");
  ASSERT_TRUE(p.WaitFor("' is in use again")) << p.output();
  ASSERT_TRUE(p.WaitFor("Target: Punch sent!")) << p.output();

  ASSERT_EQ(::chmod(folder.File("Zeb_Duvuv.ini").c_str(), 0200), 0);
  p.SendLine(":quit");
  EXPECT_EQ(p.WaitForExit(), 0) << p.output();

  std::string line = "1234;31;10:00:00\r\n";
  std::string expected = line;
  for (int i = 0; i < 8; ++i) expected += line;
  EXPECT_EQ(folder.Read("punches.txt"), expected + "mended 1234\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(folder.File("Zeb_Duvuv.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0200u);
}

// [FilterPunch@Target2] filters Target2 (and says so), [FILE@Target2] gives it its own file,
// a commented value with blanks names the plain file, and a byte-order mark in front of
// the first section does not hide it.
TEST(AppSettingsFile, TargetSectionsCommentsAndByteOrderMark) {
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini",
               "\xEF\xBB\xBF[LastUsed]\r\nTarget=FILE: Write punches to a file\r\n"
               "[FILE]\r\nFilePath = x.txt  # note\r\nOutput=%ChipNr%;%CodeNr%%NewLine%\r\n"
               "[FILE@Target2]\r\nFilePath=t2.txt\r\n"
               "[FilterPunch]\r\nTarget2=INCLUDE,99\r\n"
               "[FilterPunch@Target2]\r\nTarget2=INCLUDE,31 # start only\r\n"
               "[TestPunch]\r\nCodeNr=31\r\n"
               "[GetModeFromCodeNr]\r\n31=CONTROL\r\n32=CONTROL\r\n");
  ProgramDriver p = Start(folder.path());
  ASSERT_TRUE(p.WaitFor("Target.FILE: Connected to 'FILE: " + folder.File("x.txt") + "'"))
      << p.output();
  ASSERT_TRUE(p.WaitFor("READY")) << p.output();

  p.SendLine(":add");
  p.SendLine(":connect 2 FILE: Write punches to a file");
  ASSERT_TRUE(p.WaitFor("ReadINI: Target-specific config used: [FILE@Target2] FilePath"))
      << p.output();
  ASSERT_TRUE(p.WaitFor("Target2.FILE: Connected to 'FILE: " + folder.File("t2.txt") + "'"))
      << p.output();
  ASSERT_TRUE(p.WaitFor("Target2.FilterPunch: Target2=INCLUDE,31")) << p.output();

  p.SendLine(":test 2");
  ASSERT_TRUE(p.WaitFor("ReadINI: Target-specific config used: [FilterPunch@Target2] Target2"))
      << p.output();
  ASSERT_TRUE(p.WaitFor("Target2: Punch sent! (FILE, ChipNr=1234, CodeNr=31")) << p.output();

  p.SendLine("#555,32,10:07:04");
  ASSERT_TRUE(p.WaitFor("> ")) << p.output();
  p.SendLine("y");
  ASSERT_TRUE(p.WaitFor("Target: Punch sent! (FILE, ChipNr=555, CodeNr=32")) << p.output();
  ASSERT_TRUE(p.WaitFor("Target2.FilterPunch.NOTE: CodeNr=32: Ignored!")) << p.output();
  p.SendLine(":quit");
  EXPECT_EQ(p.WaitForExit(), 0) << p.output();

  EXPECT_EQ(folder.Read("x.txt"), "555;32\r\n");
  EXPECT_EQ(folder.Read("t2.txt"), "1234;31\r\n");
  EXPECT_EQ(folder.Read("Zeb_Duvuv.ini").rfind("\xEF\xBB\xBF[LastUsed]\r\n", 0), 0u);
}

// ShellExec runs commands: it connects only where the settings file has its section.
TEST(AppSettingsFile, ShellExecNeedsItsSection) {
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini", "[Config]\nDebug=NO\n");
  ProgramDriver p = Start(folder.path());
  ASSERT_TRUE(p.WaitFor("READY")) << p.output();
  const std::string refused =
      "Target.ShellExec.ERROR: ShellExec is offered only when the settings file has a "
      "[ShellExec] section with its Command!";

  p.SendLine(":connect 1 ShellExec: Execute shell commands");
  ASSERT_TRUE(p.WaitFor(refused)) << p.output();
  ASSERT_TRUE(p.WaitFor("Target.ERROR: Unable to initialise port 'ShellExec:")) << p.output();

  Replace(folder, folder.Read("Zeb_Duvuv.ini") + "[ShellExec]\n; to do\n");
  p.SendLine(":connect 1 ShellExec: Execute shell commands");
  ASSERT_TRUE(p.WaitFor(refused)) << p.output();
  EXPECT_EQ(folder.Read("Zeb_Duvuv.ini").find("Command="), std::string::npos);

  Replace(folder, folder.Read("Zeb_Duvuv.ini") + "Command=true %ChipNr%\n");
  p.SendLine(":connect 1 ShellExec: Execute shell commands");
  ASSERT_TRUE(p.WaitFor("Target.ShellExec: Connected to 'ShellExec: true %ChipNr%'"))
      << p.output();
  p.SendLine(":disconnect 1");
  p.SendLine(":quit");
  EXPECT_EQ(p.WaitForExit(), 0) << p.output();
}

TEST(AppSettingsFile, DirFolderIsMadeWithItsParentsOrRefusedInOneLine) {
  TempFolder folder;
  const std::string made = folder.File("event/day 1/");
  {
    ProgramDriver p = Start(made);
    ASSERT_TRUE(p.WaitFor("Created the folder " + made + " (--dir)")) << p.output();
    ASSERT_TRUE(p.WaitFor("READY")) << p.output();
    p.SendLine(":quit");
    EXPECT_EQ(p.WaitForExit(), 0) << p.output();
    EXPECT_EQ(p.output().find("WriteSetting("), std::string::npos) << p.output();
    EXPECT_EQ(p.output().find("denied"), std::string::npos) << p.output();
  }
  EXPECT_TRUE(folder.Exists("event/day 1/Zeb_Duvuv.ini"));
  EXPECT_NE(folder.Read("event/day 1/" + TodaysLogName()).find("Created the folder"),
            std::string::npos);

  // A second start finds the folder and says nothing about it.
  {
    ProgramDriver p = Start(made);
    ASSERT_TRUE(p.WaitFor("READY")) << p.output();
    p.SendLine(":quit");
    EXPECT_EQ(p.WaitForExit(), 0) << p.output();
    EXPECT_EQ(p.output().find("Created the folder"), std::string::npos) << p.output();
  }

  folder.Write("plain file", "");
  ProgramDriver p = Start(folder.File("plain file/sub"));
  EXPECT_EQ(p.WaitForExit(), 2);
  EXPECT_EQ(p.output(), "Zeb_Duvuv: the folder '" + folder.File("plain file/sub") +
                            "' given by --dir cannot be made: Not a directory\n");
}

}  // namespace
