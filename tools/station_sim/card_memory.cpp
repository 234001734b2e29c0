#include "card_memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "si/si_codec.h"
#include "si/si_frame.h"

namespace station_sim {
namespace {

constexpr char kEmpty = '\xEE';
constexpr int kNoTime = 0xEEEE;

struct TypeInfo {
  CardType type;
  std::string_view word;
  std::string_view name;
  std::int32_t low, high;  // card numbers
  int series;              // byte 0x18 of the SI-Card 8 family
  std::size_t first_punch;  // absolute offset of the first punch record (SI-Card 8 family)
  std::size_t record_size;
  int blocks;
  std::size_t owner_end;  // owner data from 0x20 up to here (SI-Card 8 family)
};

// SI-Card 5 and 6 keep their punches apart; their first_punch is unused.
constexpr TypeInfo kTypes[] = {
    {CardType::kSi5, "si5", "SI-Card 5", 1, 499999, 0, 0, 3, 1, 0},
    {CardType::kSi6, "si6", "SI-Card 6", 500000, 999999, 0, 0, 4, 8, 0},
    {CardType::kSi8, "si8", "SI-Card 8", 2000000, 2999999, 2, 0x88, 4, 2, 0x80},
    {CardType::kSi9, "si9", "SI-Card 9", 1000000, 1999999, 1, 0x38, 4, 2, 0x38},
    {CardType::kSi10, "si10", "SI-Card 10", 7000000, 7999999, 15, 0x200, 4, 8, 0x80},
    {CardType::kSi11, "si11", "SI-Card 11", 9000000, 9999999, 15, 0x200, 4, 8, 0x80},
    {CardType::kSiac, "siac", "SIAC", 8000000, 8999999, 15, 0x200, 4, 8, 0x80},
    {CardType::kPCard, "pcard", "SI-pCard", 4000000, 4999999, 4, 0xB0, 4, 2, 0x80},
    {CardType::kTCard, "tcard", "SI-tCard", 6000000, 6999999, 6, 0x38, 8, 2, 0x38},
};

const TypeInfo& Info(CardType type) {
  for (const TypeInfo& info : kTypes) {
    if (info.type == type) return info;
  }
  return kTypes[0];
}

bool IsSi10Family(CardType type) {
  return type == CardType::kSi10 || type == CardType::kSi11 || type == CardType::kSiac;
}

// SI-Card 10/11/SIAC: the first clear record (hidden at 0x08 by the check record) and the
// battery word, by word address (4 bytes each).
constexpr std::size_t kClearWord = 0x6E;
constexpr std::size_t kBatteryWord = 0x71;
// SIAC block 3: battery date at 60-62 (year, month, day).
constexpr std::size_t kBatteryDate = 3 * kBlockSize + 60;

// SI-Card 6 has room for 192 punches (SI-Card 6*); SI-Card 5 for 36, six of them without time.
constexpr int kSi6Punches = 192;
constexpr int kSi5Punches = 36;
constexpr int kSi5TimedPunches = 30;

void Put(std::string& memory, std::size_t offset, std::string_view bytes) {
  memory.replace(offset, bytes.size(), bytes);
}

std::string Hms(int seconds) {
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::optional<int> ParseHms(std::string_view text) {
  int hour = 0, minute = 0, second = 0;
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  auto two = [&](std::size_t at, int& out) {
    auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 2, out);
    return error == std::errc() && end == text.data() + at + 2;
  };
  if (!two(0, hour) || !two(3, minute) || !two(6, second) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  return hour * 3600 + minute * 60 + second;
}

bool ParseInt(std::string_view text, long min, long max, long& out) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return false;
  }
  out = value;
  return true;
}

// "CODE@HH:MM:SS"; the code is optional when `default_code` is given.
bool ParseCodeTime(std::string_view text, std::optional<int> default_code, int& code, int& seconds) {
  std::size_t at = text.find('@');
  long number = default_code.value_or(0);
  if (at == std::string_view::npos) {
    if (!default_code) return false;
  } else if (!ParseInt(text.substr(0, at), 0, 1023, number)) {
    return false;
  }
  auto time = ParseHms(at == std::string_view::npos ? text : text.substr(at + 1));
  if (!time) return false;
  code = static_cast<int>(number);
  seconds = *time;
  return true;
}

// A 12-hour SI-Card 5 time (no day byte, no afternoon flag).
std::string Si5Time(int seconds) {
  return si::WriteBigEndian(static_cast<std::uint64_t>(seconds % 43200), 2);
}

void BuildSi5(const SiCard& card, std::string& memory) {
  memory.assign(kBlockSize, '\0');
  Put(memory, 0x04, si::WriteBigEndian(static_cast<std::uint64_t>(card.number % 100000), 2));
  memory[0x06] = static_cast<char>(card.number / 100000);
  auto time_at = [&](std::size_t offset, const CardSpecial& special) {
    Put(memory, offset,
        special.set ? Si5Time(special.seconds) : si::WriteBigEndian(kNoTime, 2));
  };
  time_at(0x13, card.start);
  time_at(0x15, card.finish);
  time_at(0x19, card.check);
  memory[0x17] = static_cast<char>(card.punches.size() + 1);
  for (std::size_t i = 0; i < card.punches.size(); ++i) {
    const CardPunch& punch = card.punches[i];
    if (i < static_cast<std::size_t>(kSi5TimedPunches)) {
      std::size_t offset = 0x21 + (i / 5) * 16 + (i % 5) * 3;
      memory[offset] = static_cast<char>(punch.code);
      Put(memory, offset + 1, Si5Time(punch.seconds));
    } else {
      memory[0x20 + (i - kSi5TimedPunches) * 16] = static_cast<char>(punch.code);
    }
  }
}

void PutSpecial(std::string& memory, std::size_t offset, const CardSpecial& special, int day) {
  if (special.set) Put(memory, offset, PunchRecordBytes(special.code, special.seconds, day));
}

// Blank-padded text field of SI-Card 6.
std::string Field(std::string_view text, std::size_t size) {
  std::string field(text.substr(0, size));
  field.resize(size, ' ');
  return field;
}

void BuildSi6(const SiCard& card, std::string& memory) {
  memory.assign(8 * kBlockSize, kEmpty);
  // The header of a cleared SI-Card 6.
  static constexpr unsigned char kHeader[] = {
      0x01, 0x01, 0x01, 0x01, 0xED, 0xED, 0xED, 0xED, 0x55, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x55, 0xAA, 0x00, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
      0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x00, 0x00, 0x00, 0x01};
  Put(memory, 0, std::string_view(reinterpret_cast<const char*>(kHeader), sizeof kHeader));
  Put(memory, 0x0B, si::EncodeChipNr(card.number, false));
  memory[0x12] = static_cast<char>(card.punches.size());
  PutSpecial(memory, 0x14, card.finish, card.day);
  PutSpecial(memory, 0x18, card.start, card.day);
  PutSpecial(memory, 0x1C, card.check, card.day);
  PutSpecial(memory, 0x20, card.clear, card.day);
  std::string_view owner = card.owner;
  std::size_t split = owner.find(';');
  Put(memory, 0x30, Field(owner.substr(0, split), 20));
  Put(memory, 0x44,
      Field(split == std::string_view::npos ? std::string_view() : owner.substr(split + 1), 20));
  for (std::size_t i = 0; i < card.punches.size(); ++i) {
    // Punches 1-32 in block 6, 33-64 in block 7, then blocks 2 to 5 (SI-Card 6*).
    std::size_t block = i < 64 ? 6 + i / 32 : 2 + (i - 64) / 32;
    std::size_t offset = block * kBlockSize + (i % 32) * 4;
    const CardPunch& punch = card.punches[i];
    Put(memory, offset, PunchRecordBytes(punch.code, punch.seconds, card.day));
  }
}

void BuildSi8Family(const SiCard& card, std::string& memory) {
  const TypeInfo& info = Info(card.type);
  memory.assign(static_cast<std::size_t>(info.blocks) * kBlockSize, kEmpty);
  Put(memory, 0x00, std::string(4, '\0'));
  Put(memory, 0x04, std::string(4, '\xEA'));
  // The check record takes the place of the clear record.
  PutSpecial(memory, 0x08, card.check.set ? card.check : card.clear, card.day);
  PutSpecial(memory, 0x0C, card.start, card.day);
  PutSpecial(memory, 0x10, card.finish, card.day);
  std::size_t count = card.punches.size() * (card.type == CardType::kTCard ? 2 : 1);
  memory[0x16] = static_cast<char>(count);
  memory[0x18] = static_cast<char>(info.series);
  Put(memory, 0x19, si::WriteBigEndian(static_cast<std::uint64_t>(card.number) & 0xFFFFFF, 3));
  memory[0x1C] = static_cast<char>(card.made_month);
  memory[0x1D] = static_cast<char>(card.made_year);
  Put(memory, 0x20, card.owner);
  for (std::size_t i = 0; i < card.punches.size(); ++i) {
    const CardPunch& punch = card.punches[i];
    std::string record = PunchRecordBytes(punch.code, punch.seconds, card.day);
    std::size_t offset = info.first_punch + i * info.record_size;
    if (card.type == CardType::kTCard) {
      // Code, three bytes this simulator leaves 0, PTD, PTH PTL, 0.
      std::string eight(8, '\0');
      eight[0] = record[1];
      eight[4] = record[0];
      eight[5] = record[2];
      eight[6] = record[3];
      record = eight;
    }
    Put(memory, offset, record);
  }
  if (IsSi10Family(card.type)) {
    PutSpecial(memory, kClearWord * 4, card.clear, card.day);
    if (card.type == CardType::kSiac) {
      Put(memory, kBatteryDate, std::string("\x15\x04\x14", 3));  // fitted 2021-04-20
      Put(memory, kBatteryWord * 4, std::string(3, '\0'));
      double raw = std::round((card.battery_volts - 1.9) / 0.09);
      memory[kBatteryWord * 4 + 3] = static_cast<char>(std::clamp(raw, 0.0, 255.0));
    }
  }
}

std::string SpecialText(std::string_view name, const CardSpecial& special) {
  if (!special.set) return fmt::format("{} none", name);
  return fmt::format("{} {}@{}", name, special.code, Hms(special.seconds));
}

// Where a reader finds the card's values, for the commented dump.
std::string LayoutText(CardType type) {
  if (type == CardType::kSi5) {
    return "# layout: number 0x04-0x05, series 0x06, start 0x13, finish 0x15, punches + 1 0x17,\n"
           "#   check 0x19 (12-hour times, EEEE none); punches 1-30 CN TH TL from 0x21 in rows\n"
           "#   of 16 bytes (0x21 0x24 0x27 0x2A 0x2D, 0x31 ...), 31-36 a code at 0x20 0x30 ... 0x70\n";
  }
  if (type == CardType::kSi6) {
    return "# layout: 0xED at 0x04, number 0x0B-0x0D, punches 0x12, finish 0x14, start 0x18,\n"
           "#   check 0x1C, clear 0x20, owner 0x30 and 0x44; punches 1-32 block 6, 33-64 block 7,\n"
           "#   65-192 blocks 2-5; records PTD CN PTH PTL\n";
  }
  const TypeInfo& info = Info(type);
  std::string text = fmt::format(
      "# layout: 0xEA at 0x04, check (else clear) 0x08, start 0x0C, finish 0x10, punches 0x16{},\n"
      "#   series {} and number 0x18-0x1B, made 0x1C (month) 0x1D (year), owner from 0x20;\n"
      "#   punches from block {} offset 0x{:02X}, {} bytes each",
      type == CardType::kTCard ? " (twice the punches)" : "", info.series,
      info.first_punch / kBlockSize, info.first_punch % kBlockSize, info.record_size);
  text += type == CardType::kTCard ? " (code, 0 0 0, PTD, PTH PTL, 0)\n" : "\n";
  if (IsSi10Family(type)) text += "#   clear record also at word 0x6E (block 3 offset 0x38)\n";
  if (type == CardType::kSiac) {
    text += "#   battery: last byte of word 0x71 (block 3 offset 0x47), 1.9 V + 0.09 V each;\n"
            "#   battery date at block 3 offset 0x3C-0x3E\n";
  }
  return text;
}

}  // namespace

