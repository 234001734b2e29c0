// TinyMesh gateways behind a TcpIp source on loopback with the real program: packets whose TCP
// segments end anywhere, radios on several connections, and the panel's ping through the
// connection a radio was heard on.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/punch_record.h"
#include "host/clock.h"
#include "host/date.h"
#include "runtime/hex.h"
#include "si/si_codec.h"
#include "support/loopback.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::CountOf;
using testing_support::QuitConfirmed;
using testing_support::FreePort;
using testing_support::LoopbackConnection;
using testing_support::ProgramDriver;
using testing_support::TempFolder;

// The 18-byte header of a packet of the own network ("QVRT") from radio 75.4.1.`radio`: RSSI
// 100, level 1, `hops`, counter 1, latency 400 ms, then type and detail.
std::string Header(int length, int radio, int type, int detail, int hops = 1) {
  std::string h;
  h += static_cast<char>(length);
  h += "QVRT";
  for (int b : {75, 4, 1, radio}) h += static_cast<char>(b);
  for (int b : {100, 1, hops, 0, 1, 0, 40, type, detail}) h += static_cast<char>(b);
  return h;
}

// A serial-data packet carrying the D3 record (with its wake-up byte) of a punch at 10:00 +
// `seconds`.
std::string PunchPacket(int radio, std::int32_t chip, std::int32_t code, int seconds) {
  core::PunchRecord punch;
  punch.ChipNr = chip;
  punch.CodeNr = code;
  punch.StationMode = 2;
  punch.PunchTime = std::floor(host::SystemClock().Now()) + (36000 + seconds) / host::kSecondsPerDay;
  const std::string frame = si::BuildTransRec(punch, /*with_mode=*/true, /*framed=*/true, 0);
  return Header(static_cast<int>(18 + frame.size()), radio, 0x10, 0x00) + frame;
}

// A 35-byte status event: node kind 0, no next hop, 23 °C, battery reading 0x0B63 (3.96 V),
// hardware 2.01, firmware 1.07.
std::string StatusPacket(int radio, int hops = 1) {
  return Header(35, radio, 0x02, 0x09, hops) +
         runtime::ParseHexImage("00 00 00 00 00 00 97 82 00 00 00 0B 63 02 01 01 07");
}

struct TinyMeshTcpIpWireTest : ::testing::Test {
  void SetUp() override {
    port = FreePort();
    folder.Write("Zeb_Duvuv.ini",
                 fmt::format("[LastUsed]\nSource=TcpIp: Server to receive TCP/IP punches\n"
                             "Target=FILE: Write punches to a file\n"
                             "[TcpIp]\nSource=localhost:{}\n"
                             "[FILE]\nFilePath=p.txt\nOutput=%ChipNr%;%CodeNr%%NewLine%\n",
                             port));
    program = std::make_unique<ProgramDriver>(
        ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
    ASSERT_TRUE(program->WaitFor("READY")) << program->output();
  }
  LoopbackConnection Connect() {
    LoopbackConnection connection = LoopbackConnection::Connect(port);
    EXPECT_TRUE(connection.ok());
    EXPECT_TRUE(program->WaitFor("Source.SocketAccept")) << program->output();
    return connection;
  }
  // Lets the program take what came in a read of its own.
  void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }
  std::string Punches() { return folder.Exists("p.txt") ? folder.Read("p.txt") : ""; }
  void Quit() { QuitConfirmed(*program); }

  int port = 0;
  TempFolder folder;
  std::unique_ptr<ProgramDriver> program;
};

// A converter forwards the gateway's bytes as they come: a TCP segment may end inside a
// packet's header. Each packet is still taken whole, once, with its radio.
TEST_F(TinyMeshTcpIpWireTest, PacketsCutAnywhereInTheirHeaderArriveWhole) {
  LoopbackConnection gateway = Connect();
  ASSERT_TRUE(gateway.Write(StatusPacket(23)));
  ASSERT_TRUE(program->WaitFor("Source.TinyMesh: DuvuvID=#4123")) << program->output();

  constexpr int kLastCut = 18;
  for (int cut = 1; cut <= kLastCut; ++cut) {
    const std::string packet = PunchPacket(23, 7000 + cut, 31, cut * 10);
    ASSERT_TRUE(gateway.Write(packet.substr(0, cut)));
    Pause();
    ASSERT_TRUE(gateway.Write(packet.substr(cut)));
    Pause();
  }
  // A status event of a radio not heard before, cut inside its header.
  const std::string status = StatusPacket(24, 2);
  ASSERT_TRUE(gateway.Write(status.substr(0, 10)));
  Pause();
  ASSERT_TRUE(gateway.Write(status.substr(10)));
  ASSERT_TRUE(program->WaitFor("Source.TinyMesh: DuvuvID=#4124, Hops=2")) << program->output();

  // A second gateway's connection (or the first one's after a reconnect), whose very first
  // packet is cut before its system ID is whole.
  LoopbackConnection second = Connect();
  const std::string first = PunchPacket(30, 7100, 32, 500);
  ASSERT_TRUE(second.Write(first.substr(0, 3)));
  Pause();
  ASSERT_TRUE(second.Write(first.substr(3)));

  for (int wait = 0; wait < 50 && CountOf(Punches(), "\r\n") < kLastCut + 1; ++wait) Pause();
  const std::string punches = Punches();
  for (int cut = 1; cut <= kLastCut; ++cut)
    EXPECT_EQ(CountOf(punches, fmt::format("{};31\r\n", 7000 + cut)), 1u) << "cut " << cut;
  EXPECT_EQ(CountOf(punches, "7100;32\r\n"), 1u);
  EXPECT_EQ(CountOf(program->output(), "Unknown message format"), 0u) << program->output();
  EXPECT_EQ(CountOf(program->output(), "Discarding remaining buffer"), 0u) << program->output();
  Quit();
}

}  // namespace
