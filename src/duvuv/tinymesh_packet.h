#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "si/serial_kinds.h"

// The TinyMesh packets of a radio gateway in packet mode, as pure functions over bytes: what
// a packet is, what its header and event data say, the texts made of them, the configuration
// check of the program's own radios, and the packets the program sends. Multi-byte numbers
// are big-endian; offsets count from 0.
namespace duvuv::tinymesh {

inline constexpr std::size_t kHeaderLength = 18;
inline constexpr std::size_t kShortestPacket = 19;
inline constexpr std::size_t kShortestEvent = 35;
inline constexpr std::size_t kShortestConfigEvent = 138;
// The longest packet the gateway sends (a serial-data packet with the longest SI frame).
inline constexpr std::size_t kLongestPacket = 0x95;
inline constexpr unsigned char kSerialData = 0x10;
inline constexpr unsigned char kEvent = 0x02;
inline constexpr char kOwnSystemId[] = "QVRT";

// Event details.
inline constexpr unsigned char kReset = 0x08;
inline constexpr unsigned char kStatus = 0x09;
inline constexpr unsigned char kCommandSucceeded = 0x10;
inline constexpr unsigned char kCommandFailed = 0x11;
inline constexpr unsigned char kConfigMemory = 0x21;

// The gateway commands the program sends (hex images): the query that makes a gateway known
// (also sent on connect), the request of the gateway's configuration memory (0x11), and the
// command that leads into the gateway's configuration mode.
inline constexpr const char* kQueryCommandHex = si::kGatewayQueryHex;
inline constexpr char kConfigRequestHex[] = "0A000000000003110000";
inline constexpr char kConfigModeCommandHex[] = "0A000000000003050000";

// The header of a received packet.
struct Header {
  std::size_t length = 0;  // byte 0: the whole packet
  std::string system_id;   // bytes 1-4
  std::string origin_id;   // bytes 5-8
  int rssi = 0;            // byte 9: minus dBm times 2
  int level = 0;           // byte 10
  int hops = 0;            // byte 11
  int latency = 0;         // bytes 14-15, in 10 ms
  unsigned char type = 0;  // byte 16
  unsigned char detail = 0;
  // Hop count 0 and RSSI 0: the gateway itself.
  bool gateway() const { return hops == 0 && rssi == 0; }
};

// The header when `bytes` begin with a TinyMesh packet: at least 19 bytes, the first neither
// FF nor STX, a length of 19 or more, network level and hop count at most 20, type serial
// data or event, an event at least 35 bytes long. The bytes may hold less than the packet
// (see Complete).
std::optional<Header> ReadHeader(std::string_view bytes);

// Whether `bytes` may be the start of a packet whose rest is still to come: the length byte
// announces more than has come, and what has come of the header is plausible. A start too
// short to show its type byte (offset 16) counts only when `trusted` (the source already
// speaks TinyMesh).
bool AnnouncesPacket(std::string_view bytes, bool trusted);

// How many bytes at the front of `bytes` belong to the start of a packet whose rest never
// came (too short to show its header): up to the first SI frame start behind it, else all.
std::size_t CutStartLength(std::string_view bytes);

// Where the packet at the front of `bytes` ends, and whether it is whole. A packet is
// suspect when its bytes have not all come, when what it carries (a 35-byte event, the SI
// frame of a serial-data packet) disagrees with its length byte, or when its SI frame does
// not end on ETX where the packet ends; a suspect packet ends where the next packet of its
// network or the next SI frame begins inside it, else where its SI frame ends. A packet that
// has all its bytes ends early too where whole packets of its network (or SI frames with a
// right CRC) demonstrably follow one another from inside it up to or across its end: it was
// cut short and filled up with them. Where a packet of its network begins inside it and is
// still coming, it waits (not complete) until that packet's rest shows which it is. Needs a
// header.
struct Extent {
  std::size_t length = 0;
  bool whole = true;     // ends where its length byte says
  bool complete = true;  // all of its bytes are there, and what they hold is known
};
Extent FindExtent(std::string_view bytes, const Header& header);

// How many bytes the extended SI frame at the start of a serial-data payload lacks; nothing
// when it is whole or no extended frame.
std::optional<std::size_t> MissingFrameBytes(std::string_view payload);

// "Hops=..." texts.
// The mark and grade texts of an RSSI byte: " dBm (*)" Excellent, (+) Good, (o) Fair, (-) Poor.
struct SignalGrade {
  const char* mark;
  const char* grade;
};
SignalGrade GradeSignal(int rssi);
// A value in tenths shown with one decimal below `limit`, from it on as a whole number
// ((v + 3) div 10).
std::string ShowTenths(int value, int limit);

// The message text of a header (", Gateway" or ", Hops=2, Latency=0.4s, Signal=-52.5 dBm (+)")
// and the status text kept for the radio ("Gateway", "Hops=2, Latency=0.4s, Signal=-52.5 dBm
// (+:Good)"), with the latency averaging: `kept_latency` is the latency kept from before (in
// tenths of a second); a lower one is averaged with it. `latency` is what is kept now.
struct HeaderText {
  std::string message;
  std::string status;
  int latency = 0;
};
HeaderText DescribeHeader(const Header& header, std::optional<int> kept_latency);

// Event texts.
std::string UnknownText(unsigned char code);  // "Unknown.0x07!"
std::string ResetText(unsigned char reason);  // "DeviceReset.PowerOn"
// "Status.RouterSingle"; node kind 0 (not reported) is 1 beyond the first hop, else 3.
std::string StatusText(unsigned char node_kind, int hops);
std::string CommandText(unsigned char detail);  // "CommandExecute.Succeeded"
// The next hop of a status event (bytes 20-23), empty when all 0.
std::string NextHop(std::string_view packet);
// ", Temperature=23 °C" from byte 24 (0 read as 128).
std::string TemperatureText(std::string_view packet);
// ", Module=HW2.01-FW1.07" from bytes 31-34.
std::string ModuleText(std::string_view packet);
// The battery reading of bytes 29-30 in hundredths of a volt ((value × 840 div 2047) mod 800).
int BatteryReading(std::string_view packet);
// The supply voltage of byte 25 as the negative battery value (−3 × byte).
int SupplyValue(std::string_view packet);
inline constexpr int kNoBatteryBelow = 250;

// The station code of a serial-data packet's SI frame (payload at `payload`): STX, D3 or 83,
// then ((byte p+3 × 256) AND 0x7FFF) OR byte p+4. Nothing when the payload is no such frame.
std::optional<int> StationCode(std::string_view packet, std::size_t payload);
inline constexpr int kNoStationCode = 32767;
// The code given to a station without one (32767) from its system-value answer: its memory
// byte 0x34 × 10000 plus the radio's ID bytes 6, 7 and 8 (the last mod 100); nothing when the
// answer is not long enough. On success the frame's code bytes are set to it and its CRC
// bytes to 00 00.
std::optional<int> RewriteStationCode(std::string& packet, std::size_t payload);

// The configuration check of a configuration-memory event: the (address, value) changes
// (RF power not included: it is asked), whether to ask about RF power and the report of a
// non-standard RF channel.
struct ConfigCheck {
  bool ask_rf_power = false;
  int rf_power = 0;
  std::vector<std::pair<unsigned char, unsigned char>> changes;
  std::string model;
  std::optional<int> odd_channel;  // the channel when it is not the model's standard one
  bool known_model = false;
};
ConfigCheck CheckConfiguration(std::string_view packet, const Header& header);
inline constexpr unsigned char kRfPowerAddress = 1;
inline constexpr unsigned char kMaxRfPower = 5;

// Sent packets.
// The configuration packet: 0x28, destination, 03 03 03, up to 16 pairs padded to 32 bytes.
std::string ConfigPacket(std::string_view radio_id, std::string_view pairs);
// A command packet (hex image) addressed to a radio instead of the gateway.
std::string AddressedCommand(std::string_view command, std::string_view radio_id);

// The status upload request: base + "status/?SystemID=..." (blanks as "+", "+" of the
// radio's status text as %2B; "#", "%", "&" and bytes outside ASCII percent-encoded so that
// the server receives them as they are).
std::string StatusUploadUrl(std::string_view base, std::string_view system_id,
                            std::string_view short_name, std::string_view last_seen,
                            std::string_view event_text, std::string_view status);

}  // namespace duvuv::tinymesh