std::optional<CardType> ParseCardType(std::string_view word) {
  for (const TypeInfo& info : kTypes) {
    if (word == info.word) return info.type;
  }
  return std::nullopt;
}

std::string_view CardTypeWord(CardType type) {
  return Info(type).word;
}

std::string_view CardTypeName(CardType type) {
  return Info(type).name;
}

CardFamily FamilyOf(CardType type) {
  if (type == CardType::kSi5) return CardFamily::kSi5;
  if (type == CardType::kSi6) return CardFamily::kSi6;
  return CardFamily::kSi8;
}

int MaxPunches(CardType type) {
  if (type == CardType::kSi5) return kSi5Punches;
  if (type == CardType::kSi6) return kSi6Punches;
  const TypeInfo& info = Info(type);
  return static_cast<int>((static_cast<std::size_t>(info.blocks) * kBlockSize - info.first_punch) /
                          info.record_size);
}

int BlockCount(CardType type) {
  return Info(type).blocks;
}

std::string PunchRecordBytes(int code, int seconds, int day) {
  std::string record(4, '\0');
  record[0] = static_cast<char>((seconds >= 43200 ? 1 : 0) | ((day & 7) << 1) |
                                (((code >> 8) & 3) << 6));
  record[1] = static_cast<char>(code & 0xFF);
  Put(record, 2, si::WriteBigEndian(static_cast<std::uint64_t>(seconds % 43200), 2));
  return record;
}

