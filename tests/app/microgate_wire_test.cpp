// The program against the simulated Microgate timing device (tools/station_sim --microgate)
// on a pseudo-terminal: its time records become punches at a FILE target, its ticks do not,
// the device is shown in the panel and the heartbeat asks it for its running time.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::CountOf;
using testing_support::ProgramDriver;
using testing_support::QuitConfirmed;
using testing_support::TempFolder;

TEST(MicrogateWireTest, TimeRecordsArriveOnceTicksNeverAndTheHeartbeatAsksTheRunningTime) {
  ProgramDriver device(ZEB_STATION_SIM, {"--microgate", "--code", "31", "--tick-every", "300",
                                         "--stay"});
  const std::string path = testing_support::StationPtyPath(device);
  ASSERT_FALSE(path.empty()) << device.output();

  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini", "[LastUsed]\nSource=" + path +
                                    "\nTarget=FILE: Write punches to a file\n"
                                    "[FILE]\nFilePath=punches.txt\n"
                                    "Output=%ChipNr%;%CodeNr%;%StationModeNum%%NewLine%\n"
                                    "[Config]\nDebug=YES\n");
  ProgramDriver program(ZEB_PROGRAM, {"--headless", "--dir", folder.path()});
  ASSERT_TRUE(program.WaitFor("Source.ComSiEP: Connected to '" + path + "'")) << program.output();

  // The identification on connect: the device is registered and asked for its running time.
  ASSERT_TRUE(program.WaitFor("Source.Microgate.Error: Msg='.R  000E")) << program.output();
  ASSERT_TRUE(program.WaitFor("Source.Microgate.Request: Tick=B, Info=RunningTime"))
      << program.output();
  ASSERT_TRUE(device.WaitFor("running-time request answered")) << device.output();
  ASSERT_TRUE(program.WaitFor("Source.Microgate.Response: Msg=")) << program.output();
  ASSERT_TRUE(program.WaitFor("Source.Microgate.Tick: Id=0, ChipNr=0, CodeNr=0"))
      << program.output();

  // Time records on the start, finish and control channels, then damage on the line: a record
  // split by a pause and one behind garbage arrive; a record cut short and one without its
  // end marker cost only themselves.
  struct Sent {
    int chip;
    int channel;
    const char* damage;
    int code;  // 0: lost to its damage
    int mode;
  };
  const std::vector<Sent> sent = {
      {101, 31, nullptr, 31, 2},    {102, 0, nullptr, 1, 12},   {103, 999, nullptr, 10, 13},
      {104, 32, "split", 32, 2},    {105, 33, "garbage", 33, 2}, {106, 34, "cut20", 0, 0},
      {107, 35, nullptr, 35, 2},    {108, 36, "noend", 0, 0},   {109, 37, nullptr, 37, 2},
  };
  for (const Sent& s : sent) {
    if (s.damage) device.SendLine(std::string("damage ") + s.damage);
    device.SendLine(fmt::format("time {} {}", s.chip, s.channel));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(program.WaitFor("Target: Punch sent! (FILE, ChipNr=109")) << program.output();
  EXPECT_NE(program.output().find("Source.WARNING: Unknown text skipped!"), std::string::npos);

  // The device in the panel (its line follows the registry on the next tick of the clock).
  std::string panel;
  for (int i = 0; i < 10 && panel.find("Microgate.REI") == std::string::npos; ++i) {
    program.SendLine(":panel");
    ASSERT_TRUE(program.WaitFor("Panel of stations and radios (")) << program.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    panel = program.output().substr(program.output().rfind("Panel of stations"));
  }
  EXPECT_NE(panel.find("Microgate.REI"), std::string::npos) << panel;

  // The operator's heartbeat is the running-time request too.
  program.SendLine(":heartbeat");
  ASSERT_TRUE(device.WaitFor("running-time request answered")) << device.output();

  QuitConfirmed(program);
  const std::string file = folder.Read("punches.txt");
  std::size_t delivered = 0;
  for (const Sent& s : sent) {
    const std::size_t expected = s.code == 0 ? 0 : 1;
    EXPECT_EQ(CountOf(file, fmt::format("{};", s.chip)), expected)
        << s.chip << "\n" << file << program.output();
    if (expected != 0) {
      EXPECT_EQ(CountOf(file, fmt::format("{};{};{}\r\n", s.chip, s.code, s.mode)), 1u) << file;
    }
    delivered += expected;
  }
  EXPECT_EQ(CountOf(file, "\n"), delivered) << file;  // nothing from the ticks
}

}  // namespace
