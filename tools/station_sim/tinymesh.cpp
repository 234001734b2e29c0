/*
 * Simulates a TinyMesh radio gateway with SI stations behind its radios. It parses radio
 * descriptions from text, builds the packets the gateway sends (header, event, configuration
 * memory, serial data, SRR ping) and cuts the program's packets and configuration-mode commands
 * off a receive buffer. Gateway::Receive is the entry point: it reads pending bytes according to
 * the current mode (configuration, transparent or packet), and Answer routes each packet to the
 * gateway or to a radio. Serial data for a radio is buffered per radio, split with TakeRequests
 * and answered by a Station made for that radio on first use. Each answer goes back as a
 * serial-data packet from that radio.
 */
#include "tinymesh.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "runtime/hex.h"
#include "si/si_codec.h"
#include "si/si_frame.h"

namespace station_sim {
namespace {

// Read as unsigned so that bytes above 0x7F compare with the protocol constants.
unsigned char At(std::string_view bytes, std::size_t position) {
  return static_cast<unsigned char>(bytes[position]);
}

// Accepts only a decimal that fills the whole text and lies in [min, max]; `out` is untouched on
// failure.
bool ParseInt(std::string_view text, long min, long max, long& out) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max)
    return false;
  out = value;
  return true;
}

// strtod needs a NUL-terminated string, hence the copy. The whole text must be used up, and
// !(value >= 0) also refuses NaN.
bool ParseVolts(std::string_view text, double max, double& out) {
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (copy.empty() || *end != '\0' || !(value >= 0) || value > max) return false;
  out = value;
  return true;
}

// Two bytes, big-endian.
std::string Word(std::uint32_t value) {
  return si::WriteBigEndian(value, 2);
}

}  // namespace

std::optional<std::string> ParseRadioId(std::string_view dotted) {
  std::string id;
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t end = part < 3 ? dotted.find('.', start) : dotted.size();
    if (end == std::string_view::npos) return std::nullopt;
    long value = 0;
    if (!ParseInt(dotted.substr(start, end - start), 0, 255, value)) return std::nullopt;
    id += static_cast<char>(value);
    start = end + 1;
  }
  return id;
}

std::string RadioIdText(std::string_view id) {
  // An ID that is not four bytes long is shown as hex instead.
  if (id.size() != 4) return runtime::HexDump(id, false);
  return fmt::format("{}.{}.{}.{}", At(id, 0), At(id, 1), At(id, 2), At(id, 3));
}

void SetTinyMeshModel(std::string& memory, std::string_view model) {
  // The model text is cut or NUL-padded to exactly kTmModelSize bytes, so the memory keeps its
  // size.
  std::string field(model.substr(0, kTmModelSize));
  field.resize(kTmModelSize, '\0');
  memory.replace(kTmModelAddress, kTmModelSize, field);
}

std::string DefaultTinyMeshMemory(bool gateway, std::string_view model) {
  // Starts all zero; only the listed addresses get values, and the model field is written last.
  std::string memory(kTmMemorySize, '\0');
  auto set = [&](std::size_t address, int value) { memory[address] = static_cast<char>(value); };
  set(0, 8);                // RF channel of an RC1701HP-TM network
  set(1, 5);                // RF power: maximum
  set(6, gateway ? 3 : 4);  // node type
  set(7, 1);
  set(8, 10);
  set(11, 255);
  set(12, 100);
  set(17, 2);
  set(85, 6);
  set(98, 18);
  set(106, 5);
  set(107, 3);
  SetTinyMeshModel(memory, model);
  return memory;
}

int BatteryReading(double volts) {
  // Negative volts, as stored for battery "none", give reading 0.
  if (volts < 0) return 0;
  // The program takes volts × 100 as reading × 840 div 2047: the smallest reading giving them.
  long hundredths = std::lround(volts * 100);
  // Rounds up and caps at 2047. For 3.70 V, 370 hundredths give (370 × 2047 + 839) div 840 = 902.
  // The program turns 902 back into 370, while 901 would give 369.
  return static_cast<int>(std::min<long>(2047, (hundredths * 2047 + 839) / 840));
}

