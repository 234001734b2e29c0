// The TinyMesh decoder's dealings with the operator, the settings and the minute tick; the
// byte streams themselves are the fixtures of tests/fixtures/tinymesh.

#include "duvuv/tinymesh_decoder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "host/files.h"
#include "ports/port_kind.h"
#include "runtime/hex.h"
#include "support/temp_folder.h"
#include "support/tinymesh_world.h"

namespace {

using runtime::HexDump;
using runtime::ParseHexImage;
using testing_support::TinyMeshWorld;

// A configuration memory (138 bytes) of radio 75.4.1.23 of network "QVRT" that is right but
// for its RF power (address 1) of 2.
std::string LowPowerMemory() {
  // The 138-byte packet is this header followed by zero bytes. The table below then writes memory
  // values behind the 18-byte packet head.
  std::string packet = ParseHexImage("8A 51565254 4B040117 68 01 02 0007 0028 02 21");
  packet.resize(138, '\0');
  const std::pair<int, int> good[] = {{0, 8},    {1, 2},    {3, 0},  {6, 4},  {7, 1},
                                      {8, 10},   {11, 255}, {12, 100}, {17, 2}, {85, 6},
                                      {91, 0},   {98, 18},  {106, 5}, {107, 3}};
  // Memory address n sits at packet byte 18 + n, so address 1 (RF power, set to 2) is byte 19.
  for (auto [address, value] : good) packet[18 + address] = static_cast<char>(value);
  // The 11 characters fill addresses 60 to 70, which are packet bytes 78 to 88.
  packet.replace(18 + 60, 11, "RC1701HP-TM");
  return packet;
}

const char kGatewayStatus[] =
    "23 51565254 4B040101 00 01 00 0007 0000 02 09 00 00 00000000 97 6E 00 00 00 03 B9 02 01 01 07";

struct TinyMeshDecoderTest : ::testing::Test {
  testing_support::TempFolder folder;
  // Each test gets its own temporary folder, and the world built on it keeps its files there, so
  // settings written by one test never reach another.
  TinyMeshWorld world{folder.path()};

