// The panel's mouse actions on the real SiMessages and serial line: what a ping sends, to
// whom, and what a delete takes.
#include "duvuv/panel_actions.h"

#include <gtest/gtest.h>

#include "runtime/hex.h"
#include "runtime/message_list.h"
#include "support/srr_world.h"
#include "support/temp_folder.h"

namespace duvuv {
namespace {

using testing_support::SrrWorld;

struct PanelActionsTest : ::testing::Test {
  PanelActionsTest() {
    world.serial_line.write_to_sockets = [this](std::string_view bytes, int socket) {
      socket_writes.emplace_back(socket, std::string(bytes));
    };
    world.actions.gateway_command_11 = [this](int socket) { gateway_commands.push_back(socket); };
    const double now = world.clock.Now();
    world.registry.Special(kGateway, "Duvuv #4100", now);
    world.registry.SetInfo(kGateway, "Gateway");
    world.registry.Special(kRadio, "Duvuv #4123", now);
    world.registry.SetInfo(kRadio, "Hops=2, Latency=0.4s, Signal=-52.5 dBm (+:Good)");
    world.registry.Special(kRadioOnSocket, "Duvuv #4124", now);
    world.registry.SetInfo("$Socket" + std::string(kRadioOnSocket), "6");
    world.registry.Special("Socket$000004", "pc7", now);
    world.registry.StationHeard(31, 2);
    world.registry.SetInfo("$Socket31", "4");
  }
  // A Microgate device heard: from then on every ping is its running-time request.
  void MicrogateHeard() {
    world.registry.Special("Microgate", "Microgate.REI", world.clock.Now(),
                           "Microgate Extended Protocol device");
  }
  void SourceKind(std::int32_t kind) { world.slots.slot(0).kind = kind; }
  std::size_t Warnings() const {
    std::size_t count = 0;
    for (const auto& entry : world.log.messages().entries())
      count += entry.colour == runtime::colour::kWarning;
    return count;
  }

