#include "connectors/file_target.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/connector_world.h"

namespace connectors {
namespace {

using testing_support::ConnectorWorld;
using testing_support::TempFolder;
namespace fs = std::filesystem;

constexpr int kTarget = 1;

class FileTargetTest : public testing::Test {
 protected:
  FileTargetTest() { cw.flags.debug = true; }

  // The settings file with one FILE section.
  void WriteFileSection(const std::string& lines) { cw.world.WriteIni("[FILE]\n" + lines); }
  std::string Folder() const { return cw.world.folder.path(); }

  ConnectorWorld cw;
};

struct PathCase {
  const char* file_path;
  const char* expected;  // "<F>" stands for the program folder
};

TEST(ResolveFilePathTest, PathRules) {
  const std::string folder = "/opt/zeb/";
  const PathCase cases[] = {
      {"%PunchDate% punches.txt", "<F>2024-05-04 punches.txt"},
      {"punches.txt", "<F>punches.txt"},
      {"%AppPath%logs/%PunchDate%.txt", "<F>logs/2024-05-04.txt"},
      {"/data/%PunchDate%.txt", "/data/2024-05-04.txt"},
      // Every relative path lies in the program folder, not in the working folder.
      {"data/punches.txt", "<F>data/punches.txt"},
      {"../shared/punches.txt", "<F>../shared/punches.txt"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.file_path);
    std::string expected = c.expected;
    if (expected.starts_with("<F>")) expected = folder + expected.substr(3);
    EXPECT_EQ(ResolveFilePath(c.file_path, folder, "2024-05-04"), expected);
  }
}

TEST_F(FileTargetTest, ConnectOpensDefaultFileAndWritesTemplate) {
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kFILE));

  EXPECT_EQ(cw.View(kTarget).chooser_text, "FILE: " + Folder() + "2024-05-01 punches.txt");
  EXPECT_TRUE(cw.world.folder.Exists("2024-05-01 punches.txt"));
  // The template's default is written into the settings file, and shown as a debug line.
  EXPECT_NE(cw.world.IniText().find("Output=%PunchDate% %PunchTime%: ChipNr %ChipNr% punched "
                                    "CodeNr %CodeNr%.%NewLine%"),
            std::string::npos);
  EXPECT_NE(cw.world.LogText().find("Target.FILE: Output=%PunchDate% %PunchTime%"),
            std::string::npos);
}

TEST_F(FileTargetTest, PunchesAppendToExistingFileWithCrLf) {
  WriteFileSection("FilePath=" + Folder() + "out.txt\nOutput=%ChipNr%;%CodeNr%%NewLine%\n");
  cw.world.folder.Write("out.txt", "earlier line\r\n");
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kFILE));
  EXPECT_EQ(cw.View(kTarget).chooser_text, "FILE: " + Folder() + "out.txt");

  cw.Punch(kTarget, ConnectorWorld::SamplePunch());
  // The template is read again for every punch.
  WriteFileSection("FilePath=" + Folder() + "out.txt\nOutput=%CodeNr% at %PunchTime%%NewLine%\n");
  cw.Punch(kTarget, ConnectorWorld::SamplePunch());

  EXPECT_EQ(cw.world.folder.Read("out.txt"), "earlier line\r\n123456;31\r\n31 at 10:07:03\r\n");
  EXPECT_EQ(cw.View(kTarget).toggle_colour, ports::toggle_colour::kActive);
  EXPECT_EQ(cw.View(kTarget).status, "Status: active, ready");
  EXPECT_NE(cw.world.LogText().find("Target.FILE.FilePunch: 123456;31%NewLine%"),
            std::string::npos);
}

TEST_F(FileTargetTest, AppPathInOutputAndUserTokens) {
  WriteFileSection("FilePath=out.txt\nOutput=%AppPath%|%Event%\n");
  cw.world.WriteIni(cw.world.IniText() + "[SubstitutionTokens]\nEvent=Night-O\n");
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kFILE));
  cw.Punch(kTarget, ConnectorWorld::SamplePunch());
  EXPECT_EQ(cw.world.folder.Read("out.txt"), Folder() + "|Night-O");
}

TEST_F(FileTargetTest, SlotSectionOverridesFilePath) {
  WriteFileSection("FilePath=common.txt\nOutput=x\n");
  cw.world.WriteIni(cw.world.IniText() + "[FILE@Target2]\nFilePath=second.txt\n");
  ASSERT_TRUE(cw.Connect(2, ports::kind::kFILE));
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kFILE));
  cw.Punch(2, ConnectorWorld::SamplePunch());
  EXPECT_EQ(cw.world.folder.Read("second.txt"), "x");
  EXPECT_EQ(cw.world.folder.Read("common.txt"), "");
}

