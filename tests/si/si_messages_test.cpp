#include "si/chip_readout.h"
#include "si/si_messages.h"
#include "si/station_emulation.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "duvuv/radio_registry.h"
#include "host/date.h"
#include "runtime/hex.h"
#include "si/serial_line.h"
#include "si/si_frame.h"
#include "support/fake_serial_device.h"
#include "support/pipeline_world.h"
#include "support/ports_world.h"

namespace {

using runtime::ParseHexImage;

// The message handler between scripted messages and the pipeline of fake targets; the source
// slot (and Target) of the slot table write into `written`.
struct SiMessagesTest : ::testing::Test, testing_support::PipelineWorld {
  SiMessagesTest() {
    // Friday 2024-05-03 is the day the day-of-week rule picks for TD 0x0B.
    world.clock.Set(host::DateFromYmd(2024, 5, 3) + host::TimeFromHms(13, 0, 5));
    slots.SetKind(1, 15);
    for (int slot : {0, 1}) {
      auto& s = ports.slots.slot(slot);
      s.kind = ports::kind::kComSiEP;
      s.handle = 3;
      auto resource = std::make_unique<si::SerialResource>();
      resource->device = std::make_unique<testing_support::RecordingSerialDevice>(&written[slot]);
      s.resource = std::move(resource);
    }
  }
  void Handle(int slot, const std::string& hex) {
    int socket = -1;
    messages.HandleMessage(slot, ParseHexImage(hex), socket);
  }
  bool Logged(const std::string& text) const {
    return world.LogText().find(text) != std::string::npos;
  }

