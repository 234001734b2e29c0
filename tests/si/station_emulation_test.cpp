#include "si/station_emulation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "duvuv/radio_registry.h"
#include "host/date.h"
#include "runtime/hex.h"
#include "runtime/message_list.h"
#include "si/chip_readout.h"
#include "si/serial_line.h"
#include "si/si_messages.h"
#include "support/fake_serial_device.h"
#include "support/pipeline_world.h"
#include "support/ports_world.h"

namespace {

using runtime::HexDump;
using runtime::ParseHexImage;

// The station played on a ComSiEP target (slot 1) whose line records the replies.
struct StationEmulationTest : ::testing::Test, testing_support::PipelineWorld {
  StationEmulationTest() {
    // Friday 2024-05-03, 13:00:05.250.
    world.clock.Set(host::DateFromYmd(2024, 5, 3) + host::TimeFromHms(13, 0, 5.25));
    auto& s = ports.slots.slot(1);
    s.kind = ports::kind::kComSiEP;
    s.handle = 3;
    auto resource = std::make_unique<si::SerialResource>();
    resource->device = std::make_unique<testing_support::RecordingSerialDevice>(&written);
    s.resource = std::move(resource);
  }
  // The bytes written for one request (message form, hex).
  std::string Reply(const std::string& request_hex) {
    written.clear();
    int socket = -1;
    emulation.HandleRequest(1, ParseHexImage(request_hex), socket);
    return HexDump(written, false);
  }
  bool Logged(const std::string& text) const {
    return world.LogText().find(text) != std::string::npos;
  }
  std::int32_t Kind() { return ports.slots.Kind(1); }

