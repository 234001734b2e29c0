#include "duvuv/tinymesh_packet.h"

#include <fmt/format.h>

#include "runtime/hex.h"
#include "si/duvuv_id.h"
#include "si/si_frame.h"

namespace duvuv::tinymesh {
namespace {

constexpr int kMostHops = 20;
constexpr unsigned char kWakeUp = 0xFF;
constexpr std::size_t kConfigAt = kHeaderLength;  // address a stands at 18 + a
constexpr std::size_t kDescriptionAddress = 60;
constexpr std::size_t kDescriptionLength = 21;

unsigned At(std::string_view bytes, std::size_t index) {
  return index < bytes.size() ? static_cast<unsigned char>(bytes[index]) : 0u;
}

unsigned Word(std::string_view bytes, std::size_t index) {
  return At(bytes, index) * 256 + At(bytes, index + 1);
}

// What has come of a header is plausible (the bytes that are there).
bool PlausibleHead(std::string_view bytes) {
  if (bytes.empty()) return false;
  const unsigned first = At(bytes, 0);
  if (first == kWakeUp || first == si::kSTX || first < kShortestPacket) return false;
  if (first > kLongestPacket) return false;
  if (bytes.size() > 10 && At(bytes, 10) > kMostHops) return false;
  if (bytes.size() > 11 && At(bytes, 11) > kMostHops) return false;
  if (bytes.size() > 16 && At(bytes, 16) != kSerialData && At(bytes, 16) != kEvent) return false;
  if (bytes.size() > 16 && At(bytes, 16) == kEvent && first < kShortestEvent) return false;
  return true;
}

char HexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

// One value of the upload query.
std::string EncodeValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      out += '+';
    } else if (c == '+' || c == '#' || c == '&' || c == '%' || byte < 0x20 || byte >= 0x7F) {
      out += '%';
      out += HexDigit(byte >> 4);
      out += HexDigit(byte);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<Header> ReadHeader(std::string_view bytes) {
  if (bytes.size() < kShortestPacket || !PlausibleHead(bytes)) return std::nullopt;
  Header h;
  h.length = At(bytes, 0);
  h.system_id = std::string(bytes.substr(1, 4));
  h.origin_id = std::string(bytes.substr(5, 4));
  h.rssi = static_cast<int>(At(bytes, 9));
  h.level = static_cast<int>(At(bytes, 10));
  h.hops = static_cast<int>(At(bytes, 11));
  h.latency = static_cast<int>(Word(bytes, 14));
  h.type = static_cast<unsigned char>(At(bytes, 16));
  h.detail = static_cast<unsigned char>(At(bytes, 17));
  return h;
}

bool AnnouncesPacket(std::string_view bytes, bool trusted) {
  if (!PlausibleHead(bytes) || bytes.size() >= At(bytes, 0)) return false;
  // The type byte (offset 16) is the last one that tells a packet from other bytes.
  return trusted || bytes.size() > 16;
}

// The length a packet must have by what it carries: an event other than the configuration
// memory is 35 bytes; a serial-data packet ends with the ETX of its extended SI frame.
std::optional<std::size_t> CarriedLength(std::string_view bytes, const Header& header) {
  if (header.type == kEvent) {
    if (header.detail == kConfigMemory) return std::nullopt;
    return kShortestEvent;
  }
  std::size_t payload = kHeaderLength;
  if (At(bytes, payload) == kWakeUp) ++payload;
  if (bytes.size() < payload + 3 || At(bytes, payload) != si::kSTX) return std::nullopt;
  if (!si::IsExtendedInstruction(static_cast<unsigned char>(At(bytes, payload + 1))))
    return std::nullopt;
  return payload + At(bytes, payload + 2) + 6;
}

// Where a packet of this network or an SI frame begins in `bytes` from `from` on, up to
// `end` (exclusive); nothing when none does.
std::optional<std::size_t> NextStart(std::string_view bytes, const Header& header,
                                     std::size_t from, std::size_t end) {
  for (std::size_t at = from; at < end; ++at) {
    if (bytes.substr(at + 1, 4) == header.system_id && PlausibleHead(bytes.substr(at))) return at;
    const unsigned first = At(bytes, at), second = At(bytes, at + 1);
    if ((first == kWakeUp && second == si::kSTX) ||
        (first == si::kSTX && (second == 0xD3 || second == 0x83) && at + 1 < bytes.size()))
      return at;
  }
  return std::nullopt;
}

// The length of the whole packet of this network at the front of `bytes` when it agrees with
// itself: all its bytes there, a configuration memory as long as one, another event 35 bytes,
// the SI frame of a serial-data packet ending on ETX where the packet ends.
std::optional<std::size_t> ConsistentPacket(std::string_view bytes, const Header& network) {
  if (bytes.substr(1, 4) != network.system_id) return std::nullopt;
  const std::optional<Header> header = ReadHeader(bytes);
  if (!header || bytes.size() < header->length) return std::nullopt;
  if (header->type == kEvent && header->detail == kConfigMemory)
    return header->length >= kShortestConfigEvent ? std::optional(header->length) : std::nullopt;
  const std::optional<std::size_t> carried = CarriedLength(bytes, *header);
  if (!carried || *carried != header->length) return std::nullopt;
  if (header->type == kSerialData && At(bytes, *carried - 1) != si::kETX) return std::nullopt;
  return header->length;
}

// The length of the whole extended SI frame (wake-up byte allowed) at the front of `bytes`
// when its CRC is right.
std::optional<std::size_t> CheckedFrame(std::string_view bytes) {
  const std::size_t at = At(bytes, 0) == kWakeUp ? 1 : 0;
  if (bytes.size() < at + 6 || At(bytes, at) != si::kSTX ||
      !si::IsExtendedInstruction(static_cast<unsigned char>(At(bytes, at + 1))))
    return std::nullopt;
  const std::size_t length = At(bytes, at + 2);
  const std::size_t end = at + length + 6;
  if (bytes.size() < end || At(bytes, end - 1) != si::kETX) return std::nullopt;
  if (si::Crc(bytes.substr(at + 1, length + 2)) != Word(bytes, end - 3)) return std::nullopt;
  return end;
}

// Whether `bytes` begin with what may be a packet of this network or an SI frame.
bool MayStartNext(std::string_view bytes, const Header& network) {
  const unsigned first = At(bytes, 0), second = At(bytes, 1);
  if ((first == kWakeUp && second == si::kSTX) ||
      (first == si::kSTX && si::IsExtendedInstruction(static_cast<unsigned char>(second))))
    return true;
  const std::string_view id = bytes.substr(1, 4);
  return PlausibleHead(bytes) && id == network.system_id.substr(0, id.size());
}

// Whether a next packet demonstrably begins at `at` inside a packet that has all the bytes it
// claims: from there whole packets of its network that agree with themselves (or SI frames
// with a right CRC) follow one another up to its claimed end or across it; the last may still
// be coming when one before it is whole. Where they run across the claimed end while a packet
// begins right there, the claimed packet is taken as whole and what looked like packets inside
// it as its own bytes.
bool NextPacketAt(std::string_view bytes, const Header& header, std::size_t at) {
  const std::size_t end = header.length;
  std::size_t position = at;
  while (position < end) {
    const std::string_view from = bytes.substr(position);
    std::optional<std::size_t> step = ConsistentPacket(from, header);
    if (!step) step = CheckedFrame(from);
    if (step) {
      position += *step;
      continue;
    }
    const std::optional<Header> last = ReadHeader(from);
    if (position == at || !last || from.substr(1, 4) != header.system_id ||
        from.size() >= last->length)
      return false;
    position = bytes.size();  // still coming: it reaches past what has come
    break;
  }
  if (position == end || bytes.size() == end) return true;
  return !MayStartNext(bytes.substr(end), header);
}

// Whether a packet of this network begins at the front of `bytes` (its system ID all there)
// and runs past their end.
bool StillComing(std::string_view bytes, const Header& network) {
  return bytes.size() >= 5 && bytes.substr(1, 4) == network.system_id && PlausibleHead(bytes) &&
         bytes.size() < At(bytes, 0);
}

std::size_t CutStartLength(std::string_view bytes) {
  for (std::size_t at = 1; at + 1 < bytes.size(); ++at) {
    const unsigned first = At(bytes, at), second = At(bytes, at + 1);
    if ((first == kWakeUp && second == si::kSTX) ||
        (first == si::kSTX && (second == 0xD3 || second == 0x83 || second == 0x53)))
      return at;
  }
  return bytes.size();
}

Extent FindExtent(std::string_view bytes, const Header& header) {
  Extent extent{header.length, true, bytes.size() >= header.length};
  const std::optional<std::size_t> carried = CarriedLength(bytes, header);
  const bool frame_ends =
      !carried || header.type != kSerialData || At(bytes, *carried - 1) == si::kETX;
  const bool suspect = !extent.complete || (carried && *carried != header.length) || !frame_ends;
  // Inside a packet, searches begin after its own SI frame start.
  std::size_t from = kShortestPacket;
  if (header.type == kSerialData) from = kHeaderLength + (At(bytes, kHeaderLength) == kWakeUp ? 3 : 2);
  if (!suspect) {
    // All there and agreeing with itself, yet a packet may have been cut short and filled up
    // with the packets behind it: where they demonstrably begin inside it, it ends there.
    for (std::size_t at = from; at < header.length; ++at) {
      if (NextPacketAt(bytes, header, at)) return {at, false, true};
    }
    // A packet of its network that begins inside it and is still coming, with nothing behind
    // it that begins a packet: whether it was cut short shows when that packet's rest comes.
    if (bytes.size() > header.length && MayStartNext(bytes.substr(header.length), header))
      return extent;
    for (std::size_t at = from; at < header.length; ++at) {
      if (StillComing(bytes.substr(at), header)) return {header.length, true, false};
    }
    return extent;
  }
  // The next packet of the same network (a system ID is four bytes; it does not come back by
  // chance) or the next SI frame inside this packet: its length byte was wrong, or it was
  // cut short.
  if (auto next = NextStart(bytes, header, from, std::min(bytes.size(), header.length)))
    return {*next, false, true};
  if (!extent.complete) {
    extent.length = bytes.size();
  } else if (carried && *carried < header.length && frame_ends) {
    // Bytes after what the packet carries that begin no packet: the length byte is wrong,
    // and what follows the carried bytes is not this packet's.
    extent = {*carried, false, true};
  } else {
    extent.whole = false;  // its SI frame does not end where the packet does
  }
  return extent;
}

SignalGrade GradeSignal(int rssi) {
  if (rssi < 80) return {" dBm (*)", ":Excellent)"};
  if (rssi < 130) return {" dBm (+)", ":Good)"};
  if (rssi < 166) return {" dBm (o)", ":Fair)"};
  return {" dBm (-)", ":Poor)"};
}

std::string ShowTenths(int value, int limit) {
  if (value < limit) return fmt::format("{}.{}", value / 10, value % 10);
  return std::to_string((value + 3) / 10);
}

HeaderText DescribeHeader(const Header& header, std::optional<int> kept_latency) {
  HeaderText text;
  std::string grade;
  if (header.gateway()) {
    text.message = ", Gateway";
    grade = "y";
    text.latency = 0;
  } else {
    int latency = header.latency / 10;
    const SignalGrade signal = GradeSignal(header.rssi);
    text.message = ", Hops=" + std::to_string(header.hops) + ", Latency=" +
                   ShowTenths(latency, 100) + "s, Signal=-" + ShowTenths(header.rssi * 5, 1000) +
                   signal.mark;
    grade = signal.grade;
    if (kept_latency && latency < *kept_latency) {
      latency = (*kept_latency + latency) / 2;
      if (latency != 0) {
        const std::size_t at = text.message.find("s,");
        text.message.replace(at, 2, "s/avg:" + ShowTenths(latency, 100) + "s,");
      }
    }
    text.latency = latency;
  }
  text.status = text.message.substr(2, text.message.size() - 3) + grade;
  return text;
}

std::optional<std::size_t> MissingFrameBytes(std::string_view payload) {
  const std::size_t at = At(payload, 0) == kWakeUp ? 1 : 0;
  if (payload.size() < at + 3 || At(payload, at) != si::kSTX ||
      !si::IsExtendedInstruction(static_cast<unsigned char>(At(payload, at + 1))))
    return std::nullopt;
  const std::size_t length = at + At(payload, at + 2) + 6;
  if (payload.size() >= length) return std::nullopt;
  return length - payload.size();
}

std::string UnknownText(unsigned char code) { return fmt::format("Unknown.0x{:02X}!", code); }

std::string ResetText(unsigned char reason) {
  static constexpr const char* kNames[] = {"PowerOn", "External", "ExitSleepOrConfig",
                                           "ForceByCommand", "WatchDog"};
  if (reason >= 1 && reason <= 5) return std::string("DeviceReset.") + kNames[reason - 1];
  return "DeviceReset." + UnknownText(reason);
}

std::string StatusText(unsigned char node_kind, int hops) {
  static constexpr const char* kNames[] = {"RouterSingle", "RouterMulti", "GatewayDirect",
                                           "GatewayMulti"};
  if (node_kind == 0) node_kind = hops > 1 ? 1 : 3;
  if (node_kind <= 4) return std::string("Status.") + kNames[node_kind - 1];
  return "Status." + UnknownText(node_kind);
}

std::string CommandText(unsigned char detail) {
  return detail == kCommandSucceeded ? "CommandExecute.Succeeded" : "CommandExecute.Failed!";
}

std::string NextHop(std::string_view packet) {
  const std::string_view hop = packet.substr(20, 4);
  if (hop.size() < 4 || hop == std::string_view("\0\0\0\0", 4)) return {};
  return si::FormatDuvuvId(hop);
}

std::string TemperatureText(std::string_view packet) {
  const int raw = static_cast<int>(At(packet, 24));
  return fmt::format(", Temperature={} \u00B0C", (raw == 0 ? 128 : raw) - 128);
}

std::string ModuleText(std::string_view packet) {
  return fmt::format(", Module=HW{}.{:02X}-FW{}.{:02X}", At(packet, 31), At(packet, 32),
                     At(packet, 33), At(packet, 34));
}

int BatteryReading(std::string_view packet) {
  return static_cast<int>(Word(packet, 29) * 840 / 2047 % 800);
}

int SupplyValue(std::string_view packet) { return -3 * static_cast<int>(At(packet, 25)); }

std::optional<int> StationCode(std::string_view packet, std::size_t payload) {
  if (packet.size() < payload + 5 || At(packet, payload) != si::kSTX) return std::nullopt;
  const unsigned instruction = At(packet, payload + 1);
  if (instruction != 0xD3 && instruction != 0x83) return std::nullopt;
  return static_cast<int>(((At(packet, payload + 3) * 256) & 0x7FFF) | At(packet, payload + 4));
}

std::optional<int> RewriteStationCode(std::string& packet, std::size_t payload) {
  if (At(packet, payload + 1) != 0x83 || packet.size() < payload + 6) return std::nullopt;
  const std::size_t length = At(packet, payload + 2);
  const std::size_t start = At(packet, payload + 5);
  if (length > 52 || start > payload + 58) return std::nullopt;
  const std::size_t at = payload + 58 - start;
  // The byte must be one of the answer's data bytes.
  if (at < payload + 6 || packet.size() <= at + 3 || packet.size() <= payload + length + 5)
    return std::nullopt;
  const int code = static_cast<int>(At(packet, at) * 10000 + At(packet, 6) * 1000 +
                                    At(packet, 7) * 100 + At(packet, 8) % 100);
  packet[payload + 3] = static_cast<char>((code >> 8) & 0xFF);
  packet[payload + 4] = static_cast<char>(code & 0xFF);
  packet[payload + 3 + length] = '\0';
  packet[payload + 4 + length] = '\0';
  return code;
}

ConfigCheck CheckConfiguration(std::string_view packet, const Header& header) {
  ConfigCheck check;
  auto value = [packet](std::size_t address) { return At(packet, kConfigAt + address); };
  auto want = [&check](unsigned char address, unsigned char wanted) {
    check.changes.emplace_back(address, wanted);
  };
  const bool own = header.system_id == kOwnSystemId;
  if (value(kRfPowerAddress) < kMaxRfPower) {
    check.ask_rf_power = true;
    check.rf_power = static_cast<int>(value(kRfPowerAddress));
  }
  if (value(3) != 0) want(3, 0);
  if (value(11) < 255) want(11, 255);
  if (value(12) < 100) want(12, 100);
  if (value(91) != 0) want(91, 0);
  if (value(98) < 18) want(98, 18);
  if (value(106) != 5) want(106, 5);
  if (value(107) != 3) want(107, 3);
  if (value(7) == 255 || (own && !(value(7) == 1 && value(85) == 6))) {
    want(7, 1);
    if (value(85) != 6) want(85, 6);
  }
  for (std::size_t i = 0; i < kDescriptionLength; ++i) {
    const char c = static_cast<char>(value(kDescriptionAddress + i));
    if (c != '\0') check.model += c;
  }
  check.model = check.model.substr(0, check.model.find(','));
  if (!own) return check;
  const unsigned char role = header.gateway() ? 3 : 4;
  if (value(6) != role) want(6, role);
  if (value(8) != 10) want(8, 10);
  if (value(17) != 2) want(17, 2);
  const int channel = static_cast<int>(value(0));
  int standard = -1;
  if (check.model == "RC1701HP-TM") standard = 8;
  if (check.model == "RC1780HP-TM") standard = 61;
  check.known_model = standard >= 0;
  if (channel != standard) check.odd_channel = channel;
  return check;
}

std::string ConfigPacket(std::string_view radio_id, std::string_view pairs) {
  std::string packet(1, '\x28');
  packet += std::string(radio_id.substr(0, 4));
  packet.resize(5, '\0');
  packet += "\x03\x03\x03";
  std::string data(pairs.substr(0, 32));
  data.resize(32, '\0');
  return packet + data;
}

std::string AddressedCommand(std::string_view command, std::string_view radio_id) {
  std::string packet = runtime::ParseHexImage(command);
  for (std::size_t i = 0; i < 4 && i < radio_id.size() && 1 + i < packet.size(); ++i)
    packet[1 + i] = radio_id[i];
  return packet;
}

std::string StatusUploadUrl(std::string_view base, std::string_view system_id,
                            std::string_view short_name, std::string_view last_seen,
                            std::string_view event_text, std::string_view status) {
  return std::string(base) + "status/?SystemID=" +
         EncodeValue(runtime::HexDump(system_id, false)) + "&DuvuvID=" + EncodeValue(short_name) +
         "&LastSeen=" + EncodeValue(last_seen) + "&MoreInfo=" +
         EncodeValue(std::string(event_text) + ", " + std::string(status));
}

}  // namespace duvuv::tinymesh
