/*
 * Turns the raw memory blocks a readout station sends into card headers and punch records, and
 * decides which block to ask for next. DecodeBlockZero identifies the card type from block 0 and
 * yields its header and special records. PlanOf gives each type's layout, which DecodePunchBlock
 * uses to cut a block into records and NextBlock uses to pick the next block. SI-Card 5 data is a
 * single block and goes through DecodeSi5 alone. No state is kept between calls; every byte read
 * past a block's end counts as 0xEE, the unused-byte value.
 */
#include "si/card_decoding.h"

#include <fmt/format.h>

#include <algorithm>

#include "si/si_codec.h"
#include "si/si_frame.h"

namespace si::card {
namespace {

// Value of an unwritten card byte; At returns it for indexes past the end, so a short block reads
// as empty records.
constexpr unsigned char kEmpty = 0xEE;
constexpr int kHalfDaySeconds = 43200;
// The value of TH TL in a record whose time is not set.
constexpr unsigned kNoTime = 0xEEEE;
// The punches of an SI-Card 6 in blocks 6 and 7.
constexpr int kSi6BlockPunches = 64;

// Reads out of range as kEmpty, so every caller may index past a short or missing block.
unsigned At(std::string_view bytes, std::size_t index) {
  return index < bytes.size() ? static_cast<unsigned char>(bytes[index]) : kEmpty;
}

// Big-endian 16-bit value; bytes past the end give 0xEE in that half, so a fully missing word
// equals kNoTime.
unsigned Word(std::string_view bytes, std::size_t index) {
  return (At(bytes, index) << 8) | At(bytes, index + 1);
}

// True also for a range lying wholly past the end, since those bytes read as kEmpty.
bool AllEmpty(std::string_view bytes, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i)
    if (At(bytes, i) != kEmpty) return false;
  return true;
}

// Card texts are Latin-1; control characters become "?".
std::string Text(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // C0 control bytes (below 0x20) and the DEL/C1 range 0x7F to 0x9F become "?".
    if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) {
      text += '?';
    } else if (byte < 0x80) {
      text += c;
    } else {
      // Other bytes from 0x80 are Latin-1 and are written as two-byte UTF-8, e.g. 0xE9 gives 0xC3
      // 0xA9.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

// Strips both blanks and NULs from the end, since the SI-Card 6 name fields may be padded with
// either.
std::string_view RightTrimmed(std::string_view field) {
  while (!field.empty() && (field.back() == ' ' || field.back() == '\0')) field.remove_suffix(1);
  return field;
}

// Copies a fixed-size slice, padding with 0xEE where the block is short, so DecodeRecord always
// sees 4 bytes.
std::string Bytes(std::string_view block, std::size_t from, std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(At(block, from + i));
  return bytes;
}

// A special record: the station's code goes where the sub-second would be.
void AddSpecial(std::vector<RawPunch>& specials, std::string_view block, std::size_t offset,
                std::int32_t mode) {
  // An all-empty record yields nothing, so a card without e.g. a check record gets no entry for
  // it.
  std::optional<RawPunch> record = DecodeRecord(Bytes(block, offset, 4));
  if (!record) return;
  // The code byte of the record is the station's own number here; the negative mode then marks the
  // record as special, e.g. a start becomes code -3.
  record->station = record->code;
  record->code = -mode;
  specials.push_back(*record);
}

// The owner data of the SI-Card 8 family: ";"-separated fields from 0x20, up to the first
// 0x00 or 0xEE byte or the area's end; the trailing separators are dropped.
std::string Si8Owner(std::string_view block, std::size_t end) {
  // Starts at 0x20 and stops at `end`, so on SI-Card 9 and SI-tCard the owner text cannot run into
  // the punches at 56.
  std::string raw;
  for (std::size_t i = 0x20; i < end; ++i) {
    const unsigned byte = At(block, i);
    if (byte == 0x00 || byte == kEmpty) break;
    raw += static_cast<char>(byte);
  }
  while (!raw.empty() && (raw.back() == ';' || raw.back() == ' ')) raw.pop_back();
  return Text(raw);
}

// SI-Card 5 times carry neither day nor half of the day.
RawPunch Si5Time(std::int32_t code, unsigned time) {
  RawPunch punch;
  punch.code = code;
  // Times of 43200 or more are outside a half day and, like EE EE, leave has_time false; has_day
  // stays false for every SI-Card 5 record.
  if (time != kNoTime && time < static_cast<unsigned>(kHalfDaySeconds)) {
    punch.has_time = true;
    punch.seconds = static_cast<std::int32_t>(time);
  }
  return punch;
}

}  // namespace

std::string TypeName(Kind kind) {
  switch (kind) {
    case Kind::kSi5: return "SI-Card 5";
    case Kind::kSi6: return "SI-Card 6/6*";
    case Kind::kSi8: return "SI-Card 8";
    case Kind::kSi9: return "SI-Card 9";
    case Kind::kPCard: return "SI-pCard";
    case Kind::kTCard: return "SI-tCard";
    case Kind::kSi10: return "SI-Card 10/11/AC1";
    case Kind::kUnknown: break;
  }
  return "Unknown";
}

// Layout TD CN TH TL: bits 6 and 7 of TD are the high bits of the code, bit 0 the half of the day,
// and the low nibble is kept as `td`.
std::optional<RawPunch> DecodeRecord(std::string_view record) {
  if (AllEmpty(record, 0, 4)) return std::nullopt;
  const unsigned td = At(record, 0);
  RawPunch punch;
  // Example: TD 0x41 and CN 0x1F give code 31 + 256 * 1 = 287.
  punch.code = static_cast<std::int32_t>(At(record, 1) + 256 * ((td >> 6) & 3));
  const unsigned time = Word(record, 2);
  if (time != kNoTime && time < static_cast<unsigned>(kHalfDaySeconds)) {
    punch.has_time = true;
    punch.has_day = true;
    punch.td = static_cast<unsigned char>(td & 0x0F);
    // With TD 0x41 and TH TL 0x0E10 (3600) the PM bit is set, so seconds = 3600 + 43200 = 46800
    // and td = 0x01.
    punch.seconds = static_cast<std::int32_t>(time + ((td & 1) ? kHalfDaySeconds : 0));
  }
  return punch;
}

// Byte 0x04 tells the family: 0xED is an SI-Card 6, 0xEA the SI-Card 8 family with its series at
// 0x18; anything else is an error with the byte kept as hex in `identifier`.
HeaderResult DecodeBlockZero(std::string_view block) {
  HeaderResult result;
  CardHeader& h = result.header;
  const unsigned identifier = At(block, 0x04);
  h.identifier = fmt::format("{:02X}", identifier);
  if (identifier == 0xED) {
    h.kind = Kind::kSi6;
    h.type_name = TypeName(h.kind);
    h.chip_nr = DecodeChipNr(Bytes(block, 0x0B, 3));
    h.punch_count = static_cast<int>(At(block, 0x12));
    // The first and last names are 20-byte fields, joined with one blank only when both are
    // non-empty.
    const std::string first(RightTrimmed(Bytes(block, 0x30, 20)));
    const std::string last(RightTrimmed(Bytes(block, 0x44, 20)));
    h.owner = Text(first.empty() || last.empty() ? first + last : first + " " + last);
    // Pushed in the order clear, check, start, finish, the order CardHeader documents for
    // `specials`.
    AddSpecial(h.specials, block, 0x20, kModeClear);
    AddSpecial(h.specials, block, 0x1C, kModeCheck);
    AddSpecial(h.specials, block, 0x18, kModeStart);
    AddSpecial(h.specials, block, 0x14, kModeFinish);
    return result;
  }
  if (identifier != 0xEA) {
    result.error = HeaderError::kUnknownIdentifier;
    return result;
  }
  const unsigned series = At(block, 0x18);
  switch (series) {
    case 1: h.kind = Kind::kSi9; break;
    case 2: h.kind = Kind::kSi8; break;
    case 4: h.kind = Kind::kPCard; break;
    case 6: h.kind = Kind::kTCard; break;
    case 15: h.kind = Kind::kSi10; break;
    default:
      h.type_name = fmt::format("Unknown {}", series);
      result.error = HeaderError::kUnsupportedSeries;
      return result;
  }
  h.type_name = TypeName(h.kind);
  // The 4-byte number field starts at the series byte 0x18, so the series is part of what
  // DecodeChipNr reads.
  h.chip_nr = DecodeChipNr(Bytes(block, 0x18, 4));
  h.punch_count = static_cast<int>(At(block, 0x16));
  // An SI-tCard has 8-byte records (record_size in its plan), and its count byte is halved to give
  // its punch count.
  if (h.kind == Kind::kTCard) h.punch_count /= 2;
  // The year is 2000 plus byte 0x1D and the month is byte 0x1C; the formatting only splits cleanly
  // while that byte is below 100.
  const long date = 200000 + 100 * static_cast<long>(At(block, 0x1D)) + At(block, 0x1C);
  h.date = fmt::format("{:04}-{:02}", date / 100, date % 100);
  const BlockPlan plan = PlanOf(h.kind, false);
  // For SI-Card 9 and SI-tCard the owner ends where the punches start at 56; other types may use
  // the whole block.
  h.owner = Si8Owner(block, plan.first_in_block0 >= 0 ? static_cast<std::size_t>(plan.first_in_block0)
                                                      : kBlockSize);
  // The first record holds the clear time; a check overwrites it on SI-Card 10/11/SIAC,
  // and on an SI-tCard it is a check record that the readout leaves out.
  if (h.kind == Kind::kSi10)
    AddSpecial(h.specials, block, 0x08, kModeCheck);
  else if (h.kind != Kind::kTCard)
    AddSpecial(h.specials, block, 0x08, kModeClear);
  AddSpecial(h.specials, block, 0x0C, kModeStart);
  AddSpecial(h.specials, block, 0x10, kModeFinish);
  return result;
}

// Offsets are byte positions within a block; first_after0 is the block requested after block 0,
// and blocks up to last_block are read.
BlockPlan PlanOf(Kind kind, bool read_all_blocks) {
  BlockPlan plan;
  switch (kind) {
    case Kind::kSi6:
      // Blocks 6 and 7 hold punches 1 to 64; an SI-Card 6* keeps 65 to 192 in blocks 2 to 5,
      // read after block 7 so that the punches arrive in their order.
      plan.first_after0 = 6;
      plan.last_block = 7;
      break;
    case Kind::kSi9:
      // Block 0 from 56 holds (128 - 56) / 4 = 18 records, and block 1 holds 32 more.
      plan.first_in_block0 = 56;
      plan.first_after0 = 1;
      plan.last_block = 1;
      plan.rule_decides_block1 = true;
      break;
    case Kind::kSi8:
      plan.first_after0 = 1;
      // Block 1 punches start at 8, giving (128 - 8) / 4 = 30 records.
      plan.later_offset = 8;
      plan.last_block = 1;
      break;
    case Kind::kPCard:
      plan.first_after0 = 1;
      plan.later_offset = 48;
      plan.last_block = 1;
      break;
    case Kind::kTCard:
      plan.first_in_block0 = 56;
      plan.first_after0 = 1;
      plan.last_block = 1;
      // At 8 bytes per record, block 0 from 56 holds 9 records and block 1 holds 16.
      plan.record_size = 8;
      plan.rule_decides_block1 = true;
      break;
    case Kind::kSi10:
      // Blocks 4 to 7 hold the punches from offset 0; blocks 1 to 3 are skipped in
      // DecodePunchBlock.
      plan.first_after0 = 4;
      plan.last_block = 7;
      break;
    case Kind::kSi5:
    case Kind::kUnknown:
      break;
  }
  return plan;
}

std::vector<RawPunch> DecodePunchBlock(Kind kind, unsigned number, std::string_view block) {
  std::vector<RawPunch> punches;
  const BlockPlan plan = PlanOf(kind, false);
  // Blocks past last_block return nothing; for an SI-Card 6 this still lets blocks 2 to 5 through,
  // since last_block is 7.
  if (kind == Kind::kSi5 || kind == Kind::kUnknown || number > plan.last_block) return punches;
  int offset = plan.later_offset;
  // Block 0 holds punches only for the types with first_in_block0 set (SI-Card 9, SI-tCard); for
  // the rest it is header only.
  if (number == 0) {
    if (plan.first_in_block0 < 0) return punches;
    offset = plan.first_in_block0;
  } else if ((kind == Kind::kSi6 && number == 1) || (kind == Kind::kSi10 && number < 4)) {
    return punches;  // personal data, not punches
  }
  const auto size = static_cast<std::size_t>(plan.record_size);
  // Only whole records that fit in the 128 bytes are taken, so a trailing partial record is
  // ignored.
  for (auto at = static_cast<std::size_t>(offset); at + size <= kBlockSize; at += size) {
    if (size == 4) {
      if (std::optional<RawPunch> record = DecodeRecord(Bytes(block, at, 4)))
        punches.push_back(*record);
      continue;
    }
    // SI-tCard: code, three bytes, the half of the day in bit 0, TH TL, one byte.
    if (AllEmpty(block, at, size)) continue;
    RawPunch punch;
    // The code is a single byte, so SI-tCard codes stay below 256 and `td` and has_day stay unset.
    punch.code = static_cast<std::int32_t>(At(block, at));
    const unsigned time = Word(block, at + 5);
    if (time != kNoTime && time < static_cast<unsigned>(kHalfDaySeconds)) {
      punch.has_time = true;
      punch.seconds = static_cast<std::int32_t>(time + ((At(block, at + 4) & 1) ? kHalfDaySeconds : 0));
    }
    punches.push_back(punch);
  }
  return punches;
}

// Checks the last 4 bytes, the block's final record: if it is unused the card is taken to end in
// this block. Block 1 and blocks from 7 on never lead further.
bool ReadsNextBlock(unsigned number, std::string_view block, bool read_all_blocks) {
  if (number >= kLastBlock || number == 1) return false;
  return read_all_blocks || !AllEmpty(block, kBlockSize - 4, 4);
}

std::optional<unsigned> NextBlock(Kind kind, unsigned number, std::string_view block,
                                  bool read_all_blocks, int punch_count) {
  const BlockPlan plan = PlanOf(kind, read_all_blocks);
  if (kind == Kind::kSi5 || kind == Kind::kUnknown) return std::nullopt;
  // Block 0 of an SI-Card 6 takes the general path below and yields block 6 from its plan.
  if (kind == Kind::kSi6 && number != 0) {
    // 6, 7, then 2 to 5 for the punches from 65 on (all of them when all blocks are read).
    if (!read_all_blocks && AllEmpty(block, kBlockSize - 4, 4)) return std::nullopt;
    switch (number) {
      case 6: return 7u;
      case 7:
        // Blocks 2 to 5 are read only when the header counts more than the 64 punches of blocks 6
        // and 7 (an SI-Card 6*), or all blocks are forced.
        if (read_all_blocks || punch_count > kSi6BlockPunches) return 2u;
        return std::nullopt;
      case 2:
      case 3:
      case 4: return number + 1;
      default: return std::nullopt;  // block 5 is the last; block 1 holds no punches
    }
  }
  // SI-Card 9 and SI-tCard go to block 1 only when block 0's last record is in use; the other
  // types always go on to first_after0.
  if (number == 0) {
    if (plan.rule_decides_block1 && !ReadsNextBlock(0, block, read_all_blocks)) return std::nullopt;
    return plan.first_after0;
  }
  // E.g. an SI-Card 10 goes 4, 5, 6, 7 as long as each block's last record is used; an SI-Card 8
  // stops after block 1.
  if (number >= plan.last_block || !ReadsNextBlock(number, block, read_all_blocks))
    return std::nullopt;
  return number + 1;
}

Si5Card DecodeSi5(std::string_view data) {
  Si5Card card;
  // Number in 0x04-0x05, series in 0x06.
  std::string number(1, '\0');
  // A leading zero byte, then series, then the two number bytes, form the 4-byte field
  // DecodeChipNr reads.
  number += static_cast<char>(At(data, 0x06));
  number += static_cast<char>(At(data, 0x04));
  number += static_cast<char>(At(data, 0x05));
  card.chip_nr = DecodeChipNr(number);
  // Rows 0x20 to 0x70 each hold five 3-byte entries (CN TH TL) after one leading byte, giving up
  // to 30 timed punches; code 0 marks an unused entry.
  for (std::size_t row = 0x20; row < kBlockSize; row += 0x10) {
    for (std::size_t at = row + 1; at < row + 0x10; at += 3) {
      const unsigned code = At(data, at);
      if (code == 0) continue;
      card.punches.push_back(Si5Time(static_cast<std::int32_t>(code), Word(data, at + 1)));
    }
  }
  // Punches 31 to 36 have no time: the first byte of each row, up to the first 0.
  for (std::size_t row = 0x20; row < kBlockSize; row += 0x10) {
    // Stops at the first row whose leading byte is 0 or 0xEE, so these untimed punches come after
    // the 30 timed ones.
    const unsigned code = At(data, row);
    if (code == 0 || code == kEmpty) break;
    card.punches.push_back(Si5Time(static_cast<std::int32_t>(code), kNoTime));
  }
  // The SI-Card 5 has no clear record, and a special is kept only when its time is set; its
  // station stays 0.
  const std::pair<std::size_t, std::int32_t> specials[] = {
      {0x19, kModeCheck}, {0x13, kModeStart}, {0x15, kModeFinish}};
  for (const auto& [offset, mode] : specials) {
    RawPunch special = Si5Time(-mode, Word(data, offset));
    if (special.has_time) card.specials.push_back(special);
  }
  return card;
}

}  // namespace si::card
