#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card_memory.h"

// The protocol side of the station simulator, as functions over bytes: the system memory
// image, the answers to the program's requests, the punch records and the damage done to
// them. No I/O here; main.cpp moves the bytes.
namespace station_sim {

enum class Model { kBsm7, kBsm8, kSrr };
enum class Protocol { kExtended, kBase };

struct StationConfig {
  Model model = Model::kBsm7;
  Protocol protocol = Protocol::kExtended;
  // Sent as CN1 CN0 in every extended answer; its low byte is memory byte 0x72.
  int code = 31;
  std::uint32_t serial = 123456;
  // Three decimal digits: 656 is firmware 6.56.
  int firmware = 656;
  // Operating mode (memory byte 0x71) and the mode carried by D3mod records.
  int mode = 2;
  // Extended protocol only: plain D3 records (backup address) instead of D3mod.
  bool plain_d3 = false;
  // A readout station (mode 5) that sends a card's blocks unrequested after the detection.
  bool autosend = false;
};

inline constexpr std::size_t kMemorySize = 128;

inline constexpr int kModelBsm7 = 0x9197;
inline constexpr int kModelBsm8 = 0x9198;
inline constexpr int kReadoutMode = 5;

// The program's card requests to a readout station.
inline constexpr unsigned char kReadSi5Card = 0xB1;
inline constexpr unsigned char kReadSi6Block = 0xE1;
inline constexpr unsigned char kReadSi8Block = 0xEF;
inline constexpr unsigned char kReadCardWord = 0xEB;

// The answer that refuses a request: a lone NAK byte.
inline std::string LoneNak() {
  return std::string(1, '\x15');
}
inline constexpr int kModelSrr = 0x6F21;

// The 128 bytes of system memory of a station with this configuration. The protocol byte
// 0x74: bit 0 extended protocol, bit 1 automatic sending, bit 2 handshake (a readout station
// without automatic sending only announces a card and waits for requests).
std::string BuildMemoryImage(const StationConfig& config);

// A memory image from hex text (line breaks and tabs count as blanks; "[...]" is a comment).
// Nothing, with `error` set, when the text holds no bytes; a short image is padded with 0xFF
// and a long one cut, with `error` telling so.
std::optional<std::string> ImageFromHexText(std::string_view text, std::string& error);

// One request of the program: a message in handed-on form (instruction and parameters),
// or a lone ACK or NAK byte. `intact` is false for an extended frame whose CRC or closing
// ETX is wrong.
struct Request {
  std::string message;
  bool intact = true;
};

// Takes the complete requests off the front of `pending` (bytes read from the line); WAKEUP
// and other bytes outside a frame are skipped, an unfinished frame stays for the next read.
std::vector<Request> TakeRequests(std::string& pending);

// An answer: the bytes to write (empty: no answer) and a note for the log.
struct Reply {
  std::string bytes;
  std::string note;
  // The program acknowledged the card in the station (an ACK after its readout).
  bool card_read = false;
};

// The station's behaviour towards the program.
class Station {
 public:
  Station(StationConfig config, std::string memory, bool nak_first);

  // System-value reads (0x83, or 0x73 in base protocol) answered from memory, SetMode
  // (0xF0, 0x70) echoed; the card requests (0xB1, 0xE1 BN, 0xEF BN, 0xEB WW) answered from
  // the card in the station; an ACK marks that card read. Anything else, a card request that
  // does not fit the card (or comes without one), and a damaged frame get a lone NAK. With
  // NAK-first, the first request gets a NAK whatever it is; with NAK-all, every request.
  Reply Answer(const Request& request);
  void set_nak_all(bool on) { nak_all_ = on; }

  // A card put into the readout station (it takes the place of one still inside) and the
  // bytes that announce it: WAKEUP and E5/E6/E8 CN1 CN0 and the four number bytes (base
  // protocol: 46 'I' for an SI-Card 5, 66 for an SI-Card 6), followed with automatic sending
  // by the card's blocks.
  std::string InsertCard(CardMemory card);
  // Takes the card out: WAKEUP and E7 CN1 CN0 and the number bytes (base: 46 'O'); empty
  // when there is no card.
  std::string RemoveCard();
  const std::optional<CardMemory>& card() const { return card_; }
  // The next `count` block answers carry one data byte less (127 instead of 128).
  void set_short_answers(int count) { short_answers_ = count; }

  const StationConfig& config() const { return config_; }
  const std::string& memory() const { return memory_; }

 private:
  Reply ReadMemory(std::string_view message) const;
  Reply SetMode(std::string_view message) const;
  Reply AnswerCard(std::string_view message);
  Reply CardWord(std::string_view message) const;
  // The answer frames of the blocks, each `instruction` CN1 CN0 [BN] and 128 bytes (B1: no
  // BN), each one short while short answers are due.
  std::string BlockFrames(unsigned char instruction, const std::vector<int>& blocks,
                          std::string& note);

  StationConfig config_;
  std::string memory_;
  bool nak_pending_;
  bool nak_all_ = false;
  std::optional<CardMemory> card_;
  int short_answers_ = 0;
};

// One punch to send.
struct Punch {
  std::int32_t chip = 0;
  std::int32_t code = 0;
  std::int32_t mode = 0;
  double time = 0;              // whole second (host/date.h date-time)
  std::int32_t sub_second = 0;  // 1/256 s
};

// The bytes of one punch on the line, beginning with WAKEUP: a D3mod or plain D3 record in
// the extended protocol (the backup address is `counter` × 8), 0x53 in the base protocol.
std::string PunchFrame(const StationConfig& config, const Punch& punch, std::uint32_t counter);

enum class DamageKind {
  kNone,
  kLose,
  kDrop,
  kNoStx,
  kNoEtx,
  kJoin,
  kSplit,
  kBadCrc,
  kGarbage,
  kCut
};

struct Damage {
  DamageKind kind = DamageKind::kNone;
  // Bytes lost for kLose and kCut; the position of the lost byte for kDrop.
  int count = 0;
};

// "none", "loseN" (N from 1 to 32; "lose" is lose1), "dropN" (N from 1 to 32), "cutN" (N
// from 1 to 32), "nostx", "noetx", "join", "split", "badcrc", "garbage".
std::optional<Damage> ParseDamage(std::string_view word);
// Words separated by commas.
std::optional<std::vector<Damage>> ParseDamageList(std::string_view list);
std::string DamageName(const Damage& damage);

// The bytes put in front of a frame by the "garbage" damage.
inline constexpr std::string_view kGarbage{"\x00\x12", 2};

// One write to the line, made `pause_ms` after the write before it has left.
struct Chunk {
  std::string bytes;
  int pause_ms = 0;
};

// The writes that a frame goes out as, damaged: lose (the WAKEUP and the first N bytes
// from STX on are dropped), drop (the one byte N places after STX is dropped, STX and ETX
// stay; a position at or beyond the ETX drops nothing), cut (the last N bytes are lost, the
// first byte always stays), nostx (the STX is dropped, the
// WAKEUP stays), noetx (the closing ETX is dropped), split (two writes, the second after `split_pause_ms`), badcrc
// (the last CRC byte inverted), garbage (kGarbage in front). Joining is the sender's: it
// keeps the frame and writes it together with the next one.
std::vector<Chunk> DamageFrame(const std::string& frame, const Damage& damage, int split_pause_ms);

}  // namespace station_sim