bool SetRadioValue(Radio& radio, std::string_view key_value, std::string& error) {
  std::size_t equals = key_value.find('=');
  if (equals == std::string_view::npos) {
    error = fmt::format("\"{}\" is not key=value", key_value);
    return false;
  }
  std::string_view key = key_value.substr(0, equals);
  std::string_view value = key_value.substr(equals + 1);
  long number = 0;
  // `in` parses the value into `number` within its range; on failure it writes a message that
  // names the key.
  auto in = [&](long min, long max) {
    if (ParseInt(value, min, max, number)) return true;
    error = fmt::format("{} wants a number from {} to {}, not \"{}\"", key, min, max, value);
    return false;
  };
  if (key == "rssi") {
    if (!in(0, 255)) return false;
    radio.rssi = static_cast<int>(number);
  } else if (key == "hops") {
    if (!in(1, 20)) return false;
    radio.hops = static_cast<int>(number);
  } else if (key == "latency") {
    // The limit of 655350 ms keeps latency div 10 inside the 16-bit word of PacketHeader.
    if (!in(0, 655350)) return false;
    radio.latency_ms = static_cast<int>(number);
  } else if (key == "battery") {
    // "none" stores -1, which BatteryReading and SrrPingFrame turn into reading 0. The 7.99 V
    // limit keeps the event reading below 2047.
    if (value == "none") {
      radio.battery = -1;
    } else if (!ParseVolts(value, 7.99, radio.battery)) {
      error = fmt::format("battery wants volts from 0 to 7.99 or none, not \"{}\"", value);
      return false;
    }
  } else if (key == "supply") {
    // 7.65 V is the most whose 30 mV steps fit EventPacket's byte: 7650 / 30 = 255.
    if (!ParseVolts(value, 7.65, radio.supply)) {
      error = fmt::format("supply wants volts from 0 to 7.65, not \"{}\"", value);
      return false;
    }
  } else if (key == "temp") {
    // EventPacket stores temperature + 128, so -127 to 127 becomes 1 to 255.
    if (!in(-127, 127)) return false;
    radio.temperature = static_cast<int>(number);
  } else if (key == "code") {
    if (!in(0, 1023)) return false;
    radio.code = static_cast<int>(number);
  } else if (key == "next") {
    auto id = ParseRadioId(value);
    if (!id) {
      error = fmt::format("next wants a radio ID like 75.4.1.23, not \"{}\"", value);
      return false;
    }
    radio.next_hop = *id;
  } else {
    error = fmt::format(
        "unknown radio value \"{}\" (rssi, hops, latency, battery, supply, temp, "
        "code, next)",
        key);
    return false;
  }
  return true;
}

std::optional<Radio> ParseRadio(std::string_view text, std::string& error) {
  std::size_t colon = text.find(':');
  auto id = ParseRadioId(text.substr(0, colon));
  if (!id) {
    error = fmt::format("\"{}\" is not a radio ID like 75.4.1.23", text.substr(0, colon));
    return std::nullopt;
  }
  Radio radio;
  radio.id = *id;
  // Each radio starts with the default node memory; the gateway's memory is set in the Gateway
  // constructor.
  radio.memory = DefaultTinyMeshMemory(false);
  while (colon != std::string_view::npos) {
    std::size_t next = text.find(':', colon + 1);
    std::string_view item = text.substr(
        colon + 1, next == std::string_view::npos ? std::string_view::npos : next - colon - 1);
    if (!SetRadioValue(radio, item, error)) return std::nullopt;
    colon = next;
  }
  return radio;
}

std::optional<std::vector<Radio>> ParseRadioList(std::string_view text, std::string& error) {
  std::vector<Radio> radios;
  std::size_t start = 0;
  // `start <= size` turns an empty text, or a trailing comma, into an empty item, which ParseRadio
  // refuses.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    auto radio = ParseRadio(text.substr(start, end - start), error);
    if (!radio) return std::nullopt;
    // IDs must be distinct; each new radio is checked against all earlier ones.
    for (const Radio& other : radios) {
      if (other.id == radio->id) {
        error = fmt::format("radio {} is named twice", RadioIdText(radio->id));
        return std::nullopt;
      }
    }
    radios.push_back(std::move(*radio));
    start = end + 1;
  }
  return radios;
}