TEST_F(FileTargetTest, UnwritableFolderFailsOpen) {
  // A folder below a regular file cannot exist, whoever runs the test.
  cw.world.folder.Write("plain", "");
  WriteFileSection("FilePath=" + Folder() + "plain/punches.txt\n");

  EXPECT_FALSE(cw.Connect(kTarget, ports::kind::kFILE));

  EXPECT_EQ(cw.slots.slot(kTarget).resource, nullptr);
  EXPECT_NE(cw.world.LogText().find("Target.FileOpen.ERROR(DLL): 0x14=Not a directory, file '" +
                                    Folder() + "plain/punches.txt'"),
            std::string::npos);
  // The chooser names the file tried, for the connect error line.
  EXPECT_EQ(cw.View(kTarget).chooser_text, "FILE: " + Folder() + "plain/punches.txt");
  // No template is read for a file that did not open.
  EXPECT_EQ(cw.world.IniText().find("Output="), std::string::npos);
}

TEST_F(FileTargetTest, FailedWriteShowsLastPunchFailed) {
  // /dev/full opens, but every write fails with ENOSPC.
  WriteFileSection("FilePath=/dev/full\nOutput=x%NewLine%\n");
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kFILE));

  EXPECT_EQ(cw.Punch(kTarget, ConnectorWorld::SamplePunch()),
            ports::SlotTable::WriteResult::kNotTaken);

  EXPECT_EQ(cw.View(kTarget).toggle_colour, ports::toggle_colour::kFailed);
  EXPECT_EQ(cw.View(kTarget).status, "Status: last punch failed!");
  EXPECT_NE(cw.world.LogText().find(
                "Target.FilePunch.ERROR(DLL): 0x1C=No space left on device, file '/dev/full'"),
            std::string::npos);
  EXPECT_NE(cw.slots.slot(kTarget).handle, ports::kNoHandle);  // still connected
}

// What happens to the file (in the folder "sub") between two punches.
struct PathChange {
  const char* what;
  void (*change)(const TempFolder& folder);
  const char* expected;  // sub/out.txt afterwards
  const char* warning;   // the end of the warning line
};

TEST_F(FileTargetTest, PunchesFollowThePathWhenTheFileIsDeletedRenamedOrReplaced) {
  const PathChange cases[] = {
      {"deleted", [](const TempFolder& f) { fs::remove(f.File("sub/out.txt")); }, "32\r\n",
       "was deleted or moved away: created it again"},
      {"renamed",
       [](const TempFolder& f) { fs::rename(f.File("sub/out.txt"), f.File("sub/old.txt")); },
       "32\r\n", "was deleted or moved away: created it again"},
      {"folder removed and made again",
       [](const TempFolder& f) {
         fs::remove_all(f.File("sub"));
         fs::create_directory(f.File("sub"));
       },
       "32\r\n", "was deleted or moved away: created it again"},
      {"replaced by another file",
       [](const TempFolder& f) {
         f.Write("sub/new.txt", "other\r\n");
         fs::rename(f.File("sub/new.txt"), f.File("sub/out.txt"));
       },
       "other\r\n32\r\n", "was replaced by another file: writing to that one now"},
  };
  for (const PathChange& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectorWorld world;
    const std::string sub = world.world.folder.File("sub/");
    fs::create_directory(sub);
    world.world.WriteIni("[FILE]\nFilePath=sub/out.txt\nOutput=%CodeNr%%NewLine%\n");
    ASSERT_TRUE(world.Connect(kTarget, ports::kind::kFILE));
    core::PunchRecord punch = ConnectorWorld::SamplePunch();
    world.Punch(kTarget, punch);

    c.change(world.world.folder);
    punch.CodeNr = 32;
    world.Punch(kTarget, punch);

    EXPECT_EQ(world.world.folder.Read("sub/out.txt"), c.expected);
    EXPECT_EQ(world.View(kTarget).status, "Status: active, ready");
    const std::string warning = "Target.FilePunch.WARNING: File '" + sub + "out.txt' " + c.warning;
    EXPECT_NE(world.world.LogText().find(warning), std::string::npos) << world.world.LogText();

    // The file opened again is kept: the next punch goes there without a second warning.
    punch.CodeNr = 33;
    world.Punch(kTarget, punch);
    EXPECT_EQ(world.world.folder.Read("sub/out.txt"), std::string(c.expected) + "33\r\n");
    const std::string log = world.world.LogText();
    EXPECT_EQ(log.find("WARNING", log.find(warning) + warning.size()), std::string::npos);
  }
}

