#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "station.h"

// The TinyMesh gateway side of the station simulator, as functions over bytes: the packets a
// gateway in packet mode delivers (serial data from its radios, events, the configuration
// memory, SRR ping records wrapped from a radio) and the packets the program sends it
// (commands, configuration, serial data for a radio). No I/O here; main.cpp moves the bytes.
namespace station_sim {

inline constexpr std::size_t kTmHeaderSize = 18;
inline constexpr std::size_t kTmEventSize = 35;
inline constexpr std::size_t kTmMemorySize = 120;
// The module description in the configuration memory: addresses 60 to 80.
inline constexpr std::size_t kTmModelAddress = 60;
inline constexpr std::size_t kTmModelSize = 21;

inline constexpr unsigned char kTmSerialData = 0x10;
inline constexpr unsigned char kTmEvent = 0x02;
inline constexpr unsigned char kTmReset = 0x08;
inline constexpr unsigned char kTmStatus = 0x09;
inline constexpr unsigned char kTmCommandSucceeded = 0x10;
inline constexpr unsigned char kTmCommandFailed = 0x11;
inline constexpr unsigned char kTmConfigMemory = 0x21;

// Command codes the program sends.
inline constexpr unsigned char kTmQuery = 0x13;
inline constexpr unsigned char kTmGetConfig = 0x11;
inline constexpr unsigned char kTmConfigMode = 0x05;

// Configuration address 3: the gateway's output mode, 0 packet, 1 transparent.
inline constexpr std::size_t kTmOutputModeAddress = 3;
// Where the simulator keeps the calibration byte in the configuration memory, so that the
// answer to command 0x11 shows it.
inline constexpr std::size_t kTmCalibrationAddress = 112;
inline constexpr int kTmNeutralCalibration = 0x80;
// The reply to "r" in configuration mode: the calibration byte, the memory, padding and the
// prompt again. With the prompt shown before it, the program reads 141 bytes framed by ">".
inline constexpr std::size_t kTmCalibrationReplySize = 140;

// "75.4.1.23" as four bytes; nothing for anything else.
std::optional<std::string> ParseRadioId(std::string_view dotted);
// Four bytes as "75.4.1.23".
std::string RadioIdText(std::string_view id);

// A radio of the mesh, or the gateway itself (hop count 0, RSSI 0).
struct Radio {
  std::string id;  // four bytes
  int rssi = 100;  // minus dBm times 2
  int hops = 1;
  int latency_ms = 200;
  // Battery volts behind the divider; below 0: no divider (the reading is 0).
  double battery = 3.90;
  double supply = 3.30;  // supply volts, sent in steps of 30 mV
  int temperature = 23;  // °C
  std::string next_hop = std::string(4, '\0');
  int code = -1;                  // the station behind the radio; -1: the simulator's --code
  std::string memory;             // kTmMemorySize configuration bytes
  std::uint16_t counter = 0;      // packet counter of the header
  std::uint16_t srr_counter = 0;  // message counter of the SRR ping records
  bool gateway = false;
};

// The configuration memory of a sound radio of the program's own network (the gateway: its
// own node type), with the module description `model` at addresses 60-80.
std::string DefaultTinyMeshMemory(bool gateway, std::string_view model = "RC1701HP-TM,FW1.07");
// Puts `model` (cut to 21 bytes, padded with 00) at addresses 60-80.
void SetTinyMeshModel(std::string& memory, std::string_view model);

// The analog battery reading whose volts the program works out as `volts` (0 when below 0).
int BatteryReading(double volts);

// "ID[:key=value...]": rssi=N (0-255), hops=N (1-20), latency=MS (0-655350), battery=V
// (volts, or "none"), supply=V, temp=C (-128-127), code=N (0-1023), next=ID. Sets `error` and
// gives nothing for a bad one.
std::optional<Radio> ParseRadio(std::string_view text, std::string& error);
// key=value pairs as in ParseRadio, applied to `radio`. False with `error` set.
bool SetRadioValue(Radio& radio, std::string_view key_value, std::string& error);
// Radios separated by commas.
std::optional<std::vector<Radio>> ParseRadioList(std::string_view text, std::string& error);

// The header of a packet from `radio`: length, system ID, origin ID, RSSI, network level, hop
// count, packet counter (counting up), latency in 10 ms, type, detail. The gateway has RSSI
// 0, hop count 0 and latency 0.
std::string PacketHeader(std::string_view system_id, Radio& radio, unsigned char type,
                         unsigned char detail, std::size_t payload_size);
// A serial-data packet carrying `payload` (an SI frame as the station wrote it).
std::string SerialDataPacket(std::string_view system_id, Radio& radio, std::string_view payload);
// A 35-byte event packet. `value` is the node kind of a status event (offset 18) or the
// reason of a reset event (offset 19).
std::string EventPacket(std::string_view system_id, Radio& radio, unsigned char detail,
                        int value = 0);
// A configuration-memory event (0x21): the header and the radio's 120 memory bytes.
std::string ConfigMemoryPacket(std::string_view system_id, Radio& radio);

// An SRR ping record of the radio as an extended frame: A7, 16 parameter bytes (CN1 CN0,
// version, firmware minor and major, module number, the fourth ID byte, message counter,
// a second counter, two statistics bytes, the battery reading, one more statistics byte; the
// counters low byte first), CRC and ETX. Nothing when the ID cannot be written as a module
// number (its second and third bytes must give one byte as tens and units).
std::optional<std::string> SrrPingFrame(const Radio& radio, int code, std::uint16_t counter,
                                        int version);

// One packet of the program to the gateway.
struct GatewayRequest {
  enum class Kind { kCommand, kConfig, kSerialData, kJunk };
  Kind kind = Kind::kJunk;
  std::string bytes;                       // as received
  std::string destination;                 // four bytes; 00 00 00 00 is the gateway
  int command = 0;                         // kCommand: the command code
  std::vector<std::pair<int, int>> pairs;  // kConfig: (address, value) up to the 00 padding
  std::string payload;                     // kSerialData: the frame for the radio
};

// Takes the complete packets off the front of `pending`: command packets (10 bytes: 0A, ID, 00
// 03, code, two parameters), configuration packets (40 bytes: 28, ID, 03 03 03, 16 pairs) and
// serial data for a radio (length, ID, 00 11, frame). Bytes that begin none of them are taken
// as junk up to the end of what is pending; an unfinished packet stays.
std::vector<GatewayRequest> TakeGatewayRequests(std::string& pending);

// One command of the configuration mode: "X" leaves, "r" reads the calibration, "HW" + bytes
// + FF writes the calibration byte (the first byte), "M" + (address, value) pairs + FF writes
// memory. Anything else is junk, one byte at a time.
struct ConfigCommand {
  enum class Kind { kLeave, kRead, kCalibration, kMemory, kJunk };
  Kind kind = Kind::kJunk;
  std::string bytes;                       // as received
  int calibration = 0;                     // kCalibration
  std::vector<std::pair<int, int>> pairs;  // kMemory
};
// Takes the next complete command off the front of `pending`; nothing while a block waits
// for its FF.
std::optional<ConfigCommand> TakeConfigCommand(std::string& pending);
// The reply to "r": `calibration`, `memory`, 00 padding, ">" (kTmCalibrationReplySize).
std::string CalibrationReply(int calibration, std::string_view memory);

// The pairs as "(address,value) ..." for the log.
std::string DescribePairs(const std::vector<std::pair<int, int>>& pairs);

// The gateway and its radios towards the program.
class Gateway {
 public:
  // The gateway starts with its own sound configuration memory.
  Gateway(std::string system_id, Radio gateway, std::vector<Radio> radios,
          const StationConfig& station, bool nak_first);