std::string PacketHeader(std::string_view system_id, Radio& radio, unsigned char type,
                         unsigned char detail, std::size_t payload_size) {
  // Fields in order: total length (header plus payload), system ID, radio ID, RSSI, two hop bytes,
  // packet counter, latency in 10 ms units, type and detail. RSSI, hops and latency are zero for
  // the gateway.
  std::string header;
  header += static_cast<char>(kTmHeaderSize + payload_size);
  header += system_id;
  header += radio.id;
  header += static_cast<char>(radio.gateway ? 0 : radio.rssi);
  int hops = radio.gateway ? 0 : radio.hops;
  header += static_cast<char>(hops);  // network level
  header += static_cast<char>(hops);
  // Post-increment: each packet built for a radio uses and advances its counter, which is why
  // `radio` is not const.
  header += Word(radio.counter++);
  header += Word(radio.gateway ? 0u : static_cast<std::uint32_t>(radio.latency_ms / 10));
  header += static_cast<char>(type);
  header += static_cast<char>(detail);
  return header;
}

std::string SerialDataPacket(std::string_view system_id, Radio& radio, std::string_view payload) {
  return PacketHeader(system_id, radio, kTmSerialData, 0, payload.size()) + std::string(payload);
}

std::string EventPacket(std::string_view system_id, Radio& radio, unsigned char detail, int value) {
  // The data part starts zeroed. `put` takes offsets counted in the whole packet, since the header
  // comes first.
  std::string data(kTmEventSize - kTmHeaderSize, '\0');
  auto put = [&](std::size_t offset, int byte) {
    data[offset - kTmHeaderSize] = static_cast<char>(byte);
  };
  // Only a status event carries `value` at offset 18, and only a reset event at offset 19.
  if (detail == kTmStatus) put(18, value);
  if (detail == kTmReset) put(19, value);
  // Offsets 20-23 hold the next hop's ID.
  data.replace(20 - kTmHeaderSize, 4, radio.next_hop);
  put(24, radio.temperature + 128);
  // Supply in 30 mV steps: 3.30 V gives 110.
  put(25, static_cast<int>(std::lround(radio.supply * 1000 / 30)));
  int reading = BatteryReading(radio.battery);
  // The battery reading goes big-endian at offsets 29-30.
  put(29, reading >> 8);
  put(30, reading & 0xFF);
  put(31, 2), put(32, 0x01);  // hardware 2.01
  put(33, 1), put(34, 0x07);  // firmware 1.07
  return PacketHeader(system_id, radio, kTmEvent, detail, data.size()) + data;
}

std::string ConfigMemoryPacket(std::string_view system_id, Radio& radio) {
  return PacketHeader(system_id, radio, kTmEvent, kTmConfigMemory, radio.memory.size()) +
         radio.memory;
}

std::optional<std::string> SrrPingFrame(const Radio& radio, int code, std::uint16_t counter,
                                        int version) {
  int module = At(radio.id, 1) * 10 + At(radio.id, 2);
  if (At(radio.id, 2) > 9 || module > 255) return std::nullopt;
  std::string message(1, '\xA7');
  message += si::WriteBigEndian(static_cast<std::uint32_t>(code), 2);
  message += static_cast<char>(version);
  message += static_cast<char>(13);  // firmware 2.13
  message += static_cast<char>(2);
  message += static_cast<char>(module);
  message += radio.id[3];
  // The counter and its second (counter div 32) go little-endian, unlike the code: counter 100
  // gives 0x64 0x00 and second 3.
  message += static_cast<char>(counter & 0xFF);
  message += static_cast<char>(counter >> 8);
  std::uint16_t second = static_cast<std::uint16_t>(counter / 32);
  message += static_cast<char>(second & 0xFF);
  message += static_cast<char>(second >> 8);
  message += static_cast<char>(2);
  message += static_cast<char>(0);
  // volts × 100 = reading × 625 div 4095: the smallest reading giving them.
  long hundredths = radio.battery < 0 ? 0 : std::lround(radio.battery * 100);
  // For 3.70 V, (370 × 4095 + 624) div 625 = 2425, the smallest reading whose × 625 div 4095 is
  // 370. No battery gives 0.
  int reading = static_cast<int>(std::min<long>(65535, (hundredths * 4095 + 624) / 625));
  message += static_cast<char>(reading & 0xFF);
  message += static_cast<char>(reading >> 8);
  message += static_cast<char>(7);
  return si::FrameMessage(message);
}

