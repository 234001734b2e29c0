#include "connectors/file_target.h"

#include <gtest/gtest.h>

#include <string>

#include "support/connector_world.h"

namespace connectors {
namespace {

using testing_support::ConnectorWorld;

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
      {"data/punches.txt", "data/punches.txt"},  // a path of its own, as given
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

  EXPECT_EQ(cw.View(kTarget).chooser_text, "FILE: %AppPath%2024-05-01 punches.txt");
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
  EXPECT_EQ(cw.View(kTarget).chooser_text, "FILE: %AppPath%out.txt");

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
  EXPECT_NE(cw.world.LogText().find("Target.FileOpen.ERROR(DLL): 0x14=Not a directory"),
            std::string::npos);
  // No template is read for a file that did not open.
  EXPECT_EQ(cw.world.IniText().find("Output="), std::string::npos);
}

TEST_F(FileTargetTest, FailedWriteShowsLastPunchFailed) {
  // /dev/full opens, but every write fails with ENOSPC.
  WriteFileSection("FilePath=/dev/full\nOutput=x%NewLine%\n");
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kFILE));

  cw.Punch(kTarget, ConnectorWorld::SamplePunch());

  EXPECT_EQ(cw.View(kTarget).toggle_colour, ports::toggle_colour::kFailed);
  EXPECT_EQ(cw.View(kTarget).status, "Status: last punch failed!");
  EXPECT_NE(cw.world.LogText().find("Target.FilePunch.ERROR(DLL): 0x1C=No space left on device"),
            std::string::npos);
  EXPECT_NE(cw.slots.slot(kTarget).handle, ports::kNoHandle);  // still connected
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