  static constexpr const char* kGateway = "R.4B 04 01 00";
  static constexpr const char* kRadio = "R.4B 04 01 17";
  static constexpr const char* kRadioOnSocket = "R.4B 04 01 18";
  testing_support::TempFolder folder;
  SrrWorld world{folder.path()};
  std::vector<std::pair<int, std::string>> socket_writes;
  std::vector<int> gateway_commands;
};

TEST_F(PanelActionsTest, RadioOnATinyMeshSourceGetsAnAddressedPingAndTheGatewayCommand) {
  SourceKind(ports::kind::kTinyMesh);
  world.actions.Ping(RegistryKey{std::string(kRadio)});
  ASSERT_EQ(world.line->writes.size(), 1u);
  // A serial-data packet to 4B 04 01 17 carrying the wake-up byte and the 0x83 request for
  // 53 (0x35) bytes from offset 0.
  const std::string written = runtime::HexDump(world.line->writes[0], false);
  EXPECT_EQ(written.substr(0, 24), "10 4B 04 01 17 00 11 FF ") << written;
  EXPECT_NE(written.find("02 83 02 00 35"), std::string::npos) << written;
  EXPECT_EQ(gateway_commands, std::vector<int>{-1});

  // The gateway's own line: nothing.
  world.actions.Ping(RegistryKey{std::string(kGateway)});
  EXPECT_EQ(world.line->writes.size(), 1u);
  EXPECT_EQ(gateway_commands.size(), 1u);
  EXPECT_EQ(Warnings(), 0u);
}

TEST_F(PanelActionsTest, EntriesThatCameThroughASocketArePingedOnIt) {
  SourceKind(ports::kind::kTcpIp);
  world.actions.Ping(RegistryKey{std::int64_t{31}});          // a station on socket 4
  world.actions.Ping(RegistryKey{std::string("Socket$000004")});  // the connection itself
  world.actions.Ping(RegistryKey{std::string(kRadioOnSocket)});   // a radio behind socket 6
  ASSERT_EQ(socket_writes.size(), 3u);
  EXPECT_EQ(socket_writes[0].first, 4);
  EXPECT_EQ(runtime::HexDump(socket_writes[0].second, false).substr(0, 9), "FF 02 83 ");
  EXPECT_EQ(socket_writes[1].first, 4);
  EXPECT_EQ(socket_writes[2].first, 6);
  EXPECT_EQ(runtime::HexDump(socket_writes[2].second, false).substr(0, 15), "10 4B 04 01 18 ");
  EXPECT_EQ(gateway_commands, std::vector<int>{6});
  EXPECT_TRUE(world.line->writes.empty());
}

TEST_F(PanelActionsTest, WhatCannotBePingedSaysWhy) {
  MicrogateHeard();
  // A plain serial source: only the Microgate line is pinged (the source's ping).
  world.actions.Ping(RegistryKey{std::string("Microgate")});
  EXPECT_EQ(world.line->writes.size(), 1u);
  world.actions.Ping(RegistryKey{std::string(kRadio)});
  EXPECT_EQ(world.line->writes.size(), 1u);
  EXPECT_EQ(Warnings(), 1u);
  EXPECT_NE(world.log.messages().newest().text.find("Source.Ping: Duvuv #4123: nothing sent"),
            std::string::npos);
  // On a TinyMesh source a station without a socket (or with a damaged socket fact) cannot
  // be reached; no action on the header or on a line that is gone.
  SourceKind(ports::kind::kTinyMesh);
  world.registry.StationHeard(32, 2);
  world.actions.Ping(RegistryKey{std::int64_t{32}});
  world.registry.SetInfo("$Socket32", "");
  world.actions.Ping(RegistryKey{std::int64_t{32}});
  EXPECT_EQ(Warnings(), 3u);
  world.actions.Ping(RegistryKey{std::int64_t{0}});
  world.actions.Ping(RegistryKey{std::string("R.gone")});
  EXPECT_EQ(world.line->writes.size(), 1u);
  EXPECT_EQ(Warnings(), 3u);
  // On a TcpIp source a radio whose connection has closed (its socket fact gone) is not
  // pinged on whatever connections there are.
  SourceKind(ports::kind::kTcpIp);
  world.actions.Ping(RegistryKey{std::string(kRadio)});
  EXPECT_TRUE(socket_writes.empty());
  EXPECT_TRUE(gateway_commands.empty());
  EXPECT_EQ(Warnings(), 4u);
  EXPECT_NE(world.log.messages().newest().text.find(
                "Source.Ping: Duvuv #4123: nothing sent (the connection it was heard on has closed)"),
            std::string::npos);
  SourceKind(ports::kind::kTinyMesh);
  // Without the gateway command wired the radio's ping still goes out.
  world.actions.gateway_command_11 = nullptr;
  world.actions.Ping(RegistryKey{std::string(kRadio)});
  EXPECT_EQ(world.line->writes.size(), 2u);
}

// With a Microgate device registered, a ping is its running-time request whatever the source
// and whoever is pinged: twice in one write, unframed, the second with "b".
TEST_F(PanelActionsTest, WithAMicrogateDeviceEveryPingAsksItsRunningTime) {
  world.flags.debug = true;  // the request's line is a debug line
  MicrogateHeard();
  SourceKind(ports::kind::kTinyMesh);
  world.actions.Ping(RegistryKey{std::string(kRadio)});
  SourceKind(ports::kind::kComSiEP);
  world.actions.Ping(RegistryKey{std::string("Microgate")});
  ASSERT_EQ(world.line->writes.size(), 2u);
  const std::string request = "\x13R 0B000000000006000000000000000000000060000S\r";
  std::string again = request;
  again[4] = 'b';
  for (const std::string& written : world.line->writes)
    EXPECT_EQ(runtime::HexDump(written, false), runtime::HexDump(request + again, false));
  std::size_t requests = 0;
  for (const auto& entry : world.log.messages().entries())
    requests += entry.text.find("Source.Microgate.Request: Tick=B, Info=RunningTime") !=
                std::string::npos;
  EXPECT_EQ(requests, 2u);
}

TEST_F(PanelActionsTest, DeleteTakesTheLineAndItsFacts) {
  world.registry.SetInfo("Duvuv #4123", kRadio);
  world.actions.Delete(RegistryKey{std::string(kRadio)});
  EXPECT_FALSE(world.registry.seen().contains(RegistryKey{std::string(kRadio)}));
  EXPECT_FALSE(world.registry.HasInfo(kRadio));
  EXPECT_FALSE(world.registry.HasInfo("Duvuv #4123"));
  world.actions.Delete(RegistryKey{std::int64_t{0}});
  EXPECT_TRUE(world.registry.seen().contains(RegistryKey{std::int64_t{0}}));
}

}  // namespace
}  // namespace duvuv