  testing_support::PortsWorld ports;
  duvuv::RadioRegistry registry{world.clock};
  std::string written;
  si::SerialLine line{{world.settings, world.log, world.errors, flags, world.clock, ports.slots,
                       ports.connection, [] { return std::unique_ptr<host::SerialDevice>(); }}};
  si::ChipReadout readout{{world.settings, world.log, flags, world.clock, world.window, ports.slots,
                           line, intake}};
  si::StationEmulation emulation{{world.settings, world.log, flags, world.clock, ports.slots, line,
                                  readout, [this](int slot, std::int32_t kind) {
                                    messages.SetPortProtocol(slot, kind);
                                  }}};
  si::SiMessages messages{{world.settings, world.log, flags, world.clock, world.window, ports.slots,
                           line, intake, modes, registry, readout, emulation,
                           [](int, int) { return std::string(); }}};
};

// Each request and the bytes on the line, station code 31 (CRCs from an independent
// implementation of the SPORTident CRC).
TEST_F(StationEmulationTest, RequestsAreAnsweredByteForByte) {
  world.WriteIni("[TestPunch]\nCodeNr=31\n");
  struct Case {
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      // System values: the image from the offset, byte 0x72 the code, cut at the image's end.
      {"83 70 10", "02 83 13 00 1F 70 2E 02 1F FF FF FF FF FF FF FF FF FF FF FF FF FF AE 5D 03"},
      {"83 7C 10", "02 83 07 00 1F 7C FF FF FF FF 72 77 03"},
      {"83 80 10", "02 83 03 00 1F 80 BC 42 03"},
      {"82 34 01", "02 82 03 00 1F 34 9C 41 03"},
      {"F0 53", "02 F0 03 00 1F 4D 0D 55 03"},
      {"F1", "02 F1 03 00 1F 4D 99 56 03"},
      {"F5", "02 F5 02 00 1F 84 42 03"},
      // SetTime: the seven bytes echoed, the clock left alone.
      {"F6 18 05 03 0B 0E 10 80", "02 F6 09 00 1F 18 05 03 0B 0E 10 80 BE 9E 03"},
      // GetTime: 24-05-03, Friday afternoon (TD 0B), 3605 s into the half day, 250 ms.
      {"F7", "02 F7 09 00 1F 18 05 03 0B 0E 15 3E E0 97 03"},
      {"F9 02", "02 F9 02 00 1F 74 42 03"},
      // Unsupported: a lone NAK, not framed.
      {"E7 00", "15"},
      {"A6 01", ""},
      {"06", ""},
      {"15", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Reply(c.request), c.reply) << c.request;
  EXPECT_EQ(Kind(), ports::kind::kComSiEP);

  EXPECT_TRUE(Logged("Target.EC_GetSysVal.Request: MemOffset=0x70, NumBytes=16"));
  EXPECT_TRUE(Logged("Target.EC_SetSysVal.Request: MemOffset=0x34, NumBytes=1"));
  EXPECT_TRUE(Logged("Target.EC_SetMode.Request: MS=0x53 (Slave), Responding as 0x4D=Master"));
  EXPECT_TRUE(Logged("Target.EC_GetMode.Request: Responding as 0x4D=Master"));
  EXPECT_TRUE(Logged("Target.EC_Erase_Backup.Request"));
  EXPECT_TRUE(Logged("Target.EC_SetTime.Request"));
  EXPECT_TRUE(Logged("Target.EC_GetTime.Request"));
  EXPECT_TRUE(Logged("Target.EC_Beep.Request: Beeps=2"));
  EXPECT_TRUE(Logged("Target.EC_SRR_Net.Request: Ignored!"));
  EXPECT_TRUE(Logged("Target.BC_ACK: Ignored!"));
  EXPECT_TRUE(Logged("Target.BC_NAK: Ignored!"));
  EXPECT_TRUE(Logged("Target.ERROR: Unknown SI-instruction 0xE7!"));

  // Only the system-value request and the error reach the message list without Debug.
  std::vector<std::string> shown = Messages();
  std::string all;
  for (const auto& text : shown) all += text + "\n";
  EXPECT_NE(all.find("Target.EC_GetSysVal.Request: MemOffset=0x7C, NumBytes=16"), std::string::npos) << all;
  EXPECT_NE(all.find("Unknown SI-instruction 0xE7!"), std::string::npos) << all;
  EXPECT_EQ(all.find("EC_SetMode.Request"), std::string::npos) << all;
  EXPECT_EQ(Messages(runtime::colour::kError).size(), 1u);
  EXPECT_FALSE(Messages(runtime::colour::kInfo).empty());
}

TEST_F(StationEmulationTest, StationCodeComesFromTheTestPunchCodeAtEachSystemValueRequest) {
  // Before the first system-value request the station has code 1.
  EXPECT_EQ(Reply("F1"), "02 F1 03 00 01 4D 99 12 03");
  struct Case {
    const char* setting;
    int code;
  };
  const Case cases[] = {{"", 1},   {"0", 1},          {"RANDOM # CodeNr used for test-punch", 1},
                        {"-5", 1}, {"31 # comment", 31}, {"300", 300},
                        {"511", 511}, {"600", 511}};
  for (const Case& c : cases) {
    world.WriteIni(std::string("[TestPunch]\nCodeNr=") + c.setting + "\n");
    Reply("83 00 80");
    EXPECT_EQ(emulation.station_code(), c.code) << c.setting;
    ASSERT_EQ(emulation.image().size(), 128u);
    // The image holds the low byte, as a station's memory does; the replies the full code.
    EXPECT_EQ(static_cast<unsigned char>(emulation.image()[0x72]), c.code & 0xFF) << c.setting;
    EXPECT_EQ(static_cast<unsigned char>(emulation.image()[0x34]), c.code & 1) << c.setting;
    const std::string reply = Reply("F1");
    EXPECT_EQ(reply.substr(9, 5), fmt::format("{:02X} {:02X}", c.code >> 8, c.code & 0xFF)) << c.setting;
  }
  EXPECT_EQ(Reply("F1"), "02 F1 03 01 FF 4D 9D 16 03");
  // Without a new system-value request the code stays.
  world.WriteIni("[TestPunch]\nCodeNr=32\n");
  EXPECT_EQ(Reply("F1"), "02 F1 03 01 FF 4D 9D 16 03");
  EXPECT_EQ(Reply("83 30 08"), "02 83 0B 00 20 30 92 BA 1A 42 00 FF FF E1 40 1A 03");
}

TEST_F(StationEmulationTest, ChipViewShowsAReadoutMasterWhoseProtocolByteFollowsAutoSend) {
  const std::string access_point_head = ParseHexImage("00003039003435300C0B0A6F21");
  const std::string master_head = ParseHexImage("00003039FF36353609080791978020B8");
  world.WriteIni("[TestPunch]\nCodeNr=31\n");
  Reply("83 00 80");
  EXPECT_EQ(emulation.image().substr(0, access_point_head.size()), access_point_head);

  ports.slots.chip_view_shown = true;
  struct Case {
    const char* auto_send;
    unsigned protocol;
  };
  for (const Case& c : {Case{"", 0x05}, Case{"NO", 0x05}, Case{"YES", 0x03}, Case{"on # yes", 0x03}}) {
    world.WriteIni(std::string("[TestPunch]\nCodeNr=31\n[ChipRead]\nAutoSend=") + c.auto_send + "\n");
    Reply("83 00 80");
    const std::string& image = emulation.image();
    EXPECT_EQ(image.substr(0, master_head.size()), master_head) << c.auto_send;
    EXPECT_EQ(static_cast<unsigned char>(image[0x74]), c.protocol) << c.auto_send;
    EXPECT_EQ(static_cast<unsigned char>(image[0x71]), 0x05u) << c.auto_send;
    EXPECT_EQ(static_cast<unsigned char>(image[0x72]), 31u) << c.auto_send;
    EXPECT_EQ(static_cast<unsigned char>(image[0x34]), 0x00u) << c.auto_send;  // not the channel
  }
  // The reply carries the image as it is: the last 16 bytes of the master's memory.
  world.WriteIni("[TestPunch]\nCodeNr=31\n[ChipRead]\nAutoSend=NO\n");
  EXPECT_EQ(Reply("83 70 10").substr(0, 59),
            "02 83 13 00 1F 70 30 05 1F 37 05 00 00 00 00 00 02 00 70 82");
}

TEST_F(StationEmulationTest, LastRequestFormSetsTheTargetsProtocol) {
  EXPECT_EQ(Reply("70 4D"), "");
  EXPECT_EQ(Kind(), ports::kind::kComSiBP);
  EXPECT_TRUE(Logged("Target.BC_SetMode.Request: Ignored!"));
  EXPECT_TRUE(Logged("Target: Set to BaseProtocol mode"));
  // Acknowledges and unknown requests leave it alone; any extended reply switches back.
  Reply("06");
  Reply("E7");
  EXPECT_EQ(Kind(), ports::kind::kComSiBP);
  EXPECT_EQ(Reply("F1"), "02 F1 03 00 01 4D 99 12 03");
  EXPECT_EQ(Kind(), ports::kind::kComSiEP);
  EXPECT_TRUE(Logged("Target: Set to ExtendedProtocol mode"));
  EXPECT_EQ(Reply("73 00 80"), "");
  EXPECT_EQ(Kind(), ports::kind::kComSiBP);
  EXPECT_TRUE(Logged("Target.BC_GetSysVal.Request: Ignored!"));
}

}  // namespace