  struct Packet {
    std::string bytes;
    std::string label;
  };

  // Answers to a request, and notes for the log: 0x13 gets a status event of the addressed
  // node (the gateway for 00 00 00 00), 0x11 its configuration-memory event; a configuration
  // packet changes the addressed node's memory; serial data for a radio (or FF FF FF FF, all of
  // them) goes to the station behind it, whose answers come back wrapped from the radio.
  std::vector<Packet> Answer(const GatewayRequest& request, std::vector<std::string>& notes);

  // Bytes from the program, by the gateway's state: packets in packet mode (command 0x05 to
  // the gateway enters configuration mode), configuration commands in configuration mode,
  // serial data for every radio in transparent mode (their answers come back unwrapped).
  // Complete requests are taken off `pending`; each gets a note.
  std::vector<Packet> Receive(std::string& pending, std::vector<std::string>& notes);
  // Configuration mode, as command 0x05 or the CONFIG pin enters it: the prompt is shown
  // unless it is suppressed.
  std::vector<Packet> EnterConfigMode(const std::string& how, std::vector<std::string>& notes);
  bool config_mode() const { return config_mode_; }
  // Punches leave as plain SI frames instead of serial-data packets.
  bool transparent() const { return gateway_.memory[kTmOutputModeAddress] == 1; }
  int calibration() const { return static_cast<unsigned char>(gateway_.memory[kTmCalibrationAddress]); }
  // A gateway that enters configuration mode without showing its prompt.
  void set_no_prompt(bool on) { no_prompt_ = on; }
  bool no_prompt() const { return no_prompt_; }

  // The gateway ("gateway", or its ID) or a radio by its dotted ID; nullptr if none.
  Radio* Find(std::string_view name);
  Radio& gateway() { return gateway_; }
  std::vector<Radio>& radios() { return radios_; }
  const std::string& system_id() const { return system_id_; }
  // The station code behind a radio.
  int CodeOf(const Radio& radio) const { return radio.code >= 0 ? radio.code : default_code_; }
  // A description of a node for the log: "radio 75.4.1.23 (hops 1, rssi 100, latency 200 ms)".
  static std::string Describe(const Radio& radio);

 private:
  Station& StationOf(const Radio& radio);
  std::vector<Packet> ConfigModeCommand(const ConfigCommand& command, std::vector<std::string>& notes);
  std::vector<Packet> Transparent(std::string bytes, std::vector<std::string>& notes);

  std::string system_id_;
  Radio gateway_;
  std::vector<Radio> radios_;
  StationConfig station_config_;
  bool nak_first_;
  int default_code_;
  std::map<std::string, Station> stations_;     // by radio ID
  std::map<std::string, std::string> pending_;  // serial bytes per radio not yet a request
  bool config_mode_ = false;
  bool no_prompt_ = false;
};

}  // namespace station_sim