std::vector<GatewayRequest> TakeGatewayRequests(std::string& pending) {
  std::vector<GatewayRequest> requests;
  while (!pending.empty()) {
    // Byte 0 is the packet length.
    std::size_t length = At(pending, 0);
    // A packet names its kind in bytes 5-7; the shortest is 8 bytes.
    if (pending.size() < 8 && length >= 8) break;
    GatewayRequest request;
    bool command =
        length == 10 && pending.size() >= 8 && At(pending, 5) == 0x00 && At(pending, 6) == 0x03;
    bool config = length == 40 && pending.size() >= 8 && At(pending, 5) == 0x03 &&
                  At(pending, 6) == 0x03 && At(pending, 7) == 0x03;
    bool serial =
        length >= 8 && pending.size() >= 8 && At(pending, 5) == 0x00 && At(pending, 6) == 0x11;
    // Bytes that start no known packet are handed on as one request with the default kind. The
    // rest of the buffer goes with them, so the next read starts afresh.
    if (!command && !config && !serial) {
      request.bytes = pending;
      pending.clear();
      requests.push_back(std::move(request));
      break;
    }
    // A known packet waits until all `length` bytes are there.
    if (pending.size() < length) break;
    request.bytes = pending.substr(0, length);
    pending.erase(0, length);
    // Bytes 1-4 name the destination radio.
    request.destination = request.bytes.substr(1, 4);
    if (command) {
      request.kind = GatewayRequest::Kind::kCommand;
      request.command = At(request.bytes, 7);
    } else if (config) {
      request.kind = GatewayRequest::Kind::kConfig;
      // Address-value pairs run from byte 8 on and end at a (0,0) pair or at the packet end.
      for (std::size_t i = 8; i + 1 < request.bytes.size(); i += 2) {
        int address = At(request.bytes, i), value = At(request.bytes, i + 1);
        if (address == 0 && value == 0) break;
        request.pairs.emplace_back(address, value);
      }
    } else {
      request.kind = GatewayRequest::Kind::kSerialData;
      // The payload is everything from byte 7 on.
      request.payload = request.bytes.substr(7);
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

std::optional<ConfigCommand> TakeConfigCommand(std::string& pending) {
  // Nothing is returned, and `pending` is left as it is, while a command is incomplete. X and r
  // are one byte each.
  if (pending.empty()) return std::nullopt;
  ConfigCommand command;
  std::size_t length = 1;
  const char first = pending[0];
  if (first == 'X') {
    command.kind = ConfigCommand::Kind::kLeave;
  } else if (first == 'r') {
    command.kind = ConfigCommand::Kind::kRead;
  } else if (first == 'H') {
    if (pending.size() < 2) return std::nullopt;
    // An H not followed by W, and any byte that starts no command, is taken off alone with the
    // kind left at its default.
    if (pending[1] == 'W') {
      // The calibration byte may be FF itself: the block ends at the first FF after it.
      if (pending.size() < 4) return std::nullopt;
      std::size_t end = pending.find('\xFF', 3);
      if (end == std::string::npos) return std::nullopt;
      command.kind = ConfigCommand::Kind::kCalibration;
      command.calibration = At(pending, 2);
      // For example "H W 80 FF" is four bytes long, with calibration 0x80.
      length = end + 1;
    }
  } else if (first == 'M') {
    std::size_t i = 1;
    // After M come address-value pairs, ended by an FF where an address would be. "M 01 02 FF"
    // gives pair (1,2) and is four bytes long; an FF in a value position does not end it.
    for (;; i += 2) {
      if (i >= pending.size()) return std::nullopt;
      if (At(pending, i) == 0xFF) break;
      if (i + 1 >= pending.size()) return std::nullopt;
      command.pairs.emplace_back(At(pending, i), At(pending, i + 1));
    }
    command.kind = ConfigCommand::Kind::kMemory;
    length = i + 1;
  }
  command.bytes = pending.substr(0, length);
  pending.erase(0, length);
  return command;
}

std::string CalibrationReply(int calibration, std::string_view memory) {
  // The calibration byte, then the memory cut or NUL-padded so that, with the closing '>', the
  // reply is exactly kTmCalibrationReplySize bytes.
  std::string reply(1, static_cast<char>(calibration));
  reply += memory;
  reply.resize(kTmCalibrationReplySize - 1, '\0');
  reply += '>';
  return reply;
}

std::string DescribePairs(const std::vector<std::pair<int, int>>& pairs) {
  std::string text;
  for (const auto& [address, value] : pairs) {
    if (!text.empty()) text += ' ';
    text += fmt::format("({},{})", address, value);
  }
  return text.empty() ? "no pairs" : text;
}

Gateway::Gateway(std::string system_id, Radio gateway, std::vector<Radio> radios,
                 const StationConfig& station, bool nak_first)
    : system_id_(std::move(system_id)),
      gateway_(std::move(gateway)),
      radios_(std::move(radios)),
      station_config_(station),
      nak_first_(nak_first),
      default_code_(station.code) {
  // The gateway radio is flagged, so its headers carry zero RSSI, hops and latency. It gets
  // gateway memory with the neutral calibration byte.
  gateway_.gateway = true;
  gateway_.memory = DefaultTinyMeshMemory(true);
  gateway_.memory[kTmCalibrationAddress] = static_cast<char>(kTmNeutralCalibration);
}

std::vector<Gateway::Packet> Gateway::EnterConfigMode(const std::string& how,
                                                      std::vector<std::string>& notes) {
  // Configuration mode starts even with no-prompt; only the '>' answer is left out.
  config_mode_ = true;
  if (no_prompt_) {
    notes.push_back(how + ": configuration mode, prompt not shown (no-prompt)");
    return {};
  }
  notes.push_back(how + ": configuration mode, prompt shown");
  return {{">", "configuration prompt"}};
}

std::vector<Gateway::Packet> Gateway::ConfigModeCommand(const ConfigCommand& command,
                                                        std::vector<std::string>& notes) {
  const std::string bytes = runtime::HexDump(command.bytes, true);
  std::vector<Packet> packets;
  // HW and M answer with a prompt unless no-prompt is set; X sends nothing back.
  auto prompt = [&] {
    if (!no_prompt_) packets.push_back({">", "configuration prompt"});
  };
  switch (command.kind) {
    case ConfigCommand::Kind::kLeave:
      config_mode_ = false;
      notes.push_back(fmt::format("config {}: X, configuration mode left ({} mode)", bytes,
                                  transparent() ? "transparent" : "packet"));
      break;
    case ConfigCommand::Kind::kRead:
      if (no_prompt_) {
        // Its reply is framed by the prompt: a gateway without a prompt gives none.
        notes.push_back(fmt::format("config {}: r, no reply (no-prompt)", bytes));
        break;
      }
      notes.push_back(
          fmt::format("config {}: r, calibration 0x{:02X} read", bytes, calibration()));
      packets.push_back({CalibrationReply(calibration(), gateway_.memory),
                         fmt::format("calibration reply (0x{:02X})", calibration())});
      break;
    case ConfigCommand::Kind::kCalibration:
      gateway_.memory[kTmCalibrationAddress] = static_cast<char>(command.calibration);
      notes.push_back(fmt::format("config {}: HW, calibration 0x{:02X} written", bytes,
                                  command.calibration));
      prompt();
      break;
    case ConfigCommand::Kind::kMemory:
      // Addresses outside the gateway memory are ignored.
      for (const auto& [address, value] : command.pairs) {
        if (static_cast<std::size_t>(address) < gateway_.memory.size())
          gateway_.memory[static_cast<std::size_t>(address)] = static_cast<char>(value);
      }
      notes.push_back(fmt::format("config {}: M, memory {}; output mode {}", bytes,
                                  DescribePairs(command.pairs),
                                  transparent() ? "transparent" : "packet"));
      prompt();
      break;
    case ConfigCommand::Kind::kJunk:
      notes.push_back(fmt::format("config {}: not a configuration command; ignored", bytes));
      break;
  }
  return packets;
}

std::vector<Gateway::Packet> Gateway::Transparent(std::string bytes,
                                                  std::vector<std::string>& notes) {
  // Transparent bytes become one broadcast serial-data request. This method's note replaces
  // Answer's first note, and the header is stripped from each answer so only the station bytes go
  // back.
  GatewayRequest request;
  request.kind = GatewayRequest::Kind::kSerialData;
  request.bytes = bytes;
  request.destination = std::string(4, '\xFF');
  request.payload = std::move(bytes);
  std::vector<std::string> answer_notes;
  std::vector<Packet> packets = Answer(request, answer_notes);
  notes.push_back("transparent " + runtime::HexDump(request.bytes, true) + ": for every radio");
  for (std::size_t i = 1; i < answer_notes.size(); ++i) notes.push_back(answer_notes[i]);
  for (Packet& packet : packets) packet.bytes.erase(0, kTmHeaderSize);
  return packets;
}

std::vector<Gateway::Packet> Gateway::Receive(std::string& pending, std::vector<std::string>& notes) {
  std::vector<Packet> packets;
  auto add = [&](std::vector<Packet> more) {
    for (Packet& packet : more) packets.push_back(std::move(packet));
  };
  // The mode is checked again on each pass, so bytes still pending after an X or a
  // configuration-mode command are read the new way. The loop stops when a command or packet is
  // incomplete.
  while (!pending.empty()) {
    if (config_mode_) {
      std::optional<ConfigCommand> command = TakeConfigCommand(pending);
      if (!command) break;
      add(ConfigModeCommand(*command, notes));
    } else if (transparent()) {
      // Transparent mode takes the whole buffer at once.
      add(Transparent(std::exchange(pending, {}), notes));
    } else {
      std::vector<GatewayRequest> requests = TakeGatewayRequests(pending);
      if (requests.empty()) break;
      for (const GatewayRequest& request : requests) {
        const std::string bytes = runtime::HexDump(request.bytes, true);
        if (request.kind == GatewayRequest::Kind::kCommand && request.command == kTmConfigMode &&
            request.destination == std::string(4, '\0')) {
          add(EnterConfigMode("packet " + bytes + ": command 0x05", notes));
          continue;
        }
        std::vector<std::string> answer_notes;
        add(Answer(request, answer_notes));
        // Answer always leaves at least one note; the first is joined to the packet's hex on one
        // log line.
        notes.push_back(fmt::format("packet {}: {}", bytes, answer_notes.front()));
        for (std::size_t i = 1; i < answer_notes.size(); ++i) notes.push_back(answer_notes[i]);
      }
    }
  }
  return packets;
}

// Returns a pointer to the gateway or into radios_; it stays valid only while radios_ is not
// resized.
Radio* Gateway::Find(std::string_view name) {
  if (name == "gateway") return &gateway_;
  auto id = ParseRadioId(name);
  if (!id) return nullptr;
  if (*id == gateway_.id) return &gateway_;
  for (Radio& radio : radios_) {
    if (radio.id == *id) return &radio;
  }
  return nullptr;
}

std::string Gateway::Describe(const Radio& radio) {
  if (radio.gateway) return fmt::format("gateway {}", RadioIdText(radio.id));
  return fmt::format("radio {} (hops {}, rssi {}, latency {} ms)", RadioIdText(radio.id),
                     radio.hops, radio.rssi, radio.latency_ms);
}

Station& Gateway::StationOf(const Radio& radio) {
  // Each radio gets its own Station on first use and keeps it across calls. The Station takes the
  // shared configuration with the radio's code from CodeOf, and its own NAK-first.
  auto found = stations_.find(radio.id);
  if (found != stations_.end()) return found->second;
  StationConfig config = station_config_;
  config.code = CodeOf(radio);
  return stations_.emplace(radio.id, Station(config, BuildMemoryImage(config), nak_first_))
      .first->second;
}

std::vector<Gateway::Packet> Gateway::Answer(const GatewayRequest& request,
                                             std::vector<std::string>& notes) {
  std::vector<Packet> packets;
  if (request.kind == GatewayRequest::Kind::kJunk) {
    notes.push_back("not a packet for the gateway; ignored");
    return packets;
  }
  const bool to_gateway = request.destination == std::string(4, '\0');
  const bool broadcast = request.destination == std::string(4, '\xFF');
  Radio* node = to_gateway ? &gateway_ : Find(RadioIdText(request.destination));
  // Unknown destinations are dropped, except broadcast serial data, which goes on with `node` null
  // and reaches all radios.
  if (!node && !(broadcast && request.kind == GatewayRequest::Kind::kSerialData)) {
    notes.push_back(fmt::format("packet for {}, which is not in the mesh; ignored",
                                RadioIdText(request.destination)));
    return packets;
  }

  switch (request.kind) {
    case GatewayRequest::Kind::kCommand:
      // A query gets a status event, the configuration command gets the node's memory, and any
      // other command gets a succeeded event.
      if (request.command == kTmQuery) {
        notes.push_back(fmt::format("command 0x13 (query) for {}", Describe(*node)));
        packets.push_back({EventPacket(system_id_, *node, kTmStatus, 0),
                           "status event of " + Describe(*node) + " (query answer)"});
      } else if (request.command == kTmGetConfig) {
        notes.push_back(fmt::format("command 0x11 (configuration memory) for {}{}", Describe(*node),
                                    node->gateway ? fmt::format(", calibration 0x{:02X}, output "
                                                                "mode {}",
                                                                calibration(),
                                                                transparent() ? "transparent"
                                                                              : "packet")
                                                  : std::string()));
        packets.push_back(
            {ConfigMemoryPacket(system_id_, *node), "configuration memory of " + Describe(*node)});
      } else {
        notes.push_back(fmt::format("command 0x{:02X} for {}", request.command, Describe(*node)));
        packets.push_back({EventPacket(system_id_, *node, kTmCommandSucceeded),
                           "command event (succeeded) of " + Describe(*node)});
      }
      break;
    case GatewayRequest::Kind::kConfig: {
      // Only addresses inside the node's memory are written, though the note counts all pairs.
      for (const auto& [address, value] : request.pairs) {
        if (static_cast<std::size_t>(address) < node->memory.size())
          node->memory[static_cast<std::size_t>(address)] = static_cast<char>(value);
      }
      notes.push_back(fmt::format("configuration for {}: {} {}{}", Describe(*node),
                                  request.pairs.size(), DescribePairs(request.pairs),
                                  node->gateway ? fmt::format("; output mode {}",
                                                              transparent() ? "transparent"
                                                                            : "packet")
                                                : std::string()));
      break;
    }
    case GatewayRequest::Kind::kSerialData: {
      std::vector<Radio*> targets;
      if (node) {
        targets.push_back(node);
      } else {
        for (Radio& radio : radios_) targets.push_back(&radio);
      }
      notes.push_back(fmt::format("serial data for {}: {}",
                                  node ? Describe(*node) : std::string("all radios"),
                                  runtime::HexDump(request.payload, true)));
      for (Radio* radio : targets) {
        // The gateway has no station behind it and gets nothing.
        if (radio->gateway) continue;
        // Each radio keeps its own receive buffer, so a request split over several packets is
        // answered once it is complete.
        std::string& pending = pending_[radio->id];
        pending += request.payload;
        for (const Request& si : TakeRequests(pending)) {
          Reply reply = StationOf(*radio).Answer(si);
          notes.push_back(fmt::format(
              "request {}{} to the station behind {}: {}", runtime::HexDump(si.message, false),
              si.intact ? "" : " (damaged)", RadioIdText(radio->id), reply.note));
          // A reply with no bytes, such as an ignored ACK, sends nothing back.
          if (!reply.bytes.empty()) {
            packets.push_back({SerialDataPacket(system_id_, *radio, reply.bytes),
                               "answer from " + Describe(*radio) + ": " + reply.note});
          }
        }
      }
      break;
    }
    case GatewayRequest::Kind::kJunk:
      break;
  }
  return packets;
}

}  // namespace station_sim