std::optional<SiCard> ParseCardLine(std::string_view line, int today, std::string& error) {
  std::istringstream stream{std::string(line)};
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  if (!words.empty() && words[0] == "card") words.erase(words.begin());
  if (words.size() < 2) {
    error = "a card is TYPE NUMBER [CODE@HH:MM:SS ...] [punches=N] [clear=|check=|start=|finish="
            "[CODE@]HH:MM:SS] [owner=TEXT] [day=N] [made=YYYY-MM] [battery=V]";
    return std::nullopt;
  }
  SiCard card;
  card.day = today;
  auto type = ParseCardType(words[0]);
  if (!type) {
    error = fmt::format(
        "unknown card type \"{}\"; known: si5 si6 si8 si9 si10 si11 siac pcard tcard", words[0]);
    return std::nullopt;
  }
  card.type = *type;
  const TypeInfo& info = Info(card.type);
  long number = 0;
  if (!ParseInt(words[1], info.low, info.high, number)) {
    error = fmt::format("{} numbers are from {} to {}, not \"{}\"", info.name, info.low,
                        info.high, words[1]);
    return std::nullopt;
  }
  if (card.type == CardType::kSi5 && number % 100000 > 65535) {
    error = fmt::format("SI-Card 5 {}: the last five digits must not exceed 65535", number);
    return std::nullopt;
  }
  card.number = static_cast<std::int32_t>(number);
  long generated = 0;
  for (std::size_t i = 2; i < words.size(); ++i) {
    std::string_view word = words[i];
    std::size_t equals = word.find('=');
    std::string_view key = word.substr(0, equals);
    std::string_view value = equals == std::string_view::npos ? "" : word.substr(equals + 1);
    CardSpecial* special = key == "clear"    ? &card.clear
                           : key == "check"  ? &card.check
                           : key == "start"  ? &card.start
                           : key == "finish" ? &card.finish
                                             : nullptr;
    if (equals == std::string_view::npos) {
      CardPunch punch;
      if (!ParseCodeTime(word, std::nullopt, punch.code, punch.seconds)) {
        error = fmt::format("\"{}\" is no punch CODE@HH:MM:SS (code 0 to 1023)", word);
        return std::nullopt;
      }
      card.punches.push_back(punch);
    } else if (special) {
      static constexpr int kDefaultCodes[] = {1, 2, 3, 4};  // clear, check, start, finish
      int index = special == &card.clear ? 0 : special == &card.check ? 1 : special == &card.start ? 2 : 3;
      if (!ParseCodeTime(value, kDefaultCodes[index], special->code, special->seconds)) {
        error = fmt::format("{}= wants [CODE@]HH:MM:SS, not \"{}\"", key, value);
        return std::nullopt;
      }
      special->set = true;
    } else if (key == "punches") {
      if (!ParseInt(value, 0, 255, generated)) {
        error = fmt::format("punches= wants 0 to 255, not \"{}\"", value);
        return std::nullopt;
      }
    } else if (key == "owner") {
      card.owner = std::string(value);
    } else if (key == "day") {
      long day = 0;
      if (!ParseInt(value, 0, 7, day)) {
        error = fmt::format("day= wants 0 (Sunday) to 6 (Saturday) or 7 (none), not \"{}\"", value);
        return std::nullopt;
      }
      card.day = static_cast<int>(day);
    } else if (key == "made") {
      long year = 0, month = 0;
      if (value.size() != 7 || value[4] != '-' || !ParseInt(value.substr(0, 4), 2000, 2099, year) ||
          !ParseInt(value.substr(5), 1, 12, month)) {
        error = fmt::format("made= wants YYYY-MM (2000 to 2099), not \"{}\"", value);
        return std::nullopt;
      }
      card.made_year = static_cast<int>(year - 2000);
      card.made_month = static_cast<int>(month);
    } else if (key == "battery") {
      std::string text(value);
      char* end = nullptr;
      double volts = std::strtod(text.c_str(), &end);
      if (card.type != CardType::kSiac || end == text.c_str() || *end != '\0' || volts < 1.9 ||
          volts > 4.5) {
        error = fmt::format("battery= is for a SIAC, 1.9 to 4.5 volts, not \"{}\"", value);
        return std::nullopt;
      }
      card.battery_volts = volts;
    } else {
      error = fmt::format("unknown card word \"{}\"", word);
      return std::nullopt;
    }
  }
  // Generated punches: codes 31, 32, ... one minute apart after the start (or 10:00:00).
  int from = card.start.set ? card.start.seconds : 10 * 3600;
  for (long i = 0; i < generated; ++i) {
    card.punches.push_back({static_cast<int>(31 + i), (from + 60 * static_cast<int>(i + 1)) % 86400});
  }
  if (static_cast<int>(card.punches.size()) > MaxPunches(card.type)) {
    error = fmt::format("{} {} punches: {} holds at most {}", card.number, card.punches.size(),
                        info.name, MaxPunches(card.type));
    return std::nullopt;
  }
  if (card.type == CardType::kSi5) {
    if (card.clear.set) {
      error = "an SI-Card 5 holds no clear record";
      return std::nullopt;
    }
    for (const CardPunch& punch : card.punches) {
      if (punch.code > 255) {
        error = fmt::format("an SI-Card 5 holds codes up to 255, not {}", punch.code);
        return std::nullopt;
      }
    }
  }
  std::size_t owner_room = card.type == CardType::kSi5   ? 0
                           : card.type == CardType::kSi6 ? 41
                                                         : info.owner_end - 0x20;
  if (card.owner.size() > owner_room) {
    error = fmt::format("{} holds {} bytes of owner data, not {}", info.name, owner_room,
                        card.owner.size());
    return std::nullopt;
  }
  if (card.type == CardType::kSi6) {
    std::size_t split = card.owner.find(';');
    std::size_t first = split == std::string::npos ? card.owner.size() : split;
    if (first > 20 || (split != std::string::npos && card.owner.size() - split - 1 > 20)) {
      error = "an SI-Card 6 holds a first name and a last name of 20 bytes each";
      return std::nullopt;
    }
  }
  return card;
}

