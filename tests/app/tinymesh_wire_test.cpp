// The program against the simulated TinyMesh gateway (tools/station_sim --gateway tinymesh) on
// a pseudo-terminal: punches from radios of the mesh, the radios in the log and the panel (with
// an SRR ping record), the configuration check, the UART loop and the status upload.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/local_web.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::CountOf;
using testing_support::QuitConfirmed;
using testing_support::LocalWebServer;
using testing_support::ProgramDriver;
using testing_support::TempFolder;

// Three radios one, two and three hops away: excellent, good and poor signal, no, some and
// much latency, a full battery, a weaker one and none (the supply instead).
const std::vector<std::string> kMesh = {
    "--gateway", "tinymesh", "--radios",
    "75.4.1.23:rssi=70:hops=1:latency=0:battery=3.9:code=41,"
    "75.4.1.24:rssi=120:hops=2:latency=400:battery=3.6:code=42,"
    "75.4.1.25:rssi=170:hops=3:latency=1200:battery=none:supply=3.3:code=43",
    "--stay"};

struct Gateway {
  explicit Gateway(std::vector<std::string> options) : driver(ZEB_STATION_SIM, options) {
    path = testing_support::StationPtyPath(driver);
  }
  // Waits for a line of the simulator's log (in order, as the program driver reads).
  bool Logs(const std::string& text, int timeout_ms = 10000) {
    return driver.WaitFor(text, timeout_ms);
  }
  ProgramDriver driver;
  std::string path;
};

