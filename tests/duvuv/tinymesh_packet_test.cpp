// The pure part of the TinyMesh decoder: recognition, texts, the configuration check and the
// packets sent.

#include "duvuv/tinymesh_packet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/hex.h"

namespace {

namespace tm = duvuv::tinymesh;
using runtime::HexDump;
using runtime::ParseHexImage;

// A serial-data packet of radio 75.4.1.23 of network "QVRT" with the punch frame of station 31.
const std::string kSerialData = ParseHexImage(
    "25 51565254 4B040117 68 01 02 0007 0028 10 00 "
    "02 D3 0D 00 1F 00 01 E2 40 02 8C A0 00 00 00 00 94 82 03");
// A status event of the same radio (35 bytes).
const std::string kStatus = ParseHexImage(
    "23 51565254 4B040117 68 01 02 0007 0028 02 09 00 00 4B040101 97 6E 00 00 00 03 B9 02 01 01 07");

// A configuration-memory event of radio 75.4.1.24 (138 bytes).
const std::string kConfig = ParseHexImage(
    "8A 51565254 4B040118 64 01 01 0001 0014 02 21 "
    "08 05 00 00 00 00 04 01 0A 00 00 FF 64 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "52 43 31 37 30 31 48 50 2D 54 4D 2C 46 57 31 2E 30 37 00 00 00 00 00 00 00 06 00 00 00 00 "
    "00 00 00 00 00 00 00 00 12 00 00 00 00 00 00 00 05 03 00 00 00 00 00 00 00 00 00 00 00 00");

// Returns a copy of bytes with the one byte at offset at replaced by value. bytes is taken by
// value, so the constant it came from stays as it is and each row can build its own damaged
// variant. The offset must lie inside the string, or std::string::replace throws
// std::out_of_range.
std::string With(std::string bytes, std::size_t at, unsigned char value) {
  bytes.replace(at, 1, 1, static_cast<char>(value));
  return bytes;
}

// Each row is a whole packet or a packet with one byte changed, and ReadHeader must give a header
// only for the rows marked true. The offsets are as the rows use them: 0 is the length byte, which
// must be at least 19; 10 is the network level; 11 is the hop count, where 20 passes and 21 fails;
// 16 is the type, 0x10 or 0x02. An event (type 02) must also announce at least 35 bytes.
TEST(TinyMeshPacket, RecognitionAndItsExclusions) {
  struct Row {
    const char* what;
    std::string bytes;
    bool packet;
  };
  const Row rows[] = {
      {"serial data", kSerialData, true},
      {"event", kStatus, true},
      {"18 bytes", kSerialData.substr(0, 18), false},
      {"first byte FF", With(kSerialData, 0, 0xFF), false},
      {"first byte STX", With(kSerialData, 0, 0x02), false},
      {"length below 19", With(kSerialData, 0, 18), false},
      {"network level 21", With(kSerialData, 10, 21), false},
      {"hop count 21", With(kSerialData, 11, 21), false},
      {"hop count 20", With(kSerialData, 11, 20), true},
      {"type neither 10 nor 02", With(kSerialData, 16, 0x11), false},
      {"event shorter than 35", With(kStatus, 0, 34), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(tm::ReadHeader(row.bytes).has_value(), row.packet) << row.what;
  }
  // The fields are read from fixed offsets of kSerialData: length from byte 0 (0x25 = 37), system
  // id as the text of bytes 1 to 4, origin from bytes 5 to 8, rssi from byte 9, hops from byte 11,
  // and latency from bytes 14 and 15 (00 28 = 40). With rssi 0x68 and 2 hops the radio is no
  // gateway.
  const auto header = tm::ReadHeader(kSerialData);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->length, 0x25u);
  EXPECT_EQ(header->system_id, "QVRT");
  EXPECT_EQ(HexDump(header->origin_id, false), "4B 04 01 17");
  EXPECT_EQ(header->rssi, 0x68);
  EXPECT_EQ(header->hops, 2);
  EXPECT_EQ(header->latency, 40);
  EXPECT_FALSE(header->gateway());
}

TEST(TinyMeshPacket, AStartThatWaitsForItsRest) {
  // Complete packets announce nothing; a start shows its type byte (offset 16) before it
  // counts, unless the source already speaks TinyMesh.
  EXPECT_FALSE(tm::AnnouncesPacket(kSerialData, true));
  // Without TinyMesh known, 17 bytes reach the type byte at offset 16 and count, while 16 bytes do
  // not.
  EXPECT_TRUE(tm::AnnouncesPacket(kSerialData.substr(0, 17), false));
  EXPECT_FALSE(tm::AnnouncesPacket(kSerialData.substr(0, 16), false));
  // Once the source speaks TinyMesh, five bytes of a start are already enough.
  EXPECT_TRUE(tm::AnnouncesPacket(kSerialData.substr(0, 5), true));
  // The length byte 0A is below the 19 a header needs, so this command is not taken as a packet
  // start.
  EXPECT_FALSE(tm::AnnouncesPacket(std::string("\x0A\x00\x00", 3), true));  // a command
  // A hop count of 30 is out of range, so even a start of 20 bytes is not announced.
  EXPECT_FALSE(tm::AnnouncesPacket(With(kSerialData, 11, 30).substr(0, 20), true));
}

// FindExtent measures the packet that starts the bytes. length is how many bytes belong to it.
// whole tells whether it stands as announced, and is false when it was cut or its length byte is
// wrong. complete tells whether enough bytes are there to decide; false means wait for more. For
// example, "not all there" gives 28 of 37 bytes, whole and not complete. A second packet start
// behind those 28 bytes makes the cut final: whole is false and complete is true.
TEST(TinyMeshPacket, ExtentOfWholeAndDamagedPackets) {
  // The config event is exactly the shortest memory event, so every cut of it below is shorter
  // than a memory event must be.
  ASSERT_EQ(kConfig.size(), tm::kShortestConfigEvent);
  struct Row {
    const char* what;
    std::string bytes;
    std::size_t length;
    bool whole;
    bool complete;
  };
  // 28 bytes of the 37-byte serial packet, ending inside its SI frame, which starts at offset 18.
  const std::string cut = kSerialData.substr(0, 28);
  const Row rows[] = {
      {"whole", kSerialData, 37, true, true},
      {"whole, more behind", kSerialData + kStatus, 37, true, true},
      {"not all there", cut, 28, true, false},
      {"cut, next packet behind", cut + kSerialData, 28, false, true},
      {"cut, SI frame behind", cut + kSerialData.substr(18), 28, false, true},
      {"length byte too large", With(kSerialData, 0, 0x30) + kStatus, 37, false, true},
      {"length byte too large, nothing behind", With(kSerialData, 0, 0x30) + std::string(11, 'x'),
       37, false, true},
      {"event, length byte too large", With(kStatus, 0, 0x28) + kSerialData, 35, false, true},
      // Cut short, then filled up with what came after it.
      {"event cut, packet behind", kStatus.substr(0, 20) + kSerialData, 20, false, true},
      {"event cut, SI frame behind", kStatus.substr(0, 20) + kSerialData.substr(18), 20, false,
       true},
      {"memory cut, packets across its end",
       kConfig.substr(0, 42) + kSerialData + kSerialData + kSerialData, 42, false, true},
      {"memory cut, packets up to its end", kConfig.substr(0, 64) + kSerialData + kSerialData,
       64, false, true},
      {"memory cut, the last packet still coming",
       kConfig.substr(0, 42) + kSerialData + kSerialData + kSerialData.substr(0, 30), 42, false,
       true},
      {"event cut, the packet behind still coming (waits)",
       kStatus.substr(0, 20) + kSerialData.substr(0, 15), 35, true, false},
      {"event cut, packet behind with a broken frame",
       kStatus.substr(0, 20) + With(kSerialData, 30, 0x55), 20, false, true},
      {"event cut, behind it what is not shown to be a packet (no ETX)",
       kStatus.substr(0, 20) + With(kSerialData, 36, 0x00), 35, true, true},
      // Whole, with bytes inside that look like a packet.
      {"whole event, packet behind", kStatus + kSerialData, 35, true, true},
      {"memory holding a whole event", kConfig.substr(0, 40) + kStatus + kConfig.substr(75) +
       kSerialData, 138, true, true},
      {"memory holding an event across its end, packet behind",
       kConfig.substr(0, 120) + kStatus.substr(0, 18) + kSerialData, 138, true, true},
  };
  // Every row begins with a recognizable header, so ReadHeader must succeed before the extent is
  // measured.
  for (const Row& row : rows) {
    const auto header = tm::ReadHeader(row.bytes);
    ASSERT_TRUE(header) << row.what;
    const tm::Extent extent = tm::FindExtent(row.bytes, *header);
    EXPECT_EQ(extent.length, row.length) << row.what;
    EXPECT_EQ(extent.whole, row.whole) << row.what;
    EXPECT_EQ(extent.complete, row.complete) << row.what;
  }
}

// The grade bands as the rows fix them: rssi below 80 is Excellent, 80 to 129 Good, 130 to 165
// Fair, and 166 and up Poor. mark is the suffix of the short text and grade that of the status
// text.
TEST(TinyMeshPacket, SignalGradesAndShownFigures) {
  struct Row {
    int rssi;
    const char* mark;
    const char* grade;
  };
  const Row rows[] = {{0, " dBm (*)", ":Excellent)"}, {79, " dBm (*)", ":Excellent)"},
                      {80, " dBm (+)", ":Good)"},     {129, " dBm (+)", ":Good)"},
                      {130, " dBm (o)", ":Fair)"},    {165, " dBm (o)", ":Fair)"},
                      {166, " dBm (-)", ":Poor)"},    {255, " dBm (-)", ":Poor)"}};
  for (const Row& row : rows) {
    EXPECT_STREQ(tm::GradeSignal(row.rssi).mark, row.mark) << row.rssi;
    EXPECT_STREQ(tm::GradeSignal(row.rssi).grade, row.grade) << row.rssi;
  }
  struct Shown {
    int value, limit;
    const char* text;
  };
  // ShowTenths shows value as tenths with one decimal below limit, and as a whole number from
  // limit up. 105 gives 10 and 107 gives 11.
  const Shown shown[] = {{0, 100, "0.0"},    {4, 100, "0.4"},    {10, 100, "1.0"},
                         {99, 100, "9.9"},   {100, 100, "10"},   {105, 100, "10"},
                         {107, 100, "11"},   {400, 1000, "40.0"}, {1000, 1000, "100"}};
  for (const Shown& row : shown) EXPECT_EQ(tm::ShowTenths(row.value, row.limit), row.text);
}

// DescribeHeader builds the two texts and the latency to keep. The rows fit latency being stored
// as a tenth of the field: 100 gives 10 and is shown as 1.0s. Signal fits rssi × 5 in ShowTenths
// with limit 1000: 80 gives -40.0 dBm and 200 gives -100 dBm. With kept set, a fall is averaged:
// (4 + 10) / 2 = 7, shown as "/avg:0.7s". A rise is stored at once.
TEST(TinyMeshPacket, HeaderTextsAndLatencyAveraging) {
  tm::Header radio = *tm::ReadHeader(kSerialData);
  struct Row {
    int rssi, latency;
    std::optional<int> kept;
    const char* message;
    const char* status;
    int stored;
  };
  const Row rows[] = {
      {80, 100, std::nullopt, ", Hops=2, Latency=1.0s, Signal=-40.0 dBm (+)",
       "Hops=2, Latency=1.0s, Signal=-40.0 dBm (+:Good)", 10},
      {200, 1000, std::nullopt, ", Hops=2, Latency=10s, Signal=-100 dBm (-)",
       "Hops=2, Latency=10s, Signal=-100 dBm (-:Poor)", 100},
      {105, 1050, std::nullopt, ", Hops=2, Latency=10s, Signal=-52.5 dBm (+)",
       "Hops=2, Latency=10s, Signal=-52.5 dBm (+:Good)", 105},
      // A fall is taken halfway; a rise at once.
      {79, 40, 10, ", Hops=2, Latency=0.4s/avg:0.7s, Signal=-39.5 dBm (*)",
       "Hops=2, Latency=0.4s/avg:0.7s, Signal=-39.5 dBm (*:Excellent)", 7},
      {79, 120, 7, ", Hops=2, Latency=1.2s, Signal=-39.5 dBm (*)",
       "Hops=2, Latency=1.2s, Signal=-39.5 dBm (*:Excellent)", 12},
      // Averaged down to 0: stored, not shown.
      {79, 0, 1, ", Hops=2, Latency=0.0s, Signal=-39.5 dBm (*)",
       "Hops=2, Latency=0.0s, Signal=-39.5 dBm (*:Excellent)", 0},
  };
  // radio is reused across rows; only rssi and latency change, so hops stays 2 in every text.
  for (const Row& row : rows) {
    radio.rssi = row.rssi;
    radio.latency = row.latency;
    const tm::HeaderText text = tm::DescribeHeader(radio, row.kept);
    EXPECT_EQ(text.message, row.message);
    EXPECT_EQ(text.status, row.status);
    EXPECT_EQ(text.latency, row.stored) << row.message;
  }
  // With rssi and hops both zero the radio counts as the gateway. Both texts shrink to "Gateway",
  // and the latency stored is 0 even though kept was 10.
  tm::Header gateway = radio;
  gateway.rssi = 0;
  gateway.hops = 0;
  const tm::HeaderText text = tm::DescribeHeader(gateway, 10);
  EXPECT_EQ(text.message, ", Gateway");
  EXPECT_EQ(text.status, "Gateway");
  EXPECT_EQ(text.latency, 0);
}

// Codes without a name come out as two hex digits with "!". NextHop reads bytes 20 to 23 of a
// status event and gives an empty text when they are all zero. TemperatureText reads byte 24: 151
// gives 23 and 118 gives -10, that is, the byte less 128, while 0 gives 0. ModuleText reads bytes
// 31 to 34 (02 01 01 07) as HW2.01-FW1.07.
TEST(TinyMeshPacket, EventTexts) {
  EXPECT_EQ(tm::ResetText(1), "DeviceReset.PowerOn");
  EXPECT_EQ(tm::ResetText(5), "DeviceReset.WatchDog");
  EXPECT_EQ(tm::ResetText(7), "DeviceReset.Unknown.0x07!");
  EXPECT_EQ(tm::ResetText(0), "DeviceReset.Unknown.0x00!");
  EXPECT_EQ(tm::StatusText(0, 2), "Status.RouterSingle");
  EXPECT_EQ(tm::StatusText(0, 1), "Status.GatewayDirect");
  EXPECT_EQ(tm::StatusText(2, 1), "Status.RouterMulti");
  EXPECT_EQ(tm::StatusText(4, 0), "Status.GatewayMulti");
  EXPECT_EQ(tm::StatusText(9, 3), "Status.Unknown.0x09!");
  EXPECT_EQ(tm::CommandText(0x10), "CommandExecute.Succeeded");
  EXPECT_EQ(tm::CommandText(0x11), "CommandExecute.Failed!");
  EXPECT_EQ(tm::UnknownText(0x33), "Unknown.0x33!");
  EXPECT_EQ(tm::NextHop(kStatus), "#4101");
  std::string no_hop = kStatus;
  no_hop.replace(20, 4, 4, '\0');
  EXPECT_EQ(tm::NextHop(no_hop), "");
  EXPECT_EQ(tm::TemperatureText(kStatus), ", Temperature=23 \u00B0C");
  EXPECT_EQ(tm::TemperatureText(With(kStatus, 24, 0)), ", Temperature=0 \u00B0C");
  EXPECT_EQ(tm::TemperatureText(With(kStatus, 24, 118)), ", Temperature=-10 \u00B0C");
  EXPECT_EQ(tm::ModuleText(kStatus), ", Module=HW2.01-FW1.07");
}

// The battery is read from bytes 29 and 30, high byte first. For example, 03 B9 = 953 gives 953 ×
// 840 div 2047 = 391, below 800 so it stays, and 07 FF gives 840 mod 800 = 40.
TEST(TinyMeshPacket, BatteryAndSupply) {
  struct Row {
    unsigned char high, low;
    int reading;
  };
  // (value × 840 div 2047) mod 800: 07 D0 (2000) gives 820 mod 800 = 20, no divider.
  const Row rows[] = {{0x03, 0xB9, 391}, {0x07, 0xD0, 20}, {0x00, 0x00, 0}, {0x07, 0xFF, 40}};
  for (const Row& row : rows) {
    EXPECT_EQ(tm::BatteryReading(With(With(kStatus, 29, row.high), 30, row.low)), row.reading);
  }
  // The supply comes from byte 25 of the status event.
  EXPECT_EQ(tm::SupplyValue(kStatus), -330);  // 6E = 110 × 30 mV
}

// The SI frame begins at offset 18. The code is byte 22 (0x1F = 31), and the low bit of byte 21
// adds 256, while that byte's top bit is masked. A command byte other than the punch's (E1 at
// offset 19), or a frame too short to hold byte 22, gives no code.
TEST(TinyMeshPacket, StationCodes) {
  EXPECT_EQ(tm::StationCode(kSerialData, 18), 31);
  EXPECT_EQ(tm::StationCode(With(kSerialData, 21, 0x81), 18), 0x11F);  // bit 15 is the mode's
  EXPECT_EQ(tm::StationCode(With(kSerialData, 19, 0xE1), 18), std::nullopt);
  EXPECT_EQ(tm::StationCode(kSerialData.substr(0, 22), 18), std::nullopt);

  // A system-value answer of a station without a code, from address 30: byte 34 is 02.
  std::string answer = ParseHexImage(
      "20 51565254 4B040117 68 01 02 0007 0028 10 00 02 83 08 7F FF 30 00 00 00 00 02 AA BB 03");
  const std::string original = answer;
  // Bytes 21 and 22 hold 7F FF here, which StationCode reports as kNoStationCode rather than as no
  // code.
  EXPECT_EQ(tm::StationCode(answer, 18), tm::kNoStationCode);
  // The rewrite puts 0x5E3B = 24123 into bytes 21 and 22, returns that code, and leaves 00 00
  // where AA BB stood.
  EXPECT_EQ(tm::RewriteStationCode(answer, 18), 24123);
  EXPECT_EQ(HexDump(answer.substr(18), false), "02 83 08 5E 3B 30 00 00 00 00 02 00 00 03");
  // Too short to hold address 34, a start address beyond it, or a length byte above 52.
  std::string short_answer = ParseHexImage(
      "1E 51565254 4B040117 68 01 02 0007 0028 10 00 02 83 06 7F FF 30 00 00 00 AA BB 03");
  // beyond moves the start address (byte 23) from 0x30 to 0x40, past address 0x34. too_long sets
  // the length byte (byte 20) to 53.
  std::string beyond = With(original, 23, 0x40), too_long = With(original, 20, 53);
  EXPECT_EQ(tm::RewriteStationCode(short_answer, 18), std::nullopt);
  EXPECT_EQ(tm::RewriteStationCode(beyond, 18), std::nullopt);
  EXPECT_EQ(tm::RewriteStationCode(too_long, 18), std::nullopt);
  // On failure the answer is left byte for byte as it came.
  EXPECT_EQ(too_long, With(original, 20, 53));  // left as it came
}

// A configuration memory (138 bytes) whose values are the ones the check wants.
std::string ConfigMemory(const char* system_id, bool gateway, const char* model) {
  std::string packet = ParseHexImage("8A 51565254 4B040117 68 01 02 0007 0028 02 21");
  packet.replace(1, 4, system_id);
  if (gateway) packet[9] = packet[11] = 0;
  packet.resize(138, '\0');
  const std::pair<int, int> good[] = {{0, 8},   {1, 5},   {3, 0},  {6, gateway ? 3 : 4},
                                      {7, 1},   {8, 10},  {11, 255}, {12, 100}, {17, 2},
                                      {85, 6},  {91, 0},  {98, 18}, {106, 5}, {107, 3}};
  for (auto [address, value] : good) packet[18 + address] = static_cast<char>(value);
  packet.replace(18 + 60, std::string(model).size(), model);
  return packet;
}

// Joins the changes as "address=value" with single spaces, in the order CheckConfiguration listed
// them. No changes give "".
std::string Pairs(const tm::ConfigCheck& check) {
  std::string text;
  for (auto [address, value] : check.changes)
    text += (text.empty() ? "" : " ") + std::to_string(address) + "=" + std::to_string(value);
  return text;
}

// Each row changes some addresses of a good memory and gives the changes the check must ask for.
// Only two of the rows are on another network than QVRT. There address 7 at 255 is set to 1 and
// address 85 to 6, while address 6 at 9 and address 7 at 2 are left alone. Address 1 at 3 is asked
// about, not changed. Addresses 12 and 98 are minimums, so 200 and 30 pass. RC1780HP-TM on channel
// 8 and an unknown model both report odd_channel 8.
TEST(TinyMeshPacket, ConfigurationCheck) {
  struct Row {
    const char* what;
    const char* system_id;
    bool gateway;
    const char* model;
    std::vector<std::pair<int, int>> set;  // (address, value) changed from the good memory
    const char* changes;
    bool ask_rf_power;
    std::optional<int> odd_channel;
  };
  const Row rows[] = {
      {"all right, own radio", "QVRT", false, "RC1701HP-TM,1.07", {}, "", false, std::nullopt},
      {"all right, other network", "ABCD", false, "RC1701HP-TM", {{0, 3}}, "", false,
       std::nullopt},
      {"other network, address 7 = 255", "ABCD", false, "X", {{7, 255}, {85, 0}, {6, 9}},
       "7=1 85=6", false, std::nullopt},
      {"other network, address 7 = 2 is left", "ABCD", false, "X", {{7, 2}}, "", false,
       std::nullopt},
      {"RF power 3 is asked, not changed", "QVRT", false, "RC1701HP-TM", {{1, 3}}, "", true,
       std::nullopt},
      {"everything wrong", "QVRT", false, "RC1701HP-TM",
       {{3, 1}, {11, 254}, {12, 99}, {91, 1}, {98, 17}, {106, 4}, {107, 2}, {7, 1}, {85, 5},
        {6, 3}, {8, 9}, {17, 1}},
       "3=0 11=255 12=100 91=0 98=18 106=5 107=3 7=1 85=6 6=4 8=10 17=2", false, std::nullopt},
      {"above the minimum is right", "QVRT", false, "RC1701HP-TM", {{12, 200}, {98, 30}}, "",
       false, std::nullopt},
      {"gateway needs 3 at address 6", "QVRT", true, "RC1701HP-TM", {{6, 4}}, "6=3", false,
       std::nullopt},
      {"RC1780HP-TM on channel 8", "QVRT", false, "RC1780HP-TM,2.00", {}, "", false, 8},
      {"RC1780HP-TM on channel 61", "QVRT", false, "RC1780HP-TM", {{0, 61}}, "", false,
       std::nullopt},
      {"unknown model", "QVRT", false, "RC9999", {}, "", false, 8},
  };
  for (const Row& row : rows) {
    std::string packet = ConfigMemory(row.system_id, row.gateway, row.model);
    for (auto [address, value] : row.set) packet[18 + address] = static_cast<char>(value);
    const tm::ConfigCheck check = tm::CheckConfiguration(packet, *tm::ReadHeader(packet));
    EXPECT_EQ(Pairs(check), row.changes) << row.what;
    EXPECT_EQ(check.ask_rf_power, row.ask_rf_power) << row.what;
    EXPECT_EQ(check.odd_channel, row.odd_channel) << row.what;
  }
  const std::string packet = ConfigMemory("QVRT", false, "RC1780HP-TM,2.00");
  const tm::ConfigCheck check = tm::CheckConfiguration(packet, *tm::ReadHeader(packet));
  // The model text is cut at the comma, so "RC1780HP-TM,2.00" is checked as RC1780HP-TM, a known
  // model.
  EXPECT_EQ(check.model, "RC1780HP-TM");
  EXPECT_TRUE(check.known_model);
}

TEST(TinyMeshPacket, PacketsSent) {
  // A config packet is always 40 bytes, 0x28 in the length byte. The four address bytes follow,
  // then 03 03 03 and the address/value pairs, padded with zeros.
  EXPECT_EQ(HexDump(tm::ConfigPacket(ParseHexImage("4B040117"), ParseHexImage("0105 0300")), false),
            "28 4B 04 01 17 03 03 03 01 05 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 00 00 00 00 00 00 00 00 00");
  // With no address and 40 bytes of pairs, the packet is still cut to 40 bytes.
  EXPECT_EQ(tm::ConfigPacket("", std::string(40, '\x01')).size(), 40u);
  // AddressedCommand writes the radio address into bytes 1 to 4 of the 10-byte query command. The
  // config request has them all zero.
  EXPECT_EQ(HexDump(tm::AddressedCommand(tm::kQueryCommandHex, ParseHexImage("4B040117")), false),
            "0A 4B 04 01 17 00 03 13 00 00");
  EXPECT_EQ(HexDump(ParseHexImage(tm::kConfigRequestHex), false), "0A 00 00 00 00 00 03 11 00 00");
}

TEST(TinyMeshPacket, StatusUploadUrl) {
  // The system id is sent as the hex of each character joined by '+', so an '&' in it cannot split
  // the query. Spaces become '+'. '#', '+' and '%' are escaped as %23, %2B and %25, while ':', ','
  // and '(' pass unchanged. MoreInfo is the event text and the status text joined by ", ".
  EXPECT_EQ(tm::StatusUploadUrl("http://localhost/", "QVRT", "#4123", "2024-04-29 10:00:05",
                                "Status.RouterSingle, Battery=3.91 V:Full",
                                "Hops=2, Latency=0.4s, Signal=-52.0 dBm (+:Good)"),
            "http://localhost/status/?SystemID=51+56+52+54&DuvuvID=%234123&LastSeen=2024-04-29+"
            "10:00:05&MoreInfo=Status.RouterSingle,+Battery=3.91+V:Full,+Hops=2,+Latency=0.4s,+"
            "Signal=-52.0+dBm+(%2B:Good)");
  // A byte above 0x7F, here B0, is escaped as its own hex, not as UTF-8.
  EXPECT_EQ(tm::StatusUploadUrl("http://h/", "AB&D", "10.1.2.3", "x", "a%b", "\xB0"),
            "http://h/status/?SystemID=41+42+26+44&DuvuvID=10.1.2.3&LastSeen=x&MoreInfo=a%25b,+%B0");
}

}  // namespace