CardMemory BuildCardMemory(const SiCard& card) {
  CardMemory memory;
  memory.type = card.type;
  memory.number = card.number;
  switch (FamilyOf(card.type)) {
    case CardFamily::kSi5:
      BuildSi5(card, memory.bytes);
      break;
    case CardFamily::kSi6:
      BuildSi6(card, memory.bytes);
      break;
    case CardFamily::kSi8:
      BuildSi8Family(card, memory.bytes);
      break;
  }
  return memory;
}

std::string DumpCardMemory(std::string_view line, const SiCard& card, const CardMemory& memory) {
  std::string text = fmt::format("# card {}\n", line);
  text += fmt::format("# {} {}, {} punch{}, day of week {}\n", CardTypeName(card.type),
                      card.number, card.punches.size(), card.punches.size() == 1 ? "" : "es",
                      card.day);
  text += fmt::format("# {}, {}, {}, {}\n", SpecialText("clear", card.clear),
                      SpecialText("check", card.check), SpecialText("start", card.start),
                      SpecialText("finish", card.finish));
  if (!card.owner.empty()) text += fmt::format("# owner {}\n", card.owner);
  if (FamilyOf(card.type) == CardFamily::kSi8) {
    text += fmt::format("# made 20{:02}-{:02}\n", card.made_year, card.made_month);
  }
  if (card.type == CardType::kSiac) text += fmt::format("# battery {:.2f} V\n", card.battery_volts);
  text += LayoutText(card.type);
  for (std::size_t i = 0; i < card.punches.size(); ++i) {
    text += fmt::format("# punch {}: code {} at {}\n", i + 1, card.punches[i].code,
                        Hms(card.punches[i].seconds));
  }
  for (int block = 0; block < memory.blocks(); ++block) {
    text += fmt::format("# block {}\n", block);
    std::string data = memory.Block(block);
    for (std::size_t row = 0; row < kBlockSize; row += 16) {
      for (std::size_t i = 0; i < 16; ++i) {
        text += fmt::format("{}{:02X}", i == 0 ? "" : " ", static_cast<unsigned char>(data[row + i]));
      }
      text += '\n';
    }
  }
  return text;
}

}  // namespace station_sim