TEST_F(FileTargetTest, PunchFailsVisiblyWhileTheFolderIsGoneAndRecreatesTheFileAfter) {
  const std::string sub = cw.world.folder.File("sub/");
  fs::create_directory(sub);
  WriteFileSection("FilePath=sub/out.txt\nOutput=%CodeNr%%NewLine%\n");
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kFILE));
  fs::remove_all(sub);

  EXPECT_EQ(cw.Punch(kTarget, ConnectorWorld::SamplePunch()),
            ports::SlotTable::WriteResult::kNotTaken);
  EXPECT_EQ(cw.View(kTarget).toggle_colour, ports::toggle_colour::kFailed);
  EXPECT_EQ(cw.View(kTarget).status, "Status: last punch failed!");
  EXPECT_NE(cw.world.LogText().find("Target.FileOpen.ERROR(DLL): 0x2=No such file or directory, "
                                    "file '" +
                                    sub + "out.txt'"),
            std::string::npos)
      << cw.world.LogText();
  EXPECT_NE(cw.slots.slot(kTarget).handle, ports::kNoHandle);  // still connected

  fs::create_directory(sub);
  EXPECT_EQ(cw.Punch(kTarget, ConnectorWorld::SamplePunch()),
            ports::SlotTable::WriteResult::kTaken);
  EXPECT_EQ(cw.world.folder.Read("sub/out.txt"), "31\r\n");
  EXPECT_EQ(cw.View(kTarget).status, "Status: active, ready");
}

TEST_F(FileTargetTest, ShortWriteLeavesNoPartialLine) {
  // A file size limit makes the write short, as a full disk does; the punch runs in a child
  // process so that the limit stays there.
  constexpr std::size_t kLimit = 64 * 1024;
  const std::string earlier = std::string(kLimit - 4 - 2, 'x') + "\r\n";  // 4 bytes left
  cw.world.folder.Write("out.txt", earlier);
  WriteFileSection("FilePath=out.txt\nOutput=%ChipNr%;%CodeNr%%NewLine%\n");
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kFILE));
  cw.world.LogText();  // the log file exists before the limit

  auto punch_under_limit = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    cw.Punch(kTarget, ConnectorWorld::SamplePunch());
    std::string problems;
    if (cw.world.folder.Read("out.txt") != earlier) problems += "partial line left; ";
    if (cw.View(kTarget).status != "Status: last punch failed!") problems += "not failed; ";
    if (cw.world.LogText().find("Target.FilePunch.ERROR(DLL): 0x1B=File too large, file '" +
                                Folder() + "out.txt'") == std::string::npos)
      problems += "no error line; ";
    std::fputs(problems.c_str(), stderr);
    std::_Exit(problems.empty() ? 0 : 1);
  };
  EXPECT_EXIT(punch_under_limit(), testing::ExitedWithCode(0), "");
}

TEST_F(FileTargetTest, CloseReleasesFileAndReconnectAppends) {
  WriteFileSection("FilePath=out.txt\nOutput=%CodeNr%,\n");
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kFILE));
  cw.Punch(kTarget, ConnectorWorld::SamplePunch());
  cw.Disconnect(kTarget);
  EXPECT_EQ(cw.slots.slot(kTarget).handle, ports::kNoHandle);
  EXPECT_EQ(cw.slots.slot(kTarget).resource, nullptr);

  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kFILE));
  cw.Punch(kTarget, ConnectorWorld::SamplePunch());
  EXPECT_EQ(cw.world.folder.Read("out.txt"), "31,31,");
}

TEST_F(FileTargetTest, DebugLinesStayOutOfTheListWithoutDebug) {
  cw.flags.debug = false;
  WriteFileSection("FilePath=out.txt\nOutput=%CodeNr%\n");
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kFILE));
  cw.Punch(kTarget, ConnectorWorld::SamplePunch());
  for (const std::string& shown : cw.world.window.shown())
    EXPECT_EQ(shown.find(".FILE"), std::string::npos) << shown;
  EXPECT_NE(cw.world.LogText().find("Target.FILE.FilePunch: 31"), std::string::npos);
}

}  // namespace
}  // namespace connectors