struct TinyMeshWireTest : ::testing::Test {
  void Start(const std::string& path, const std::string& extra_ini = "") {
    folder.Write("Zeb_Duvuv.ini", "[LastUsed]\nSource=" + path +
                                      "\nTarget=FILE: Write punches to a file\n"
                                      "[FILE]\nFilePath=punches.txt\n"
                                      "Output=%ChipNr%;%CodeNr%;%StationModeNum%%NewLine%\n"
                                      "[Config]\nDebug=YES\n" +
                                      extra_ini);
    program = std::make_unique<ProgramDriver>(
        ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
    ASSERT_TRUE(program->WaitFor("Source.ComSiEP: Connected to '" + path + "'"))
        << program->output();
  }
  bool Sees(const std::string& text, int timeout_ms = 10000) {
    return program->WaitFor(text, timeout_ms);
  }
  void Quit() { QuitConfirmed(*program); }

  TempFolder folder;
  std::unique_ptr<ProgramDriver> program;
};

TEST_F(TinyMeshWireTest, PunchesOfThreeRadiosArriveOnceAndEachRadioIsShownWithItsLink) {
  Gateway gateway(kMesh);
  ASSERT_FALSE(gateway.path.empty()) << gateway.driver.output();
  Start(gateway.path);

  // The query on connect finds the gateway; it is asked for its configuration, which is sound.
  ASSERT_TRUE(gateway.Logs("command 0x13 (query) for gateway 75.4.0.1")) << gateway.driver.output();
  ASSERT_TRUE(gateway.Logs("command 0x11 (configuration memory) for gateway 75.4.0.1"))
      << gateway.driver.output();

  // Each radio reports its status first (the program then queries it once more).
  for (const char* radio : {"75.4.1.23", "75.4.1.24", "75.4.1.25"})
    gateway.driver.SendLine(std::string("status ") + radio);

  // Four punches from each radio, then damage on the way: a split packet, two packets in one
  // read, garbage in front of a packet. Each chip with the code of the station behind its radio.
  struct Sent {
    int chip;
    const char* radio;
    int code;
    const char* damage;
  };
  std::vector<Sent> sent;
  int chip = 600001;
  for (int round = 0; round < 4; ++round) {
    sent.push_back({chip++, "75.4.1.23", 41, nullptr});
    sent.push_back({chip++, "75.4.1.24", 42, nullptr});
    sent.push_back({chip++, "75.4.1.25", 43, nullptr});
  }
  sent.push_back({chip++, "75.4.1.24", 42, "split"});
  sent.push_back({chip++, "75.4.1.25", 43, "join"});
  sent.push_back({chip++, "75.4.1.23", 41, nullptr});
  sent.push_back({chip++, "75.4.1.25", 43, "garbage"});
  for (const Sent& s : sent) {
    if (s.damage) gateway.driver.SendLine(std::string("damage ") + s.damage);
    gateway.driver.SendLine(fmt::format("radio-punch {} {}", s.radio, s.chip));
  }
  ASSERT_TRUE(Sees(fmt::format("Target: Punch sent! (FILE, ChipNr={}", sent.back().chip)))
      << program->output();

  // Each radio with its hops, latency and signal grade, and the battery of its status (the
  // supply voltage of the radio without a battery divider).
  const std::string& log = program->output();
  for (const char* line :
       {"Source.TinyMesh: DuvuvID=#4123, Hops=1, Latency=0.0s, Signal=-35.0 dBm (*)\n",
        "Source.TinyMesh: Event=Status.GatewayDirect, Battery=3.90 V:Good\n",
        "Source.TinyMesh: DuvuvID=#4124, Hops=2, Latency=0.4s, Signal=-60.0 dBm (+)\n",
        "Source.TinyMesh: Event=Status.RouterSingle, Battery=3.60 V:Fair\n",
        "Source.TinyMesh: DuvuvID=#4125, Hops=3, Latency=1.2s, Signal=-85.0 dBm (-)\n",
        "Source.TinyMesh: Event=Status.RouterSingle, Voltage=3.30 V\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }

  // The panel: each radio with its grade, latency and battery; the SRR ping record of the
  // first radio's module adds its statistics.
  gateway.driver.SendLine("srr-ping 75.4.1.23 1200");
  ASSERT_TRUE(Sees("Source.Ping_v2: ComBase.Stats=1200.")) << program->output();
  // The panel's lines follow the registry on the next tick of the clock: ask until they do.
  std::string panel;
  for (int i = 0; i < 10 && panel.find("Received by this device: 43") == std::string::npos; ++i) {
    program->SendLine(":panel");
    ASSERT_TRUE(Sees("Panel of stations and radios (")) << program->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    panel = program->output().substr(program->output().rfind("Panel of stations"));
  }
  const struct {
    const char* radio;
    std::vector<std::string> lines;
  } radios[] = {{"Duvuv #4123",
                 {"Hops=1, Latency=0.0s, Signal=-35.0 dBm (*:Excellent)", "Battery=3.90 V:Good",
                  "ComBase.Stats=1200.37.2.0.7, Firmware=2.13", "Received by this device: 41"}},
                {"Duvuv #4124",
                 {"Hops=2, Latency=0.4s, Signal=-60.0 dBm (+:Good)", "Battery=3.60 V:Fair",
                  "Received by this device: 42"}},
                {"Duvuv #4125",
                 {"Hops=3, Latency=1.2s, Signal=-85.0 dBm (-:Poor)", "Voltage=3.30 V",
                  "Received by this device: 43"}}};
  for (const auto& radio : radios) {
    std::size_t start = panel.find(std::string("~ ") + radio.radio + "  |");
    ASSERT_NE(start, std::string::npos) << radio.radio << panel;
    const std::string block = panel.substr(start, panel.find("~ Duvuv", start + 1) - start);
    for (const std::string& line : radio.lines)
      EXPECT_NE(block.find("~     " + line + "\n"), std::string::npos) << line << "\n" << block;
  }

  // In TinyMesh mode the program's own frames go out as packets: a ping to all radios.
  program->SendLine(":heartbeat");
  ASSERT_TRUE(gateway.Logs("serial data for all radios")) << gateway.driver.output();
  ASSERT_TRUE(Sees("Source.EC_GetSysVal.Response: CodeNr=43")) << program->output();

  // Every punch once at the FILE target, with the code of the station behind its radio.
  Quit();
  const std::string file = folder.Read("punches.txt");
  for (const Sent& s : sent) {
    EXPECT_EQ(CountOf(file, fmt::format("{};{};", s.chip, s.code)), 1u) << s.chip << "\n" << file;
  }
  EXPECT_EQ(CountOf(file, "\n"), sent.size()) << file;
}

TEST_F(TinyMeshWireTest, RadioWithAWrongConfigurationIsCorrected) {
  Gateway gateway({"--gateway", "tinymesh", "--radios", "75.4.1.23,75.4.1.24:hops=2", "--stay"});
  ASSERT_FALSE(gateway.path.empty()) << gateway.driver.output();
  // Low RF power, address 3 set, the node type of a gateway, address 17 off; a model whose
  // standard channel is not the 8 this radio uses.
  gateway.driver.SendLine("memory 75.4.1.24 1=3 3=1 6=3 17=0");
  gateway.driver.SendLine("model 75.4.1.24 RC1780HP-TM,FW1.07");
  ASSERT_TRUE(gateway.Logs("model of radio 75.4.1.24")) << gateway.driver.output();
  Start(gateway.path);
  ASSERT_TRUE(gateway.Logs("command 0x11 (configuration memory) for gateway 75.4.0.1"))
      << gateway.driver.output();

  gateway.driver.SendLine("config 75.4.1.24");
  ASSERT_TRUE(Sees("Do you wish to set maximum RF power?")) << program->output();
  program->SendLine("y");
  // RF power first (asked), then the silent corrections in their order; the rest 00.
  ASSERT_TRUE(
      gateway.Logs("packet [40] 28 4B 04 01 18 03 03 03 01 05 03 00 06 04 11 02 00 00 00 "
                   "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00: "
                   "configuration for radio 75.4.1.24"))
      << gateway.driver.output();
  ASSERT_TRUE(Sees("Source.TinyMesh.WARNING: Non-standard RF-channel 8 configured for this Duvuv!"))
      << program->output();

  // Corrected, the radio's memory passes: no second configuration packet.
  gateway.driver.SendLine("config 75.4.1.24");
  ASSERT_TRUE(Sees("Non-standard RF-channel 8 configured for this Duvuv!")) << program->output();
  ASSERT_FALSE(gateway.Logs("configuration for radio", 1500)) << gateway.driver.output();
  Quit();
}

// A punch packet whose bytes are on the line when the gateway goes away: the half packet is
// discarded with the connection, not glued to the first bytes of the gateway that replaces it.
TEST_F(TinyMeshWireTest, GatewayLostMidPacketAndReplacedKeepsEveryWholePunchOnce) {
  Gateway first({"--gateway", "tinymesh", "--radios", "75.4.1.23:code=41", "--stay"});
  ASSERT_FALSE(first.path.empty()) << first.driver.output();
  Gateway second({"--gateway", "tinymesh", "--radios", "75.4.1.23:code=41", "--stay"});
  ASSERT_FALSE(second.path.empty()) << second.driver.output();
  Start(first.path);
  ASSERT_TRUE(first.Logs("command 0x11 (configuration memory) for gateway 75.4.0.1"))
      << first.driver.output();
  // The radio's answer to the heartbeat's ping is in, so nothing follows the half packet.
  ASSERT_TRUE(Sees("Source.EC_GetSysVal.Response: CodeNr=41")) << program->output();
  for (int chip : {600001, 600002})
    first.driver.SendLine(fmt::format("radio-punch 75.4.1.23 {}", chip));
  ASSERT_TRUE(Sees("Target: Punch sent! (FILE, ChipNr=600002")) << program->output();

  // The header and the first bytes of a punch frame, then the gateway is killed.
  const std::string half =
      "26 51 56 52 54 4B 04 01 17 64 01 01 00 09 00 14 10 00 FF 02 D3 0D 80 29";
  first.driver.SendLine("raw " + half);
  ASSERT_TRUE(Sees("Source.ComRead: [24] " + half)) << program->output();
  first.driver.Signal(SIGKILL);
  ASSERT_TRUE(Sees("Source.WARNING: Discarding remaining buffer! [24] " + half))
      << program->output();

  program->SendLine(":connect 0 " + second.path);
  ASSERT_TRUE(Sees("Source.ComSiEP: Connected to '" + second.path + "'")) << program->output();
  for (int chip : {600003, 600004, 600005})
    second.driver.SendLine(fmt::format("radio-punch 75.4.1.23 {}", chip));
  ASSERT_TRUE(Sees("Target: Punch sent! (FILE, ChipNr=600005")) << program->output();
  Quit();
  const std::string file = folder.Read("punches.txt");
  for (int chip = 600001; chip <= 600005; ++chip)
    EXPECT_EQ(CountOf(file, fmt::format("{};41;", chip)), 1u) << chip << "\n" << file;
  EXPECT_EQ(CountOf(file, "\n"), 5u) << file;
}

// The RF power question holds the program for up to 10 s: punches that come meanwhile wait on
// the line and are relayed afterwards, each once and in their order.
TEST_F(TinyMeshWireTest, PunchesDuringTheUnansweredRfPowerQuestionAreRelayedInOrder) {
  Gateway gateway({"--gateway", "tinymesh", "--radios", "75.4.1.23:code=41", "--stay"});
  ASSERT_FALSE(gateway.path.empty()) << gateway.driver.output();
  gateway.driver.SendLine("memory 75.4.1.23 1=2");
  Start(gateway.path);
  ASSERT_TRUE(gateway.Logs("command 0x11 (configuration memory) for gateway 75.4.0.1"))
      << gateway.driver.output();
  gateway.driver.SendLine("config 75.4.1.23");
  ASSERT_TRUE(Sees("Do you wish to set maximum RF power?")) << program->output();
  for (int chip = 600001; chip <= 600006; ++chip)
    gateway.driver.SendLine(fmt::format("radio-punch 75.4.1.23 {}", chip));
  ASSERT_TRUE(Sees("n (default)", 15000)) << program->output();
  ASSERT_TRUE(Sees("Target: Punch sent! (FILE, ChipNr=600006")) << program->output();
  Quit();
  const std::string file = folder.Read("punches.txt");
  std::string expected;
  for (int chip = 600001; chip <= 600006; ++chip) expected += fmt::format("{};41;2\r\n", chip);
  EXPECT_EQ(file, expected);
}

TEST_F(TinyMeshWireTest, EchoingGatewayLineIsReportedAsAUartLoop) {
  Gateway gateway({"--gateway", "tinymesh", "--echo", "--stay"});
  ASSERT_FALSE(gateway.path.empty()) << gateway.driver.output();
  Start(gateway.path);
  ASSERT_TRUE(gateway.Logs("SEND echo: [10] 0A 00 00 00 00 00 03 13 00 00"))
      << gateway.driver.output();
  ASSERT_TRUE(Sees("Source.WARNING: UART-loop detected - is the Gateway switched on?"))
      << program->output();
  // No punch has come since connect: the source is disconnected (so quitting asks nothing).
  ASSERT_TRUE(Sees("Source.ComSiEP: Disconnected")) << program->output();
  program->SendLine(":quit");
  EXPECT_EQ(program->WaitForExit(), 0) << program->output();
}

TEST_F(TinyMeshWireTest, StatusUploadReachesTheWebServiceWhenSwitchedOn) {
  LocalWebServer server;
  Gateway gateway({"--gateway", "tinymesh", "--radios", "75.4.1.23:hops=2:battery=3.9", "--stay"});
  ASSERT_FALSE(gateway.path.empty()) << gateway.driver.output();
  Start(gateway.path, "[TinyMesh]\nUploadStatus=YES\nWebServiceURL=" + server.Url("/") + "\n");
  ASSERT_TRUE(gateway.Logs("command 0x11 (configuration memory) for gateway 75.4.0.1"))
      << gateway.driver.output();

  gateway.driver.SendLine("status 75.4.1.23 1");
  // The radio's name goes as %234123: a bare "#" would end the path at the web server.
  const std::string path = "/status/?SystemID=51+56+52+54&DuvuvID=%234123&LastSeen=";
  ASSERT_TRUE(Sees("Source.TinyMesh: UploadStatus=" + server.Url(path))) << program->output();
  ASSERT_TRUE(Sees("Event=Status.RouterSingle")) << program->output();

  // A radio's upload runs in the background: the request arrives a little later.
  std::string upload;
  for (int i = 0; i < 100 && upload.empty(); ++i) {
    for (const std::string& request : server.Requests()) {
      if (request.find(path) != std::string::npos) upload = request;
    }
    if (upload.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(upload.find("&MoreInfo=Status.RouterSingle,+Battery=3.90+V:Good,+Hops=2,+Latency=0.2s,"
                        "+Signal=-50.0+dBm+(%2B:Good)"),
            std::string::npos)
      << testing::PrintToString(server.Requests()) << program->output();
  Quit();
}

}  // namespace
