/*
 * Runs the readout of one card at a time at the source station and then presents it to ComSiEP
 * targets as an SI-Card 6. HandleSourceMessage dispatches the station's messages: Detect starts a
 * Card in reading_ and requests block 0, and BlockAnswer checks each block answer and routes it to
 * Si5Data, BlockZero or the punch blocks. Each step asks card::NextBlock for the next block until
 * the card is complete. CheckAnswerWait must be called repeatedly to re-request a block the
 * station leaves unanswered. Complete shows the finish and readout entries, stores the built image
 * in card_store_, ACKs the station and files a readout punch. Abandon drops the card on removal, a
 * new insertion or failure.
 */
#include "si/chip_readout.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/punch_intake.h"
#include "core/punch_record.h"
#include "host/clock.h"
#include "host/date.h"
#include "ports/port_kind.h"
#include "ports/slot_table.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "si/card_image.h"
#include "si/serial_line.h"
#include "si/si_codec.h"
#include "si/si_frame.h"
#include "ui/window.h"

namespace si {
namespace {

using runtime::colour::kError;
using runtime::colour::kInfo;
using runtime::colour::kNormal;
using runtime::colour::kSuccess;
using runtime::colour::kWarning;

// Settings section for all the flags below; each is read with its default text when the flag is
// needed, so a change applies from the next card.
constexpr const char* kSection = "ChipRead";
constexpr const char* kReadAllDefault =
    "NO # Force reading of all data-blocks to catch any displaced punches";
constexpr const char* kReadClearTimeDefault =
    "NO # For SI-Card 10/11/SIAC, read original Clear time (normally hidden by the Check time)";
constexpr const char* kReadBatteryDefault = "NO # For SI-Card SIAC1, read the voltage of the battery";
constexpr const char* kAutoSendDefault =
    "NO # AutoSend Chip-contents ('YES'), or just announce Chip-presence ('NO')";
constexpr const char* kMagicNumberDefault = "NO # Is ChipNr synthesized from readout-day/time?";

constexpr unsigned char kGetSi5 = 0xB1;
constexpr unsigned char kGetSi6 = 0xE1;
constexpr unsigned char kGetSi8 = 0xEF;
constexpr unsigned char kReadWord = 0xEB;
// The data words of an SI-Card 10/11/SIAC: the first clear record and the battery.
constexpr unsigned kClearTimeWord = 0x6E;
constexpr unsigned kBatteryWord = 0x71;
constexpr int kWordWaitMs = 250;
// Example: ChipNr 8123456 / 1000000 = 8, so that card counts as an SIAC for the battery word.
constexpr std::int32_t kSiacSeries = 8;  // ChipNr / 1000000 of an SIAC
// The SIAC battery voltage is 1.9 V + 0.09 V × the word's last byte; below these it is low
// or dead.
constexpr double kBatteryLowVolts = 2.7;
constexpr double kBatteryDeadVolts = 2.5;
// Header of a block answer: two bytes of station code, then the block number, before the 128 data
// bytes.
constexpr std::size_t kBlockAnswerHead = 3;  // CN1 CN0 block

// Unlike the card decoder's reader, bytes past the end read as 0 here.
unsigned Byte(std::string_view bytes, std::size_t index) {
  return index < bytes.size() ? static_cast<unsigned char>(bytes[index]) : 0u;
}

std::string Tail(const std::string& bytes, std::size_t from) {
  return bytes.size() > from ? bytes.substr(from) : std::string();
}

}  // namespace

ChipReadout::ChipReadout(Services services) : s_(services), view_(s_.window, s_.log) {}

bool ChipReadout::ReadFlag(const char* key, const char* default_text) {
  return s_.settings.ReadBool(kSection, key, default_text);
}

void ChipReadout::SyncShown() { view_.SetShown(s_.slots.chip_view_shown); }

// The first byte is the instruction and the rest its parameters; false means the message is not a
// readout message.
bool ChipReadout::HandleSourceMessage(const std::string& message) {
  if (message.empty()) return false;
  const auto instruction = static_cast<unsigned char>(message[0]);
  const std::string params = Tail(message, 1);
  switch (instruction) {
    case 0xE5: Detect(card::Family::kSi5, params, "Source.EC_SI5_DET.AutoSend: "); return true;
    case 0x46:
      // The base protocol sends one instruction for insertion and removal, with "I" marking an
      // insertion; such a detection carries no chip number.
      if (Byte(params, 0) == 'I') {
        Detect(card::Family::kSi5, std::string(), "Source.BC_SI5_DET.AutoSend: ");
      } else {
        Removed("Source.BC_SIC_REM.AutoSend: ");
      }
      return true;
    case 0xE6: Detect(card::Family::kSi6, params, "Source.EC_SI6_DET.AutoSend: "); return true;
    // The base form is the extended one with another instruction.
    case 0x66: Detect(card::Family::kSi6, params, "Source.BC_SI6_DET.AutoSend: "); return true;
    case 0xE8: Detect(card::Family::kSi8, params, "Source.EC_SI8_DET.AutoSend: "); return true;
    case 0xE7: Removed("Source.EC_SIC_REM.AutoSend: "); return true;
    case kGetSi5: BlockAnswer(kGetSi5, false, params); return true;
    case kGetSi6: BlockAnswer(kGetSi6, false, params); return true;
    // A base-protocol block answer is handled as an extended SI-Card 6 answer, since only the
    // instruction differs.
    case 0x61: BlockAnswer(kGetSi6, true, params); return true;
    case kGetSi8: BlockAnswer(kGetSi8, false, params); return true;
    case kReadWord: DataWord(params); return true;
    default: return false;
  }
}

void ChipReadout::Detect(card::Family family, const std::string& params,
                         const std::string& context) {
  SyncShown();
  // Parameters are two bytes of station code, then the chip number from offset 2; a detection
  // without it gives 0, which later checks treat as not announced.
  const std::int32_t chip_nr = params.size() > 2 ? DecodeChipNr(params.substr(2, 4)) : 0;
  // Updated even when no card is read, so the readout punch of a hidden chip view carries the
  // sending station.
  if (params.size() >= 2) station_code = static_cast<std::int32_t>(ReadBigEndian(params, 0, 2));
  // The station answers from the new card from now on, also when the chip view was hidden
  // during the first card's readout.
  if (reading_) {
    s_.log.LogMessage(fmt::format("Source.ChipRead.WARNING: Readout of ChipNr={} abandoned: "
                                  "ChipNr={} was inserted before it was complete!",
                                  reading_->header.chip_nr ? reading_->header.chip_nr
                                                           : reading_->detected_chip_nr,
                                  chip_nr),
                      true, kWarning);
    Abandon();
  }
  // With the chip view hidden no blocks are requested: only the readout punch is filed.
  if (!s_.slots.chip_view_shown) {
    ReadoutPunch(context, chip_nr, station_code);
    return;
  }
  if (s_.window.IsKeyDown(ui::Key::kAlt)) view_.ActivateMerge();
  s_.log.LogMessage(fmt::format("{}Initiating ChipRead for ChipNr={}...", context, chip_nr), true,
                    kInfo);
  Card card;
  card.family = family;
  card.detected_chip_nr = chip_nr;
  card.station_code = station_code;
  switch (family) {
    case card::Family::kSi5:
      card.kind = card::Kind::kSi5;
      card.instruction = kGetSi5;
      card.context = "Source.EC_GET_SI5.Response";
      break;
    case card::Family::kSi6:
      card.instruction = kGetSi6;
      card.context = "Source.EC_GET_SI6.Response";
      break;
    case card::Family::kSi8:
      card.instruction = kGetSi8;
      card.context = "Source.EC_GET_SI8.Response";
      break;
  }
  // The kind of an SI-Card 6 or SI-Card 8 family card stays unknown until BlockZero decodes it.
  reading_ = std::move(card);
  view_.BeginChip();
  Request(0);
}

void ChipReadout::Removed(const std::string& context) {
  if (!reading_) {
    s_.log.LogMessage(context + "Ignored!", true, kNormal);
    return;
  }
  s_.log.LogMessage(fmt::format("Source.ChipRead.ERROR: ChipNr={} was taken out before its "
                                "readout was complete!",
                                reading_->header.chip_nr ? reading_->header.chip_nr
                                                         : reading_->detected_chip_nr),
                    true, kError);
  Abandon();
}

void ChipReadout::Request(unsigned block) {
  Card& card = *reading_;
  card.block = block;
  // The request time is what CheckAnswerWait measures against.
  card.requested_at = s_.clock.Now();
  std::string request(1, static_cast<char>(card.instruction));
  // The SI-Card 5 request has no block byte, as that card has one block.
  if (card.instruction != kGetSi5) request += static_cast<char>(block);
  const std::string name = card.instruction == kGetSi5   ? "SI5"
                           : card.instruction == kGetSi6 ? "SI6"
                                                         : "SI8";
  s_.log.LogMessage(fmt::format("Source.EC_GET_{}.Request: DataBlock={}", name, block),
                    s_.flags.debug, kInfo);
  s_.line.ComWrite(0, request, true);
}

void ChipReadout::CheckAnswerWait() {
  if (!reading_) return;
  Card& card = *reading_;
  // Clock times are in days, so the difference is scaled to milliseconds before the wait check.
  const double waited_ms = (s_.clock.Now() - card.requested_at) * host::kSecondsPerDay * 1000.0;
  if (waited_ms < kAnswerWaitMs) return;
  const std::int32_t chip_nr = card.header.chip_nr ? card.header.chip_nr : card.detected_chip_nr;
  // Retries count re-requests of the current block and are reset whenever a full block arrives.
  if (card.retries >= kMaxRetries) {
    s_.log.LogMessage(fmt::format("Source.ChipRead.ERROR: DataBlock={} still unanswered after {} "
                                  "retries: readout of ChipNr={} given up, no ACK!",
                                  card.block, kMaxRetries, chip_nr),
                      true, kError);
    Abandon();
    return;
  }
  ++card.retries;
  s_.log.LogMessage(fmt::format("Source.ChipRead.ERROR: No answer for DataBlock={} of ChipNr={} "
                                "within {} ms, retrying...",
                                card.block, chip_nr, kAnswerWaitMs),
                    true, kError);
  Request(card.block);
}

void ChipReadout::RequestWord(unsigned address) {
  // Answers are matched to requests in order, so DataWord pairs each answer with the front
  // address.
  reading_->words.push_back(address);
  s_.log.LogMessage(fmt::format("Source.EC_SI8_ReadWord.Request: Address=0x{:02X}", address),
                    s_.flags.debug, kInfo);
  s_.line.ComWrite(0, std::string{static_cast<char>(kReadWord), static_cast<char>(address)}, true);
  // Blocks for kWordWaitMs after each word request.
  s_.clock.Sleep(kWordWaitMs);
}

void ChipReadout::BlockAnswer(unsigned char instruction, bool base, const std::string& params) {
  const char family = instruction == kGetSi5 ? '5' : instruction == kGetSi6 ? '6' : '8';
  const std::string context =
      fmt::format("Source.{}_GET_SI{}.Response", base ? "BC" : "EC", family);
  const bool si5 = instruction == kGetSi5;
  const std::size_t head = si5 ? 2 : kBlockAnswerHead;
  // SI-Card 5 answers have no block byte (a 2-byte head); the rest carry the block number at
  // offset 2.
  const unsigned block = si5 ? 0 : Byte(params, 2);
  std::string data = Tail(params, head);
  if (si5)
    s_.log.LogMessage(fmt::format("{}: NumBytes={}", context, data.size()), true, kInfo);
  else
    s_.log.LogMessage(fmt::format("{}: DataBlock={}, NumBytes={}", context, block, data.size()),
                      true, kInfo);

  // Answers for another instruction, e.g. after an abandon, are dropped; BlockZero may switch the
  // expected instruction.
  if (!reading_ || reading_->instruction != instruction) {
    s_.log.LogMessage(context + ".WARNING: No card of this kind is being read: Ignored!", true,
                      kWarning);
    return;
  }
  Card& card = *reading_;
  card.context = context;
  // Takes the station code from the answer only if detection gave none.
  if (card.station_code == 0 && params.size() >= 2)
    card.station_code = static_cast<std::int32_t>(ReadBigEndian(params, 0, 2));
  // An answer too short to hold its block number skips this check, reads as block 0 and falls to
  // the short-data path.
  if (params.size() >= head && block != card.block) {
    s_.log.LogMessage(fmt::format("{}.WARNING: DataBlock={} was not requested (waiting for "
                                  "DataBlock={}): Ignored!",
                                  context, block, card.block),
                      true, kWarning);
    return;
  }
  // A short block is requested again rather than decoded, up to kMaxRetries times; then the
  // readout is abandoned.
  if (data.size() < card::kBlockSize) {
    if (card.retries >= kMaxRetries) {
      s_.log.LogMessage(fmt::format("{}.ERROR: DataBlock={} still incomplete after {} retries: "
                                    "readout of ChipNr={} given up, no ACK!",
                                    context, card.block, kMaxRetries, card.detected_chip_nr),
                        true, kError);
      Abandon();
      return;
    }
    ++card.retries;
    s_.log.LogMessage(context + ".ERROR: Incomplete data-block read, retrying...", true, kError);
    Request(card.block);
    return;
  }
  card.retries = 0;
  // Extra trailing bytes are cut, so the decoder always sees exactly one block.
  data.resize(card::kBlockSize);
  if (si5) {
    Si5Data(data);
    return;
  }
  if (block == 0) {
    BlockZero(data);
    return;
  }
  // The next block is requested before the decoding, and Complete runs only after TakePunches,
  // because Complete clears reading_.
  const std::optional<unsigned> next = card::NextBlock(card.kind, block, data, card.read_all, card.header.punch_count);
  if (next) Request(*next);
  TakePunches(block, data);
  if (!next) Complete();
}

void ChipReadout::LogSummary(const std::string& type, int count, const std::string& date,
                             const std::string& owner, std::int32_t chip_nr) {
  const Card& card = *reading_;
  const std::string first = fmt::format("ChipType={}, NumPunches={}", type, count);
  const std::string second = fmt::format("Date={}, OwnerInfo={}", date, owner);
  s_.log.LogMessage(card.context + ": " + first, true, kInfo);
  s_.log.LogMessage(card.context + ": " + second, true, kInfo);
  view_.AddSummary(fmt::format("ChipNr={}, {}", chip_nr, first));
  view_.AddSummary(second);
}

void ChipReadout::BlockZero(const std::string& data) {
  Card& card = *reading_;
  card::HeaderResult result = card::DecodeBlockZero(data);
  if (result.error == card::HeaderError::kUnknownIdentifier) {
    s_.log.LogMessage(card.context + ".ERROR: Unknown Chip-Identifier '" + result.header.identifier +
                          "'!",
                      true, kError);
    Abandon();
    return;
  }
  if (result.error == card::HeaderError::kUnsupportedSeries) {
    s_.log.LogMessage(card.context + ".ERROR: Sorry, Chip-Identifier '" +
                          result.header.identifier + "/" + result.header.type_name +
                          "' is not supported yet!",
                      true, kError);
    Abandon();
    return;
  }
  // A zero detected number (none announced) skips this check.
  if (card.detected_chip_nr != 0 && result.header.chip_nr != card.detected_chip_nr) {
    // Block 0 of a card inserted before: the answer for this card is still to come.
    s_.log.LogMessage(fmt::format("{}.WARNING: DataBlock=0 of ChipNr={}, not of ChipNr={} being "
                                  "read: Ignored!",
                                  card.context, result.header.chip_nr, card.detected_chip_nr),
                      true, kWarning);
    return;
  }
  card.header = std::move(result.header);
  card.kind = card.header.kind;
  // An SI-Card 6 goes on with 0xE1 and an SI-Card 8 family card with 0xEF, whichever
  // instruction read its block 0.
  card.instruction = card.kind == card::Kind::kSi6 ? kGetSi6 : kGetSi8;
  card.read_all = ReadFlag("ReadAllBlocks", kReadAllDefault);
  // With all blocks forced, every record in use is kept; otherwise punches stop at the header's
  // count.
  card.punch_limit = card.read_all ? std::numeric_limits<std::size_t>::max()
                                   : static_cast<std::size_t>(card.header.punch_count);
  LogSummary(card.header.type_name, card.header.punch_count, card.header.date, card.header.owner,
             card.header.chip_nr);
  card.specials = card.header.specials;
  for (const card::RawPunch& special : card.specials)
    if (special.code != -card::kModeFinish) AddToView(special);

  if (card.kind == card::Kind::kSi10) {
    if (ReadFlag("ReadClearTime", kReadClearTimeDefault)) RequestWord(kClearTimeWord);
    // The battery word is asked only for SIAC numbers; words are requested before the next block
    // so their answers are queued in order.
    if (ReadFlag("ReadBattery", kReadBatteryDefault) &&
        card.header.chip_nr / 1000000 == kSiacSeries)
      RequestWord(kBatteryWord);
  }
  const std::optional<unsigned> next = card::NextBlock(card.kind, 0, data, card.read_all, card.header.punch_count);
  if (next) Request(*next);
  TakePunches(0, data);
  if (!next) Complete();
}

void ChipReadout::TakePunches(unsigned number, const std::string& data) {
  Card& card = *reading_;
  for (const card::RawPunch& punch : card::DecodePunchBlock(card.kind, number, data)) {
    // Example: with a count of 3 and five records in use, only the first three are kept and shown.
    if (card.punches.size() >= card.punch_limit) break;
    card.punches.push_back(punch);
    AddToView(punch);
  }
}

void ChipReadout::Si5Data(const std::string& data) {
  Card& card = *reading_;
  card::Si5Card si5 = card::DecodeSi5(data);
  card.header.kind = card::Kind::kSi5;
  card.header.type_name = card::TypeName(card::Kind::kSi5);
  // The number announced is kept; the one in the data counts when none was announced (the
  // base protocol's detection carries none).
  if (card.detected_chip_nr != 0 && si5.chip_nr != card.detected_chip_nr)
    s_.log.LogMessage(fmt::format("Source.ChipRead: ChipNr={} in the card's data, ChipNr={} "
                                  "announced: the announced one is kept",
                                  si5.chip_nr, card.detected_chip_nr),
                      s_.flags.debug, kInfo);
  // Example: announced 0, data 123456 gives 123456; announced 123457 keeps 123457.
  card.header.chip_nr = card.detected_chip_nr != 0 ? card.detected_chip_nr : si5.chip_nr;
  card.header.punch_count = static_cast<int>(si5.punches.size());
  LogSummary(card.header.type_name, card.header.punch_count, card.header.date, "",
             card.header.chip_nr);
  card.specials = si5.specials;
  for (const card::RawPunch& special : card.specials)
    if (special.code != -card::kModeFinish) AddToView(special);
  for (const card::RawPunch& punch : si5.punches) {
    card.punches.push_back(punch);
    AddToView(punch);
  }
  // An SI-Card 5 has one block, so the readout ends with it.
  Complete();
}

void ChipReadout::DataWord(const std::string& params) {
  // The data word follows a 2-byte head, or a 3-byte head when the answer has at least 7 bytes.
  const std::string data = params.size() > 2 ? params.substr(params.size() >= 7 ? 3 : 2) : "";
  std::string word;
  for (char c : data) word += fmt::format("{:02X}", static_cast<unsigned char>(c));
  s_.log.LogMessage(fmt::format("Source.EC_SI8_ReadWord.Response: DataWord=0x{}, NumBytes={}",
                                word, data.size()),
                    true, kInfo);
  if (!reading_ || reading_->words.empty()) {
    s_.log.LogMessage("Source.EC_SI8_ReadWord.WARNING: No data word was requested: Ignored!", true,
                      kWarning);
    return;
  }
  Card& card = *reading_;
  const unsigned address = card.words.front();
  card.words.pop_front();
  // The word is still taken from the queue when too short, so the next answer pairs with the next
  // address.
  if (data.size() < 4) {
    s_.log.LogMessage("Source.EC_SI8_ReadWord.ERROR: Incomplete data word: Ignored!", true, kError);
    return;
  }
  if (address == kClearTimeWord) {
    if (std::optional<card::RawPunch> clear = card::DecodeRecord(data.substr(0, 4))) {
      clear->station = clear->code;
      clear->code = -card::kModeClear;
      // Put first so specials keep the clear, check, start, finish order, ahead of a check read
      // from block 0.
      card.specials.insert(card.specials.begin(), *clear);
      AddToView(*clear);
    }
    return;
  }
  // Example: last byte 10 gives 2.80 V (no warning), 8 gives 2.62 V (low), 6 gives 2.44 V (dead).
  const double volts = 1.9 + 0.09 * Byte(data, 3);
  s_.log.LogMessage(fmt::format("+, Battery={:.2f} V", volts), true, kInfo);
  view_.AddSummary(fmt::format("Battery={:.2f} V", volts));
  if (volts < kBatteryLowVolts)
    s_.log.LogMessage(fmt::format("Source.ChipRead.WARNING: SIAC voltage reading is reporting '{}'!",
                                  volts < kBatteryDeadVolts ? "BatteryDead" : "BatteryLow"),
                      true, kWarning);
}

double ChipReadout::DateTimeOf(const card::RawPunch& punch) const {
  // A record without a day is placed on today's date: the day part of Now plus the seconds as a
  // fraction of a day.
  if (!punch.has_day) return std::floor(s_.clock.Now()) + punch.seconds / host::kSecondsPerDay;
  std::string td_th_tl(1, static_cast<char>(punch.td));
  // Rebuilds TD TH TL with the time reduced to the half day, as the PM bit is already in `td`, for
  // GetSiTime to resolve the date.
  td_th_tl += WriteBigEndian(static_cast<std::uint64_t>(punch.seconds % 43200), 2);
  return GetSiTime(s_.clock, s_.log, td_th_tl);
}

void ChipReadout::AddToView(const card::RawPunch& punch) {
  ChipEntry entry;
  entry.code = punch.code;
  entry.station = punch.station;
  entry.has_time = punch.has_time;
  if (punch.has_time) entry.time = DateTimeOf(punch);
  // Only ordinary punches are logged; specials have negative codes.
  if (punch.code > 0 && reading_) {
    const std::string time = punch.has_time ? host::FormatHms(entry.time) : "--:--:--";
    s_.log.LogMessage(fmt::format("Source.ChipRead.Punches: ChipNr={}, CodeNr={}, StationMode=2, "
                                  "Time={}",
                                  reading_->header.chip_nr, punch.code, time),
                      s_.flags.debug, kNormal);
  }
  view_.AddEntry(entry);
}

void ChipReadout::Complete() {
  Card& card = *reading_;
  std::int32_t chip_nr = card.header.chip_nr ? card.header.chip_nr : card.detected_chip_nr;
  const double now = s_.clock.Now();
  if (ReadFlag("MagicNumber", kMagicNumberDefault)) {
    // The 1e-6 keeps a time just below a whole second from rounding down a second too far.
    const auto seconds = static_cast<std::int32_t>(std::floor(host::SecondsOfDay(now) + 1e-6));
    // Example: day 3 at 45296 s with a ChipNr ending in 7 gives 3000000 + 452960 + 7 = 3452967.
    chip_nr = host::DayOfWeek(now) * 1000000 + seconds * 10 + chip_nr % 10;
    s_.log.LogMessage(fmt::format("Source.ChipRead: MagicNumber is active, new ChipNr={}", chip_nr),
                      true, kInfo);
  }
  for (const card::RawPunch& special : card.specials)
    if (special.code == -card::kModeFinish) AddToView(special);
  ChipEntry readout;
  readout.code = -card::kModeReadout;
  readout.station = card.station_code;
  readout.has_time = true;
  const long long milliseconds = std::llround(host::SecondsOfDay(now) * 1000.0);
  // Example: 45296.7896 s rounds to 45296790 ms, so the time holds 45296 s and milliseconds 790.
  readout.time = std::floor(now) + static_cast<double>(milliseconds / 1000) / host::kSecondsPerDay;
  readout.milliseconds = static_cast<int>(milliseconds % 1000);
  view_.AddEntry(readout);

  card::ImageContent content;
  content.chip_nr = chip_nr;
  content.punches = card.punches;
  content.specials = card.specials;
  content.owner = card.header.owner;
  // Places the day number in TD bits 1 to 3, the bits Record keeps for records without a day; e.g.
  // day 3 gives 0x04.
  const auto today_td = static_cast<unsigned char>((host::DayOfWeek(now) - 1) << 1);
  // Replaces the image presented before; only the card read last is kept under kPresentedCardKey.
  card_store_[kPresentedCardKey] = card::BuildSi6Image(content, today_td);
  // Slot 0 is the source station; every ComSiEP slot with an open handle gets the new card, with
  // socket -1.
  for (int slot = 1; slot < core::PortSlots::kSlotCount; ++slot)
    if (s_.slots.Kind(slot) == ports::kind::kComSiEP && s_.slots.slot(slot).handle != ports::kNoHandle)
      PresentCard(slot, -1);

  view_.EndChip();
  s_.log.LogMessage("Source.ChipRead: Completed", true, kSuccess);
  s_.line.ComWrite(0, std::string(1, static_cast<char>(kACK)), false);
  ++chip_counter;
  // Copied before reset, since `card` refers into reading_.
  const std::int32_t code = card.station_code;
  reading_.reset();
  ReadoutPunch("Source.ChipRead: ", chip_nr, code);
  s_.slots.UpdateStatus(0);
}

void ChipReadout::Abandon() {
  reading_.reset();
  view_.AbandonChip();
}

void ChipReadout::ReadoutPunch(const std::string& context, std::int32_t chip_nr,
                               std::int32_t station_code) {
  const double now = s_.clock.Now();
  const long long milliseconds = std::llround(host::SecondsOfDay(now) * 1000.0);
  core::PunchRecord record;
  record.CodeNr = station_code;
  record.ChipNr = chip_nr;
  record.StationMode = card::kModeReadout;
  record.PunchTime =
      std::floor(now) + static_cast<double>(milliseconds / 1000) / host::kSecondsPerDay;
  // Milliseconds become 1/256 s units, e.g. 790 gives 790 * 256 / 1000 = 202.
  record.PunchSubSec = static_cast<std::int32_t>(milliseconds % 1000 * 256 / 1000);
  s_.intake.ReceivePunch(context, record, false);
}

void ChipReadout::PresentCard(int slot, int socket) {
  const std::string* image = PresentedImage();
  if (image == nullptr) return;
  const std::string name = s_.slots.Name(slot);
  std::string address;
  // AutoSend sends blocks 0, 6 and 7 at once; otherwise only a detection is sent and the target
  // requests blocks itself.
  if (ReadFlag("AutoSend", kAutoSendDefault)) {
    for (unsigned block : {0u, 6u, 7u}) {
      std::string answer("\xE1\x00\x05", 3);
      answer += static_cast<char>(block);
      answer += card::ImageBlock(*image, block);
      s_.log.LogMessage(fmt::format("{}.EC_GET_SI6.AutoSend: DataBlock={}", name, block), true, kInfo);
      s_.line.ComWrite(slot, answer, true, address, socket);
    }
    return;
  }
  // The number is read back from the image at 0x0A, where BuildSi6Image wrote it with its type
  // byte.
  const std::int32_t chip_nr = DecodeChipNr(image->substr(0x0A, 4));
  std::string announcement("\xE6\x00\x05", 3);
  announcement += EncodeChipNr(chip_nr, true);
  s_.log.LogMessage(fmt::format("{}.EC_SI6_DET.AutoSend: ChipNr={}", name, chip_nr), true, kInfo);
  s_.line.ComWrite(slot, announcement, true, address, socket);
}

void ChipReadout::AnswerBlockRequest(int slot, unsigned block, unsigned station_code, int socket) {
  const std::string name = s_.slots.Name(slot);
  const std::string* image = PresentedImage();
  if (image == nullptr) {
    s_.log.LogMessage(fmt::format("{}.EC_GET_SI6.Request: DataBlock={}: no chip read yet, "
                                  "nothing to answer!",
                                  name, block),
                      true, kWarning);
    return;
  }
  std::vector<unsigned> blocks;
  // A block number beyond the image is answered with blocks 0, 6 and 7.
  if (block < card::kImageBlocks)
    blocks.push_back(block);
  else
    blocks = {0, 6, 7};
  std::string address;
  for (unsigned b : blocks) {
    std::string answer(1, static_cast<char>(kGetSi6));
    // The station code is echoed as two big-endian bytes ahead of the block number.
    answer += WriteBigEndian(station_code, 2);
    answer += static_cast<char>(b);
    answer += card::ImageBlock(*image, b);
    s_.log.LogMessage(fmt::format("{}.EC_GET_SI6.Request: DataBlock={}", name, b), true, kInfo);
    s_.line.ComWrite(slot, answer, true, address, socket);
  }
}

// The pointer refers into card_store_ and is only valid until the stored image changes.
const std::string* ChipReadout::PresentedImage() const {
  auto found = card_store_.find(kPresentedCardKey);
  return found == card_store_.end() ? nullptr : &found->second;
}

void ChipReadout::ToggleChipView() {
  s_.slots.chip_view_shown = !s_.slots.chip_view_shown;
  view_.SetShown(s_.slots.chip_view_shown);
  s_.log.LogMessage(s_.slots.chip_view_shown ? "Source.ChipRead: Activated ChipRead mode!"
                                             : "Source.ChipRead: Deactivated ChipRead mode!",
                    true, kSuccess);
  // Slot 0's status is refreshed to show the new mode.
  s_.slots.UpdateStatus(0);
}

void ChipReadout::ActivateChipMerge() { view_.ActivateMerge(); }

}  // namespace si