  testing_support::PortsWorld ports;
  duvuv::RadioRegistry registry{world.clock};
  std::string written[2];
  std::deque<std::string> queued;
  si::SerialLine line{{world.settings, world.log, world.errors, flags, world.clock, ports.slots,
                       ports.connection, [] { return std::unique_ptr<host::SerialDevice>(); }}};
  si::ChipReadout readout{{world.settings, world.log, flags, world.clock, world.window, ports.slots,
                           line, intake}};
  si::StationEmulation emulation{{world.settings, world.log, flags, world.clock, ports.slots, line,
                                  readout, [this](int slot, std::int32_t kind) {
                                    messages.SetPortProtocol(slot, kind);
                                  }}};
  si::SiMessages messages{{world.settings, world.log, flags, world.clock, world.window, ports.slots,
                           line, intake, modes, registry, readout, emulation, [this](int, int) {
                             if (queued.empty()) return std::string();
                             std::string next = queued.front();
                             queued.pop_front();
                             return next;
                           }}};
};

TEST_F(SiMessagesTest, TransmitRecordsBecomePunches) {
  struct Case {
    const char* message;
    std::int32_t code, chip, mode, sub_sec;
    const char* time;
  };
  const Case cases[] = {
      {"D3 00 1F 00 01 E2 40 0B 0E 10 80 00 00 00", 31, 57920, 0, 128, "13:00:00"},
      {"D3 80 1F 00 03 30 39 0B 0E 10 00 44 00 01", 31, 312345, 4, 0, "13:00:00"},
      {"D3 00 20 00 0F 42 40 0B 0E 11 00 12 00 01", 32, 1000000, 18, 0, "13:00:01"},
      // 0x53: TD, code, three chip bytes, unused, TH TL, sub-second in 1/20 s, CRC
      {"53 0B 21 00 30 39 00 0E 12 0A 00 00", 33, 12345, 0, 128, "13:00:02"},
  };
  for (const auto& c : cases) {
    Handle(0, c.message);
    ASSERT_NE(ring.Recent(0).ChipNr, 0) << c.message;
    const core::PunchRecord& r = ring.Recent(0);
    EXPECT_EQ(r.CodeNr, c.code) << c.message;
    EXPECT_EQ(r.ChipNr, c.chip) << c.message;
    EXPECT_EQ(r.StationMode, c.mode) << c.message;
    EXPECT_EQ(r.PunchSubSec, c.sub_sec) << c.message;
    EXPECT_EQ(host::FormatYmd(r.PunchTime), "2024-05-03") << c.message;
    EXPECT_EQ(host::FormatHms(r.PunchTime), c.time) << c.message;
  }
  EXPECT_TRUE(Logged("Source.EC_TransRec.AutoSend: ChipNr=57920, CodeNr=31, Time=13:00:00.500"));
  EXPECT_TRUE(Logged("Source.BC_TransRec.AutoSend: ChipNr=12345, CodeNr=33"));
  EXPECT_EQ(ports.slots.slot(0).view.toggle_colour, ports::toggle_colour::kActive);
}

TEST_F(SiMessagesTest, ShortTransmitRecordIsReportedNotRead) {
  Handle(0, "D3 00 1F 00");
  EXPECT_TRUE(Logged("Source.ERROR: Message data too short!"));
  EXPECT_EQ(ring.Recent(0).ChipNr, 0);
}

// While the registry holds only its header line (no station heard yet), a NAK asks the
// station to become master; once a station has been heard, NAKs are its own business.
TEST_F(SiMessagesTest, NakBeforeAnyStationIsHeardAsksForMaster) {
  Handle(0, "15");
  std::string frame = si::FrameMessage(ParseHexImage("F0 4D"));
  EXPECT_EQ(written[0], "\xFF" + frame);
  EXPECT_TRUE(Logged("Source.EC_SetMode.Request: MS=0x4D (Master)"));

  written[0].clear();
  registry.StationHeard(31, 2);
  Handle(0, "15");
  EXPECT_TRUE(Logged("Source.BC_NAK: Ignored!"));
  EXPECT_TRUE(written[0].empty());
}

// A readout station connected directly: its 53-byte answer leaves the mode unknown, so the
// 128 bytes are asked for; with mode 5 in them the chip-read offer appears.
TEST_F(SiMessagesTest, DirectReadoutStationGetsTheChipReadOffer) {
  std::string data(128, '\0');
  data[0x0B] = static_cast<char>(0x91);
  data[0x0C] = static_cast<char>(0x98);  // BSM8
  data[0x71] = 5;
  const std::string head = std::string("\x83\x00\x1F\x00", 4);
  int socket = -1;
  messages.HandleMessage(0, head + data.substr(0, 53), socket);
  EXPECT_EQ(written[0], "\xFF" + si::FrameMessage(ParseHexImage("83 00 80")));
  EXPECT_TRUE(world.window.dialogs().empty());

  world.window.QueueDialogAnswer(ui::DialogResult::kYes);
  messages.HandleMessage(0, head + data, socket);
  ASSERT_EQ(world.window.dialogs().size(), 1u);
  EXPECT_EQ(world.window.dialogs()[0].text,
            "A ReadOut-station was detected.\nWould you like to activate ChipRead mode?");
  EXPECT_TRUE(ports.slots.chip_view_shown);
  EXPECT_TRUE(Logged("Source.ChipRead: Activated ChipRead mode!"));
  EXPECT_EQ(registry.FindStation(31)->name, "ReadOut");
}

// A station that answers the master request with NAK again is asked a few times, then left
// alone: a ping asks it once more, a new connection a few times again.
TEST_F(SiMessagesTest, StationRefusingTheMasterRequestIsAskedOnlyAFewTimes) {
  const std::string request = "\xFF" + si::FrameMessage(ParseHexImage("F0 4D"));
  const std::string refused = "Source.EC_SetMode.WARNING: The station refuses the master request "
                              "(NAK to 3 requests within 60 s); not asked again until the next "
                              "connect or ping!";
  auto requests_sent = [&] { return written[0].size() / request.size(); };
  auto count = [&](const std::string& text) {
    std::string log = world.LogText();
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };

  // A NAK storm: every request answered with NAK, forty times.
  for (int nak = 0; nak < 40; ++nak) {
    Handle(0, "15");
    world.clock.Advance(0.25);
  }
  EXPECT_EQ(requests_sent(), 3u);
  EXPECT_EQ(count("Source.EC_SetMode.Request: MS=0x4D (Master)"), 3u);
  EXPECT_EQ(count(refused), 1u);
  // Long after the window the refusal still holds: nothing is asked until a restart.
  world.clock.Advance(3600);
  Handle(0, "15");
  EXPECT_EQ(requests_sent(), 3u);

  // Pings every few seconds: the first finds the last minute empty (a few requests), the
  // others one request each; the refusal is not told again.
  for (int ping = 0; ping < 4; ++ping) {
    messages.RetryMasterRequest();
    for (int nak = 0; nak < 5; ++nak) Handle(0, "15");
    world.clock.Advance(5);
  }
  EXPECT_EQ(requests_sent(), 3u + 3u + 1u + 1u + 1u);
  EXPECT_EQ(count(refused), 1u);

  // A new connection: asked a few times again, and the refusal told again.
  messages.RestartMasterRequests();
  for (int nak = 0; nak < 5; ++nak) Handle(0, "15");
  EXPECT_EQ(requests_sent(), 12u);
  EXPECT_EQ(count(refused), 2u);
}

TEST_F(SiMessagesTest, NaksFarApartKeepAskingForMaster) {
  const std::string request = "\xFF" + si::FrameMessage(ParseHexImage("F0 4D"));
  // Three NAKs a minute never count as a refusal: the oldest request has left the window.
  for (int nak = 0; nak < 10; ++nak) {
    Handle(0, "15");
    world.clock.Advance(20);
  }
  EXPECT_EQ(written[0].size(), 10 * request.size());
  EXPECT_FALSE(Logged("refuses the master request"));
}

TEST_F(SiMessagesTest, SystemDataIdentifiesTheStation) {
  // 0x83 from offset 0, 128 bytes of a BSM7: serial 123456, firmware 656, mode 2, code 31.
  std::string data(128, '\0');
  data[1] = 0x01;
  data[2] = static_cast<char>(0xE2);
  data[3] = 0x40;
  data[5] = '6';
  data[6] = '5';
  data[7] = '6';
  data[0x08] = 24;
  data[0x09] = 5;
  data[0x0A] = 1;
  data[0x0B] = static_cast<char>(0x91);
  data[0x0C] = static_cast<char>(0x97);
  data[0x50] = 0x01;
  data[0x51] = static_cast<char>(0x87);  // 3.91 V
  data[0x71] = 2;
  std::string message = std::string("\x83\x00\x1F\x00", 4) + data;
  int socket = -1;
  messages.HandleMessage(0, message, socket);
  EXPECT_TRUE(Logged("Source.EC_GetSysVal.Response: CodeNr=31, MemOffset=0x0, NumBytes=128"));
  EXPECT_TRUE(Logged("SerialNr=123456, BuildDate=2024-05-01"));
  EXPECT_TRUE(Logged("ModelID=0x9197 (BSM7), Firmware=6.56"));
  EXPECT_TRUE(Logged("StationMode=Control"));
  ASSERT_TRUE(registry.FindStation(31).has_value());
  EXPECT_EQ(registry.FindStation(31)->mode, 2);
  EXPECT_TRUE(registry.Info("$Battery31").value_or("").find("Battery=3.91 V") == 0);
}

TEST_F(SiMessagesTest, EchoOfOwnRequestIsAUartLoop) {
  Handle(0, "83 00 35 00");
  EXPECT_TRUE(Logged("Source.WARNING: Possible UART-loop detected: Ignored!"));
  EXPECT_EQ(registry.SeenCount(), 1);  // the header line only
}

TEST_F(SiMessagesTest, UnknownInstructionOnATargetIsAnsweredWithNak) {
  Handle(1, "E7 00");
  EXPECT_TRUE(Logged("Target.ERROR: Unknown SI-instruction 0xE7!"));
  EXPECT_EQ(written[1], "\x15");
  Handle(1, "06");
  EXPECT_TRUE(Logged("Target.BC_ACK: Ignored!"));
}

TEST_F(SiMessagesTest, ATickWorksOffABacklogUpToItsBound) {
  for (int i = 0; i < 60; ++i) queued.push_back(ParseHexImage("F9 01"));
  EXPECT_EQ(messages.HandleWaitingMessages(0, 50), 50);
  EXPECT_EQ(queued.size(), 10u);
  EXPECT_EQ(messages.HandleWaitingMessages(0, 50), 10);
}

TEST_F(SiMessagesTest, SetPortProtocolSwitchesOnlySerialKinds) {
  messages.SetPortProtocol(0, ports::kind::kComSiBP);
  EXPECT_EQ(ports.slots.Kind(0), ports::kind::kComSiBP);
  EXPECT_TRUE(Logged("Source: Set to BaseProtocol mode"));
  ports.slots.slot(1).kind = ports::kind::kFILE;
  messages.SetPortProtocol(1, ports::kind::kComSiEP);
  EXPECT_EQ(ports.slots.Kind(1), ports::kind::kFILE);
}

}  // namespace
