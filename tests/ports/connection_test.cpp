#include "ports/connection.h"

#include <gtest/gtest.h>

#include "support/ports_world.h"

namespace {

using ports::kind::kComSiEP;
using ports::kind::kFILE;
using ports::kind::kTcpIp;
using testing_support::PortsWorld;

bool Logged(const PortsWorld& world, const std::string& text) {
  return world.LogText().find(text) != std::string::npos;
}

TEST(ConnectionTest, ChooserTextSelectsTheKindForTheSlotsRole) {
  struct Case {
    int slot;
    const char* text;
    std::int32_t kind;
  };
  const Case cases[] = {
      {1, "FILE: Write punches to a file", kFILE},
      {1, "file:x", kFILE},
      {1, "SIRAPv1: localhost:10001:CLIENT", ports::kind::kSIRAPv1},
      {0, "TcpIp: Server to receive TCP/IP punches", kTcpIp},
      {0, "ROCread: WebClient for Zeb.Duvuv/Mobile", ports::kind::kROCread},
      {0, "FILE: Write punches to a file", ports::kind::kInvalid},  // not a source
      {1, "ROCread: x", ports::kind::kInvalid},                     // not a target
      {0, "ttyUSB0: SPORTident USB to UART", kComSiEP},
      {1, "/dev/pts/4", kComSiEP},
      {1, "", ports::kind::kInvalid},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ports::Connection::KindFromChooserText(c.slot, c.text), c.kind) << c.text;
}

TEST(ConnectionTest, TargetConnectsAndDisconnects) {
  PortsWorld world;
  world.RegisterKind(kFILE);
  world.WriteIni("[FilterPunch]\nTarget=INCLUDE,31\n");
  world.Connect(1, "FILE: punches.txt");

  const auto& slot = world.slots.slot(1);
  EXPECT_EQ(slot.kind, kFILE);
  EXPECT_EQ(slot.view.toggle_caption, "Disconnect");
  EXPECT_EQ(slot.view.toggle_colour, ports::toggle_colour::kReady);
  EXPECT_TRUE(slot.view.chooser_locked);
  EXPECT_TRUE(slot.view.test_enabled);
  EXPECT_EQ(world.window.slot(1).status, "Status: initialised, ready");
  EXPECT_TRUE(Logged(world, "Target.FILE: Connected to 'FILE: punches.txt'"));
  EXPECT_TRUE(Logged(world, "Target.WARNING: Don't forget there is a punch filter defined for "
                            "this target:\r\n"));
  EXPECT_TRUE(Logged(world, "Target.FilterPunch: Target=INCLUDE,31"));
  EXPECT_NE(world.IniText().find("[LastUsed]\nTarget=FILE: punches.txt"), std::string::npos);
  EXPECT_TRUE(world.slots.PollingRunning());

  world.connection.PressToggle(1, false);
  EXPECT_EQ(slot.kind, ports::kind::kInvalid);
  EXPECT_EQ(slot.handle, ports::kNoHandle);
  EXPECT_EQ(slot.view.toggle_caption, "Connect");
  EXPECT_FALSE(slot.view.test_enabled);
  EXPECT_FALSE(slot.view.chooser_locked);
  EXPECT_EQ(world.window.slot(1).status, "Status: disconnected");
  EXPECT_TRUE(Logged(world, "Target.FILE: Disconnected"));
  EXPECT_EQ(world.calls, (std::vector<std::string>{"open 1", "close 1"}));
}

TEST(ConnectionTest, FailedOpenReportsAndCanBeRetriedAtOnce) {
  PortsWorld world;
  world.RegisterKind(kFILE, /*open_fails=*/true);
  world.Connect(1, "FILE: /nowhere/x.txt");
  const auto& slot = world.slots.slot(1);
  EXPECT_EQ(slot.kind, ports::kind::kInvalid);
  EXPECT_FALSE(slot.view.toggle_down);
  EXPECT_EQ(slot.view.toggle_caption, "Connect");
  EXPECT_EQ(slot.view.toggle_colour, ports::toggle_colour::kFailed);
  EXPECT_EQ(slot.view.chooser_text, "FILE: /nowhere/x.txt");
  EXPECT_TRUE(Logged(world, "Target.ERROR: Unable to initialise port 'FILE: /nowhere/x.txt'!"));
  EXPECT_FALSE(Logged(world, "Connected"));

  world.RegisterKind(kFILE);
  world.connection.PressToggle(1, true);
  EXPECT_EQ(slot.kind, kFILE);
}

TEST(ConnectionTest, KindWithoutHandlerIsAnInvalidProtocol) {
  PortsWorld world;
  world.Connect(1, "ODBC: DSN=events");
  EXPECT_TRUE(Logged(world, "Target.ToggleConnect.ERROR: Invalid Protocol! (18=ODBC)"));
  EXPECT_TRUE(Logged(world, "Target.ERROR: Unable to initialise port 'ODBC: DSN=events'!"));
  EXPECT_EQ(world.slots.slot(1).kind, ports::kind::kInvalid);
}

TEST(ConnectionTest, SourcePollingIntervalAndFirstPing) {
  struct Case {
    const char* watchdog;
    int interval;
  };
  const Case cases[] = {{"20", 50}, {"5000", 1000}, {"abc", 50}, {"120 # x", 120}};
  for (const auto& c : cases) {
    PortsWorld world;
    world.RegisterKind(kComSiEP);
    world.WriteIni(std::string("[Heartbeat]\nWatchDog=") + c.watchdog + "\n");
    world.Connect(0, "ttyUSB0: station");
    EXPECT_EQ(world.slots.PollingIntervalMs(), c.interval) << c.watchdog;
    EXPECT_TRUE(world.slots.ping_due);
    EXPECT_TRUE(world.slots.heartbeat.enabled);
    EXPECT_EQ(world.window.slot(0).status, "Status: connected, polling...");
  }
}

TEST(ConnectionTest, ShiftSuppressesTheFirstPingAndTcpIpStartsTheLongTermCounterAt99) {
  PortsWorld world;
  world.RegisterKind(kComSiEP);
  world.window.key_state = [](ui::Key key) { return key == ui::Key::kShift; };
  world.Connect(0, "ttyUSB0: station");
  EXPECT_FALSE(world.slots.ping_due);

  PortsWorld tcp;
  tcp.RegisterKind(kTcpIp);
  tcp.Connect(0, "TcpIp: Server to receive TCP/IP punches");
  EXPECT_EQ(tcp.slots.long_term_counter, 99);
  EXPECT_FALSE(tcp.slots.ping_due);
}

TEST(ConnectionTest, SourceDisconnectKeepsAHistoryOfBusyConnections) {
  PortsWorld world;
  world.RegisterKind(kTcpIp);
  world.WriteIni("[LastUsed]\nLog=a=1; b=2; c=3; d=4; e=5\n");
  for (std::int32_t count : {99, 100}) {
    world.Connect(0, "TcpIp: Server to receive TCP/IP punches");
    for (std::int32_t i = 0; i < count; ++i) world.slots.CountReceivedPunch();
    world.connection.PressToggle(0, false);
  }
  EXPECT_NE(world.IniText().find("Log=2024-05-01:TcpIp=100; a=1; b=2; c=3; d=4\n"),
            std::string::npos)
      << world.IniText();
  EXPECT_TRUE(Logged(world, "Source.TcpIp: Disconnected (received 99 punches since connect)"));
  EXPECT_EQ(world.slots.received_count, 0);
}

TEST(ConnectionTest, TinyMeshHistoryEntryLogsTheNetworkMapAndNamesTheGateway) {
  struct Case {
    std::int32_t kind;
    std::int32_t punches;
    bool map_logged;
    const char* history;  // nullptr: none written
  };
  const Case cases[] = {
      {ports::kind::kTinyMesh, 100, true, "Log=2024-05-01:TinyMesh#4100=100;"},
      {ports::kind::kTinyMesh, 99, false, nullptr},
      {kComSiEP, 100, false, "Log=2024-05-01:ComSiEP=100;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    PortsWorld world;
    world.RegisterKind(kComSiEP);
    world.RegisterKind(ports::kind::kTinyMesh);
    world.connection.network_map = [] { return std::string("Duvuv #4100 | 10:00:00, Gateway"); };
    world.connection.source_identification = [](std::int32_t kind) {
      return std::string(kind == ports::kind::kTinyMesh ? "#4100" : "");
    };
    world.Connect(0, "ttyUSB0: gateway");
    world.slots.slot(0).kind = c.kind;  // recognised as a TinyMesh gateway
    for (std::int32_t i = 0; i < c.punches; ++i) world.slots.CountReceivedPunch();
    world.connection.PressToggle(0, false);
    EXPECT_EQ(Logged(world, "Source.TinyMesh.NetMap: Duvuv #4100 | 10:00:00, Gateway"),
              c.map_logged);
    if (c.history) {
      EXPECT_NE(world.IniText().find(c.history), std::string::npos) << world.IniText();
    } else {
      EXPECT_EQ(world.IniText().find("Log="), std::string::npos) << world.IniText();
    }
  }
}

TEST(ConnectionTest, SourceDisconnectDiscardsTheBufferWithAWarning) {
  PortsWorld world;
  world.RegisterKind(kComSiEP);
  world.Connect(0, "ttyUSB0: station");
  world.slots.InsertIntoSourceBuffer(std::string("\x02\xD3\x0D", 3));
  world.connection.PressToggle(0, false);
  EXPECT_TRUE(Logged(world, "Source.WARNING: Discarding remaining buffer! [3] 02 D3 0D"));
  EXPECT_TRUE(world.slots.source_buffer.empty());
  EXPECT_FALSE(world.slots.ping_due);
  EXPECT_FALSE(world.slots.heartbeat.enabled);
}

TEST(ConnectionTest, ReconnectTriesOnceWithinTheLookBack) {
  PortsWorld world;
  world.RegisterKind(kFILE);
  world.Connect(1, "FILE: x");
  bool retrying = false;
  EXPECT_TRUE(world.connection.AttemptReconnect(1, retrying));
  EXPECT_TRUE(retrying);
  EXPECT_TRUE(Logged(world, "Target.FILE: Disconnected, attempting auto-reconnect..."));

  bool second_chain = false;
  EXPECT_FALSE(world.connection.AttemptReconnect(1, second_chain));
  EXPECT_EQ(world.slots.slot(1).kind, ports::kind::kInvalid);

  // Enough other messages later, a new attempt is made again.
  for (int i = 0; i < 9; ++i) world.log.LogMessage("other");
  world.connection.PressToggle(1, true);
  bool third_chain = false;
  EXPECT_TRUE(world.connection.AttemptReconnect(1, third_chain));
}

}  // namespace
