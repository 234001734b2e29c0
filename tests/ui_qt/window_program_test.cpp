// The built program with its window (on Qt's offscreen platform), a station on a
// pseudo-terminal as its source and a FILE target: the close requests by signal, whose
// answers are in the log only.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/date.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::ProgramDriver;
using testing_support::TempFolder;

class WindowProgramTest : public ::testing::Test {
 protected:
  WindowProgramTest() {
    station_path = testing_support::StationPtyPath(station);
  }

  void StartProgram() {
    ASSERT_FALSE(station_path.empty()) << station.output();
    folder.Write("Zeb_Duvuv.ini", "[LastUsed]\nSource=" + station_path +
                                      "\nTarget=FILE: Write punches to a file\n"
                                      "[FILE]\nFilePath=punches.txt\n"
                                      "[TinyMesh]\nQueryOnConnect=NO\n");
    // No --headless: the window, on the offscreen platform the test's main set.
    program = std::make_unique<ProgramDriver>(ZEB_PROGRAM, std::vector<std::string>{"--dir", folder.path()});
    ASSERT_TRUE(WaitForLog("READY")) << Log();
    ASSERT_TRUE(WaitForLog("Source.ComSiEP: Connected to")) << Log();
  }

  std::string Log() {
    host::SystemClock clock;
    const std::string name = host::FormatYmd(clock.Now()) + " Zeb_Duvuv.log";
    return folder.Exists(name) ? folder.Read(name) : "";
  }

  bool WaitForLog(const std::string& text, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      if (Log().find(text) != std::string::npos) return true;
      usleep(50 * 1000);
    }
    return false;
  }

  void ExpectClosedCleanly(const std::string& signal_name) {
    EXPECT_EQ(program->WaitForExit(5000), 0) << program->output();
    const std::string log = Log();
    EXPECT_NE(log.find("(closed by signal " + signal_name + ")"), std::string::npos) << log;
    EXPECT_NE(log.find("Source.ComSiEP: Disconnected"), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 6), "QUIT\r\n") << log;
  }

  ProgramDriver station{ZEB_STATION_SIM, {"--code", "31"}};
  std::string station_path;
  TempFolder folder;
  std::unique_ptr<ProgramDriver> program;
};

TEST_F(WindowProgramTest, SigtermClosesTheWindowWithoutAsking) {
  StartProgram();
  program->Signal(SIGTERM);
  ExpectClosedCleanly("SIGTERM");
}

TEST_F(WindowProgramTest, SigintAsksAndSigintAgainWhileTheQuestionIsOpenCloses) {
  StartProgram();
  program->Signal(SIGINT);
  // The source is connected: the close confirmation is open in the window.
  ASSERT_TRUE(WaitForLog("Shutting down...")) << Log();
  usleep(500 * 1000);
  EXPECT_EQ(Log().find("QUIT"), std::string::npos) << "closed without the operator's answer";
  program->Signal(SIGINT);
  ExpectClosedCleanly("SIGINT");
}

}  // namespace