  // Queues the bytes and polls once, so the decoder has handled them, and made any writes, dialogs
  // or uploads, before the next line of the test runs.
  void Arrive(const std::string& hex) {
    world.line->Arrive(ParseHexImage(hex));
    world.Poll();
  }
  // Joins the writes that TakeWrites hands over with " | ". It gives an empty string when there
  // are none, and that is what rows without a ping expect.
  std::string Written() {
    std::string all;
    for (const std::string& write : world.TakeWrites()) all += (all.empty() ? "" : " | ") + HexDump(write, false);
    return all;
  }
  bool Logged(const std::string& text) const {
    return world.LogText().find(text) != std::string::npos;
  }
};

TEST_F(TinyMeshDecoderTest, RfPowerQuestionClosesAfterTenSecondsAsNo) {
  // Discards the writes made while the world was set up, so at(0) below is the first write caused
  // by the memory packet.
  world.TakeWrites();
  struct Row {
    std::optional<ui::DialogResult> answer;
    const char* first_write;
  };
  const Row rows[] = {
      // No answer: the time-out counts as No; the radio is only pinged.
      {std::nullopt, "10 4B 04 01 17 00 11 FF 02 83 02 00 35 3C AA 03"},
      {ui::DialogResult::kYes,
       "28 4B 04 01 17 03 03 03 01 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
       "00 00 00 00 00 00 00 00 00 00 00"},
  };
  // The answer is queued before the packet arrives because the dialog opens during Poll. With
  // nothing queued, the ten-second time-out gives the default No.
  for (const Row& row : rows) {
    if (row.answer) world.window.QueueDialogAnswer(*row.answer);
    Arrive(HexDump(LowPowerMemory(), false));
    ASSERT_FALSE(world.window.dialogs().empty());
    const ui::Dialog& dialog = world.window.dialogs().back();
    EXPECT_EQ(dialog.text,
              "NOTE: Duvuv #4123 output power\nis currently set to 2, not 5=maximum!\n\n"
              "Do you wish to set maximum RF power?");
    EXPECT_EQ(dialog.title, "Zeb_Duvuv");
    EXPECT_EQ(dialog.buttons, ui::DialogButtons::kYesNo);
    EXPECT_EQ(dialog.icon, ui::DialogIcon::kQuestion);
    EXPECT_EQ(dialog.default_result, ui::DialogResult::kNo);
    EXPECT_EQ(dialog.timeout_seconds, 10);
    EXPECT_EQ(world.TakeWrites().at(0) , ParseHexImage(row.first_write));
  }
}

TEST_F(TinyMeshDecoderTest, GatewayHeartbeatOverdueAfterAMinuteOnATinyMeshSource) {
  world.flags.debug = false;
  // Before any gateway packet the registry has no heard time to compare with, so the check must
  // neither log nor write.
  world.decoder.CheckGatewayHeartbeat();  // no gateway heard: nothing
  Arrive(kGatewayStatus);
  world.TakeWrites();
  ASSERT_EQ(world.slots.slot(0).kind, ports::kind::kTinyMesh);
  const std::string overdue = "Source.TinyMesh: Heartbeat from Gateway is overdue! Sending ping...";
  struct Row {
    double seconds;  // since the gateway was heard
    std::int32_t kind;
    bool ping;
  };
  const Row rows[] = {{60, ports::kind::kTinyMesh, false},
                      {61, ports::kind::kTinyMesh, true},
                      {61, ports::kind::kComSiEP, false},
                      {3600, ports::kind::kTinyMesh, true}};
  // last_seen is on the same day-based clock as clock.Set. For 61 seconds, the clock is set to
  // heard + 61/86400.
  const double heard = world.registry.seen().at(duvuv::RegistryKey{"R.4B 04 01 01"}).last_seen;
  for (const Row& row : rows) {
    world.clock.Set(heard + row.seconds / 86400);
    world.slots.slot(0).kind = row.kind;
    // Only lines added by this check count, and the warning must be the last of them.
    const std::size_t lines = world.log.messages().entries().size();
    world.decoder.CheckGatewayHeartbeat();
    const auto& entries = world.log.messages().entries();
    const bool logged = entries.size() > lines && entries.back().text.ends_with(overdue);
    EXPECT_EQ(logged, row.ping) << row.seconds;
    // Written also drains the writes, so each row sees only its own ping. The 3600-second row
    // pings even though the 61-second row already pinged.
    EXPECT_EQ(Written(), row.ping ? "0A 00 00 00 00 00 03 11 00 00" : "") << row.seconds;
  }
}

TEST_F(TinyMeshDecoderTest, StatusUploadIsOffByDefaultAndItsBaseIsASetting) {
  Arrive(kGatewayStatus);
  EXPECT_TRUE(world.uploads.empty());
  std::string ini;
  // The defaults are written to the ini file even while the upload stays off.
  host::ReadWholeFile(world.ini.path(), ini);
  EXPECT_NE(ini.find("UploadStatus=NO # Upload radio status to http://localhost/status/"),
            std::string::npos)
      << ini;
  EXPECT_NE(ini.find("WebServiceURL=http://localhost/"), std::string::npos) << ini;

  world.settings.WriteSetting("TinyMesh", "WebServiceURL", "http://127.0.0.1:8080/duvuv/");
  // A value followed by a "#" remark still switches the upload on.
  world.settings.WriteSetting("TinyMesh", "UploadStatus", "on # switched on");
  Arrive(kGatewayStatus);
  ASSERT_EQ(world.uploads.size(), 1u);
  EXPECT_TRUE(world.uploads[0].url.starts_with(
      "http://127.0.0.1:8080/duvuv/status/?SystemID=51+56+52+54&DuvuvID=%234101&"))
      << world.uploads[0].url;
  // The gateway's request finds the proxy again and waits for its answer.
  EXPECT_TRUE(world.uploads[0].refresh);
  EXPECT_FALSE(world.uploads[0].async);
}

TEST_F(TinyMeshDecoderTest, QueryEchoAfterItWasReSentToARadio) {
  world.TakeWrites();
  // With no radio heard yet, the query carries an all-zero address.
  EXPECT_EQ(HexDump(world.decoder.GatewayQuery(), false), "0A 00 00 00 00 00 03 13 00 00");
  Arrive("23 51565254 4B040117 68 01 02 0007 0028 02 10 00 00 00000000 97 6E 00 00 00 03 B9 02 01 01 07");
  // After this packet the query has been re-sent addressed to the radio it came from, and
  // GatewayQuery now gives that form.
  EXPECT_TRUE(world.decoder.LastPacketFromNewRadio());
  EXPECT_EQ(Written(), "0A 4B 04 01 17 00 03 13 00 00");
  EXPECT_EQ(HexDump(world.decoder.GatewayQuery(), false), "0A 4B 04 01 17 00 03 13 00 00");
  // Its echo and the echo of the query sent on connect are both a UART loop.
  world.slots.received_count = 1;
  for (const char* echo : {"0A 4B 04 01 17 00 03 13 00 00", "0A 00 00 00 00 00 03 13 00 00"}) {
    const std::size_t lines = world.log.messages().entries().size();
    Arrive(echo);
    // The first new line must be the UART-loop warning for both the addressed echo and the
    // zero-addressed one.
    EXPECT_TRUE(world.log.messages().entries().size() > lines &&
                world.log.messages().entries()[lines].text.ends_with(
                    "Source.WARNING: UART-loop detected - is the Gateway switched on?"))
        << echo;
  }
  // The same radio a second time is no longer new.
  Arrive("23 51565254 4B040117 68 01 02 0007 0028 02 10 00 00 00000000 97 6E 00 00 00 03 B9 02 01 01 07");
  EXPECT_FALSE(world.decoder.LastPacketFromNewRadio());
}

TEST_F(TinyMeshDecoderTest, MissingVoltageDividerOfAnOwnRadio) {
  struct Row {
    const char* battery;  // bytes 29-30
    const char* system_id;
    bool warned;
  };
  // 00 64 (100) reads 41 (no warning: below 51), 00 80 (128) reads 52; 03 B9 is a battery.
  const Row rows[] = {{"0080", "51565254", true},
                      {"0064", "51565254", false},
                      {"0080", "41424344", false},
                      {"03B9", "51565254", false}};
  // The radio byte counts up from 0x20, so every row reports from a radio not heard before. The
  // third row's different system ID makes it a radio not of the "QVRT" network.
  int radio = 0x20;
  for (const Row& row : rows) {
    const std::string hex = std::string("23 ") + row.system_id + fmt::format(" 4B0401{:02X}", radio++) +
                            " 68 01 02 0007 0028 02 09 00 00 00000000 97 6E 00 00 00 " +
                            row.battery + " 02 01 01 07";
    const std::size_t lines = world.log.messages().entries().size();
    Arrive(hex);
    bool warned = false;
    // Every line added by this packet is searched, since the warning need not be the last one
    // logged.
    for (std::size_t i = lines; i < world.log.messages().entries().size(); ++i)
      warned |= world.log.messages().entries()[i].text.find("Source.WARNING: Voltage devider for Duvuv") !=
                std::string::npos;
    EXPECT_EQ(warned, row.warned) << row.battery << " " << row.system_id;
  }
}

}  // namespace
