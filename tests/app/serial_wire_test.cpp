// The program against the station simulator on a pseudo-terminal: a real serial line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::CountOf;
using testing_support::QuitConfirmed;
using testing_support::ProgramDriver;
using testing_support::TempFolder;

// The simulator, and the path of its end of the line.
struct Station {
  explicit Station(std::vector<std::string> options) : driver(ZEB_STATION_SIM, options) {
    path = testing_support::StationPtyPath(driver);
  }
  ProgramDriver driver;
  std::string path;
};

std::string Ini(const std::string& source) {
  return "[LastUsed]\nSource=" + source +
         "\nTarget=FILE: Write punches to a file\n"
         "[FILE]\nFilePath=punches.txt\n"
         "Output=%ChipNr%;%CodeNr%;%StationModeNum%;%PunchTime%%NewLine%\n"
         "[TinyMesh]\nQueryOnConnect=NO\n"
         "[GetModeFromCodeNr]\n32=CONTROL\n[Config]\nDebug=YES\n";
}

struct WireTest : ::testing::Test {
  void Start(const std::string& station_path) {
    folder.Write("Zeb_Duvuv.ini", Ini(station_path));
    program = std::make_unique<ProgramDriver>(
        ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
    ASSERT_TRUE(program->WaitFor("Source.ComSiEP: Connected to '" + station_path + "'"))
        << program->output();
  }
  bool Sees(const std::string& text) { return program->WaitFor(text, 10000); }
  void Quit() { QuitConfirmed(*program); }

  TempFolder folder;
  std::unique_ptr<ProgramDriver> program;
};

TEST_F(WireTest, StationIsIdentifiedAndItsPunchesReachTheTarget) {
  Station station({"--code", "31", "--mode", "2", "--serial", "123456", "--firmware", "656",
                   "--nak-first"});
  ASSERT_FALSE(station.path.empty()) << station.driver.output();
  Start(station.path);

  // A NAK while no station has been heard yet asks the station to become master.
  ASSERT_TRUE(Sees("Source.EC_SetMode.Request: MS=0x4D (Master)")) << program->output();
  ASSERT_TRUE(Sees("Source.EC_SetMode.Response: CodeNr=31, MS=0x4D (Master)")) << program->output();

  // A ping reads the station's system values.
  program->SendLine(":heartbeat");
  ASSERT_TRUE(Sees("Source.EC_GetSysVal.Response: CodeNr=31, MemOffset=0x0")) << program->output();
  ASSERT_TRUE(Sees("SerialNr=123456")) << program->output();
  ASSERT_TRUE(Sees("ModelID=0x9197 (BSM7), Firmware=6.56")) << program->output();

  station.driver.SendLine("punch 600001 31 2");
  ASSERT_TRUE(Sees("Source.EC_TransRec.AutoSend: ChipNr=600001, CodeNr=31")) << program->output();
  ASSERT_TRUE(Sees("Target: Punch sent! (FILE, ChipNr=600001")) << program->output();

  // Once the station is known, its NAKs are its own business.
  station.driver.SendLine("nak");
  ASSERT_TRUE(Sees("Source.BC_NAK: Ignored!")) << program->output();

  // Damaged and joined frames are repaired or rescued; no recoverable punch is lost.
  station.driver.SendLine("damage lose2");
  station.driver.SendLine("punch 600002 31 2");
  ASSERT_TRUE(Sees("Source.WARNING: Reconstructed damaged message!")) << program->output();
  ASSERT_TRUE(Sees("ChipNr=600002, CodeNr=31")) << program->output();
  station.driver.SendLine("damage garbage");
  station.driver.SendLine("punch 600003 31 2");
  ASSERT_TRUE(Sees("Attempted to rescue concatenated message!")) << program->output();
  ASSERT_TRUE(Sees("ChipNr=600003, CodeNr=31")) << program->output();
  station.driver.SendLine("damage join");
  station.driver.SendLine("punch 600004 31 2");
  station.driver.SendLine("punch 600005 31 2");
  station.driver.SendLine("damage split");
  station.driver.SendLine("punch 600006 31 2");
  ASSERT_TRUE(Sees("Target: Punch sent! (FILE, ChipNr=600006")) << program->output();
  Quit();

  std::string file = folder.Read("punches.txt");
  for (const char* chip : {"600001;31;2;", "600002;31;2;", "600003;31;2;", "600004;31;2;",
                           "600005;31;2;", "600006;31;2;"})
    EXPECT_NE(file.find(chip), std::string::npos) << chip << "\n" << file;
}

TEST_F(WireTest, StationRefusingTheMasterRequestIsNotAskedWithoutEnd) {
  // The station answers everything with NAK, so it is never heard: the first ping's NAK
  // starts the master requests.
  Station station({"--code", "31"});
  ASSERT_FALSE(station.path.empty()) << station.driver.output();
  station.driver.SendLine("nak-all");
  Start(station.path);

  const std::string request = "Source.EC_SetMode.Request: MS=0x4D (Master)";
  const std::string refused = "Source.EC_SetMode.WARNING: The station refuses the master request";
  ASSERT_TRUE(Sees(refused)) << program->output();
  // Ten polling intervals and more: nothing is asked any more.
  ASSERT_FALSE(program->WaitFor(request, 1500)) << program->output();
  EXPECT_EQ(CountOf(program->output(), request), 3u) << program->output();

  // A ping asks once more (its NAK makes the request).
  program->SendLine(":heartbeat");
  ASSERT_TRUE(Sees(request)) << program->output();
  ASSERT_FALSE(program->WaitFor(request, 1500)) << program->output();
  EXPECT_EQ(CountOf(program->output(), request), 4u) << program->output();
  EXPECT_EQ(CountOf(program->output(), refused), 1u) << program->output();

  // A new connection asks a few times again.
  program->SendLine(":disconnect 0");
  ASSERT_TRUE(Sees("Source.ComSiEP: Disconnected")) << program->output();
  program->SendLine(":connect 0 " + station.path);
  ASSERT_TRUE(Sees(refused)) << program->output();
  ASSERT_FALSE(program->WaitFor(request, 1500)) << program->output();
  EXPECT_EQ(CountOf(program->output(), request), 7u) << program->output();
  Quit();
}

TEST_F(WireTest, BaseProtocolStationRecordsArrive) {
  Station station({"--protocol", "base", "--code", "32"});
  ASSERT_FALSE(station.path.empty()) << station.driver.output();
  Start(station.path);
  ASSERT_TRUE(Sees("Source.BC_GetSysVal.Response: CodeNr=32")) << program->output();
  station.driver.SendLine("punch 600010 32");
  ASSERT_TRUE(Sees("Source.BC_TransRec.AutoSend: ChipNr=600010, CodeNr=32")) << program->output();
  ASSERT_TRUE(Sees("Target: Punch sent! (FILE, ChipNr=600010")) << program->output();
  Quit();
  EXPECT_NE(folder.Read("punches.txt").find("600010;32;"), std::string::npos);
}

}  // namespace
