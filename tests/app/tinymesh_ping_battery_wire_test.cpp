// Pings through the simulated TinyMesh gateway (tools/station_sim --gateway tinymesh) on a
// pseudo-terminal, checked in the bytes the gateway receives, and the battery grades of the
// radios' status reports in the log and the panel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::CountOf;
using testing_support::ProgramDriver;
using testing_support::QuitConfirmed;
using testing_support::TempFolder;

// The system-value request of a ping, as a station reads it: WAKEUP, STX, 0x83, two parameter
// bytes (offset 0x00, 0x35 = 53 bytes), the CRC over 83 02 00 35, ETX.
constexpr char kPingFrame[] = "FF 02 83 02 00 35 3C AA 03";

// The serial-data packet around it: length 9 + 7, the destination, 00 11, the frame.
std::string PingPacket(const std::string& destination) {
  return std::string("packet [16] 10 ") + destination + " 00 11 " + kPingFrame;
}

struct TinyMeshPingBatteryWire : ::testing::Test {
  void Start(const std::string& radios) {
    gateway = std::make_unique<ProgramDriver>(
        ZEB_STATION_SIM, std::vector<std::string>{"--gateway", "tinymesh", "--radios", radios,
                                                  "--stay"});
    const std::string path = testing_support::StationPtyPath(*gateway);
    ASSERT_FALSE(path.empty()) << gateway->output();
    folder.Write("Zeb_Duvuv.ini", "[LastUsed]\nSource=" + path + "\n[Config]\nDebug=YES\n");
    program = std::make_unique<ProgramDriver>(
        ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
    // Connected: the gateway's status and configuration, then the first ping to all radios.
    ASSERT_TRUE(program->WaitFor("Source.TinyMesh: Event=GetConfigMemory")) << program->output();
  }
  bool GatewayGets(const std::string& text) { return gateway->WaitFor(text); }
  bool Sees(const std::string& text) { return program->WaitFor(text); }

  TempFolder folder;
  std::unique_ptr<ProgramDriver> gateway;
  std::unique_ptr<ProgramDriver> program;
};

TEST_F(TinyMeshPingBatteryWire, PingsOfAllRadiosTheGatewayAndOneRadioGoOutWrappedToTheirAddress) {
  Start("75.4.1.23,75.4.1.24");

  // The heartbeat on a TinyMesh source: to all radios (the broadcast address FF FF FF FF).
  // Once at connect, and again with F5 (the console's key).
  ASSERT_TRUE(Sees("Source.Heartbeat: Sending ping...\n")) << program->output();
  ASSERT_TRUE(GatewayGets(PingPacket("FF FF FF FF") + ": serial data for all radios: [9] " +
                          kPingFrame))
      << gateway->output();
  program->SendLine(":key f5");
  ASSERT_TRUE(Sees("Source.Heartbeat: Sending ping...\n")) << program->output();
  ASSERT_TRUE(GatewayGets(PingPacket("FF FF FF FF") + ": serial data for all radios"))
      << gateway->output();
  // Both stations behind the radios answer it.
  ASSERT_TRUE(GatewayGets("SEND answer from radio 75.4.1.24")) << gateway->output();

  // The gateway, reset while in use: pinged at its own address.
  gateway->SendLine("reset gateway");
  ASSERT_TRUE(Sees("Source.TinyMesh.WARNING: Possibly unexpected reset during operation?"))
      << program->output();
  ASSERT_TRUE(Sees("Source.Heartbeat: Sending ping to Duvuv #4001...")) << program->output();
  ASSERT_TRUE(GatewayGets(PingPacket("4B 04 00 01") + ": serial data for gateway 75.4.0.1"))
      << gateway->output();

  // A radio whose configuration passes the check is pinged at its address; only its station
  // answers.
  gateway->SendLine("config 75.4.1.24");
  ASSERT_TRUE(Sees("Source.Heartbeat: Sending ping to Duvuv #4124...")) << program->output();
  ASSERT_TRUE(GatewayGets(PingPacket("4B 04 01 18") + ": serial data for radio 75.4.1.24"))
      << gateway->output();
  ASSERT_TRUE(GatewayGets("request 83 00 35 to the station behind 75.4.1.24"))
      << gateway->output();

  // A radio reset while in use: pinged likewise.
  gateway->SendLine("reset 75.4.1.23");
  ASSERT_TRUE(Sees("Source.Heartbeat: Sending ping to Duvuv #4123...")) << program->output();
  ASSERT_TRUE(GatewayGets(PingPacket("4B 04 01 17") + ": serial data for radio 75.4.1.23"))
      << gateway->output();
  ASSERT_TRUE(Sees("Source.EC_GetSysVal.Response: CodeNr=31")) << program->output();
  QuitConfirmed(*program);

  // Every ping the program wrote went out whole: no serial data the gateway could not read.
  EXPECT_EQ(CountOf(gateway->output(), "not a packet"), 0u) << gateway->output();
}

TEST_F(TinyMeshPingBatteryWire, BatteryGradesOfRadioStatusReportsInTheLogAndThePanel) {
  // Battery readings (volts behind the divider) around the grade limits 3.91, 3.71, 3.56, and
  // radios without a divider: their supply voltage, graded Low! only from 2.01 V to 3.20 V.
  struct Radio {
    const char* id;
    const char* values;
    const char* reported;  // the text of the status line after the event
    const char* in_panel;  // the tool tip's battery line
    bool warned;
  };
  const Radio radios[] = {
      {"75.4.1.30", "battery=3.91", "Battery=3.91 V:Full", "Battery=3.91 V:Full", false},
      {"75.4.1.31", "battery=3.90", "Battery=3.90 V:Good", "Battery=3.90 V:Good", false},
      {"75.4.1.32", "battery=3.71", "Battery=3.71 V:Good", "Battery=3.71 V:Good", false},
      {"75.4.1.33", "battery=3.70", "Battery=3.70 V:Fair", "Battery=3.70 V:Fair", false},
      {"75.4.1.34", "battery=3.56", "Battery=3.56 V:Fair", "Battery=3.56 V:Fair", false},
      {"75.4.1.35", "battery=3.55", "Battery=3.55 V:Low", "Battery=3.55 V:Low!", true},
      {"75.4.1.36", "battery=none:supply=3.30", "Voltage=3.30 V", "Voltage=3.30 V", false},
      {"75.4.1.37", "battery=none:supply=3.21", "Voltage=3.21 V", "Voltage=3.21 V", false},
      {"75.4.1.38", "battery=none:supply=3.18", "Voltage=3.18 V:Low", "Voltage=3.18 V:Low!", true},
      {"75.4.1.39", "battery=none:supply=1.98", "Voltage=1.98 V", "Voltage=1.98 V", false},
  };
  std::string list;
  for (const Radio& radio : radios)
    list += std::string(list.empty() ? "" : ",") + radio.id + ":" + radio.values;
  Start(list);

  for (const Radio& radio : radios) {
    SCOPED_TRACE(radio.id);
    const std::string id(radio.id);
    const std::string name = "Duvuv #41" + id.substr(id.rfind('.') + 1);
    gateway->SendLine("status " + id);
    ASSERT_TRUE(Sees("Source.TinyMesh: DuvuvID=#41" + id.substr(id.rfind('.') + 1)))
        << program->output();
    // The warning comes first; the radio's line then carries the grade without its "!".
    const std::string warning = "Source.WARNING: " + name + " is reporting 'BatteryLow'! (" +
                                std::string(radio.reported).substr(8, 6) + ")\n";
    if (radio.warned) {
      ASSERT_TRUE(Sees(warning)) << program->output();
    }
    ASSERT_TRUE(Sees(std::string("Source.TinyMesh: Event=Status.GatewayDirect, ") +
                     radio.reported + "\n"))
        << program->output();
    if (!radio.warned) {
      EXPECT_EQ(CountOf(program->output(), warning), 0u);
    }
  }

  // The panel: each radio's tool tip with its graded text; a radio with a low battery marked
  // "!" in its line.
  program->SendLine(":panel");
  ASSERT_TRUE(Sees("Panel of stations and radios (")) << program->output();
  ASSERT_TRUE(Sees("Duvuv #4139 |")) << program->output();
  const std::string& out = program->output();
  const std::string panel = out.substr(out.rfind("Panel of stations and radios ("));
  for (const Radio& radio : radios) {
    const std::string id(radio.id);
    const std::string name = "Duvuv #41" + id.substr(id.rfind('.') + 1);
    const std::size_t line = panel.find("~ " + name + (radio.warned ? " !   |" : "  |"));
    ASSERT_NE(line, std::string::npos) << name << panel;
    const std::string tooltip = panel.substr(line, panel.find("Received by this device", line) - line);
    EXPECT_NE(tooltip.find(std::string("~     ") + radio.in_panel + "\n"), std::string::npos)
        << name << "\n" << tooltip;
  }
  QuitConfirmed(*program);
}

}  // namespace
