#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Pure functions from the memory blocks of SI-Cards (as a readout station sends them) to the
// card's header and punches. Nothing here reads a clock, logs or writes: the readout turns
// the raw records into punches and tells the operator.
namespace si::card {

inline constexpr std::size_t kBlockSize = 128;
inline constexpr unsigned kLastBlock = 7;

// The card families by their readout instruction, and the types within them.
enum class Family { kSi5, kSi6, kSi8 };
enum class Kind { kSi5, kSi6, kSi8, kSi9, kPCard, kTCard, kSi10, kUnknown };

// Station modes of the special records (their codes are the negative mode).
inline constexpr std::int32_t kModeStart = 3;
inline constexpr std::int32_t kModeFinish = 4;
inline constexpr std::int32_t kModeReadout = 5;
inline constexpr std::int32_t kModeClear = 7;
inline constexpr std::int32_t kModeCheck = 10;

// One record of the card. `code` is the control code (0 to 1023), or minus the station mode
// for a special record, whose own station code is in `station`. The time is the time of day
// in seconds (0 to 86399) when `has_time`; `td` is the record's TD byte when `has_day` (its
// day of week and half of the day), else the day is not on the card.
struct RawPunch {
  std::int32_t code = 0;
  std::int32_t station = 0;
  bool has_time = false;
  bool has_day = false;
  unsigned char td = 0;
  std::int32_t seconds = 0;
  bool operator==(const RawPunch&) const = default;
};

// Where the punches of a card type lie and which blocks are read.
struct BlockPlan {
  int first_in_block0 = -1;     // offset of the punch records in block 0; -1: none there
  int later_offset = 0;         // offset of the punch records in the later blocks
  unsigned first_after0 = 0;    // the block requested after block 0 (see RequestsBlockOne)
  unsigned last_block = 0;      // the last block that holds punches
  int record_size = 4;
  bool rule_decides_block1 = false;  // SI-Card 9, SI-tCard: block 1 only when in use
};

// What block 0 of an SI-Card 6 or SI-Card 8 family card says.
struct CardHeader {
  Kind kind = Kind::kUnknown;
  std::string identifier;  // "ED", "EA", or the byte found, as two hexadecimal digits
  std::string type_name;   // "SI-Card 6/6*", ..., "Unknown 3"
  std::int32_t chip_nr = 0;
  int punch_count = 0;
  std::string date = "0000-00";
  std::string owner;
  // Clear, check, start, finish, as far as the card holds them, in that order.
  std::vector<RawPunch> specials;
};

enum class HeaderError { kNone, kUnknownIdentifier, kUnsupportedSeries };

struct HeaderResult {
  HeaderError error = HeaderError::kNone;
  CardHeader header;
};

// Decodes block 0 (128 bytes; shorter blocks read as if padded with 0xEE).
HeaderResult DecodeBlockZero(std::string_view block);

BlockPlan PlanOf(Kind kind, bool read_all_blocks);

// The punch records of block `number` of a card, empty records skipped, in card order.
std::vector<RawPunch> DecodePunchBlock(Kind kind, unsigned number, std::string_view block);

// Whether the block after `number` is read: below the last block, never after block 1, and
// when all blocks are asked for or the block's last record is in use. (A card type's first
// block after block 0 comes from its plan.)
bool ReadsNextBlock(unsigned number, std::string_view block, bool read_all_blocks);

// The block to request after block `number` of a card of this kind, or nothing when the card
// is complete. `punch_count` is the count of block 0: an SI-Card 6 with more punches than
// blocks 6 and 7 hold is read on in blocks 2 to 5.
std::optional<unsigned> NextBlock(Kind kind, unsigned number, std::string_view block,
                                  bool read_all_blocks, int punch_count = 0);

// An SI-Card 5 (its one block): chip number, punches and the special records.
struct Si5Card {
  std::int32_t chip_nr = 0;
  std::vector<RawPunch> punches;
  std::vector<RawPunch> specials;
};
Si5Card DecodeSi5(std::string_view data);

// The record of one 4-byte punch entry (PTD CN PTH PTL); nothing when empty.
std::optional<RawPunch> DecodeRecord(std::string_view record);

// "SI-Card 6/6*", "SI-Card 9", ...; "Unknown <n>" for an unknown series.
std::string TypeName(Kind kind);

}  // namespace si::card
