#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// SI-Cards for the readout station of the simulator: a card line ("si10 7012345 31@10:01:00
// start=10:00:00 ...") parsed into a card, and the card's memory as a readout station sends
// it, block by block. No I/O here.
namespace station_sim {

enum class CardType { kSi5, kSi6, kSi8, kSi9, kSi10, kSi11, kSiac, kPCard, kTCard };

// Which request reads the card: 0xB1 (one block), 0xE1 (blocks of SI-Card 6) or 0xEF.
enum class CardFamily { kSi5, kSi6, kSi8 };

inline constexpr std::size_t kBlockSize = 128;

struct CardPunch {
  int code = 0;
  int seconds = 0;  // since midnight, 0 to 86399
};

// A clear, check, start or finish record; the code is the one of that station.
struct CardSpecial {
  bool set = false;
  int code = 0;
  int seconds = 0;
};

struct SiCard {
  CardType type = CardType::kSi10;
  std::int32_t number = 0;
  std::vector<CardPunch> punches;
  CardSpecial clear, check, start, finish;
  // Owner data as the card holds it: fields separated by ";" (SI-Card 6: the first two fields,
  // first name and last name, each in its own 20-byte field).
  std::string owner;
  // Day of week of all times on the card: 0 Sunday to 6 Saturday, 7 none.
  int day = 7;
  // Production month and year (two digits) of the SI-Card 8 family.
  int made_month = 4;
  int made_year = 21;
  // SIAC battery voltage; stored as (volts - 1.9) / 0.09.
  double battery_volts = 3.0;
};

// "si5", "si6", "si8", "si9", "si10", "si11", "siac", "pcard", "tcard".
std::optional<CardType> ParseCardType(std::string_view word);
std::string_view CardTypeWord(CardType type);
// The name a reader shows: "SI-Card 10", "SIAC", "SI-pCard", ...
std::string_view CardTypeName(CardType type);
CardFamily FamilyOf(CardType type);
// The punch records the card has room for.
int MaxPunches(CardType type);
// Blocks of 128 bytes in the card's memory: 1 (SI-Card 5), 8 (SI-Card 6, 10, 11, SIAC) or 2.
int BlockCount(CardType type);

// A card line: TYPE NUMBER, then in any order CODE@HH:MM:SS punches, punches=N (N punches on
// codes 31, 32, ... one minute apart, after the start time or 10:00:00), clear=, check=,
// start=, finish= ([CODE@]HH:MM:SS), owner=TEXT, day=N, made=YYYY-MM, battery=V (SIAC). A
// leading word "card" is skipped. `today` is the day of week used without day=. Nothing, with
// `error` set, when the line is not a card this simulator can build.
std::optional<SiCard> ParseCardLine(std::string_view line, int today, std::string& error);

struct CardMemory {
  CardType type = CardType::kSi10;
  std::int32_t number = 0;
  std::string bytes;  // BlockCount × 128

  std::string Block(int block) const { return bytes.substr(block * kBlockSize, kBlockSize); }
  int blocks() const { return static_cast<int>(bytes.size() / kBlockSize); }
};

// The card's memory. SI-Card 5: number at 0x04-0x05 and series at 0x06, start 0x13, finish
// 0x15, punches + 1 at 0x17, check 0x19 (12-hour times), punches 1-30 as CN TH TL from 0x21
// in rows of 16 bytes, 31-36 as a code at the start of each row. SI-Card 6: Chip-Identifier
// 0xED at 0x04, number 0x0B-0x0D, count 0x12, finish/start/check/clear records at
// 0x14/0x18/0x1C/0x20, owner at 0x30/0x44, punches 1-64 in blocks 6 and 7, 65-192 in blocks 2-5.
// SI-Card 8 family: 0xEA at 0x04, check (or clear without check) 0x08, start 0x0C, finish
// 0x10, count 0x16 (SI-tCard: twice the punches), series and number 0x18-0x1B, production
// month and year 0x1C/0x1D, owner from 0x20, punches of SI-Card 9 and SI-tCard (8 bytes each)
// from 0x38, SI-Card 8 from 0x88, SI-pCard from 0xB0, SI-Card 10/11/SIAC from block 4; on
// SI-Card 10/11/SIAC the clear record is also kept at word 0x6E and a SIAC's battery byte at
// the last byte of word 0x71. Unused record space is 0xEE. Records are PTD CN PTH PTL, PTD:
// bit 0 afternoon, bits 1-3 day of week, bits 6-7 code bits 8-9.
CardMemory BuildCardMemory(const SiCard& card);

// The memory as commented hex: the card line and the card's values as "#" lines, then each
// block as "# block N" and eight lines of 16 bytes.
std::string DumpCardMemory(std::string_view line, const SiCard& card, const CardMemory& memory);

// The 4-byte record of a punch or special record: PTD CN PTH PTL.
std::string PunchRecordBytes(int code, int seconds, int day);

}  // namespace station_sim
