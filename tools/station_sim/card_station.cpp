// The readout station's side of the simulator: announcing a card put in or taken out, and
// answering the program's block and word requests from the card's memory.

#include <fmt/format.h>

#include "si/si_codec.h"
#include "si/si_frame.h"
#include "station.h"

namespace station_sim {
namespace {

// The instruction bytes of the messages a station sends on its own. The extended detection bytes
// are followed by two code bytes and four number bytes. 0x46 with 'I' or 'O' is the bare
// base-protocol form of card in and card out; 0x66 is the base SI-Card 6 detection, which carries
// code and number like the extended form.
constexpr unsigned char kSi5Detected = 0xE5;
constexpr unsigned char kSi6Detected = 0xE6;
constexpr unsigned char kSi8Detected = 0xE8;
constexpr unsigned char kRemoved = 0xE7;
constexpr unsigned char kBaseSi5Event = 0x46;
constexpr unsigned char kBaseSi6Detected = 0x66;
// "Read all": SI-Card 6 answers with blocks 0, 6 and 7, the SI-Card 8 family with all blocks
// that hold the header and punches.
constexpr unsigned char kAllBlocks = 8;

// Only messages the station sends unasked get the wakeup byte in front of the frame. Answers to
// requests, as AnswerCard builds them, leave without it.
std::string Unsolicited(std::string_view message) {
  return static_cast<char>(si::kWAKEUP) + si::FrameMessage(message);
}

// The four number bytes of detection and removal messages: for the SI-Card 8 family the
// series byte and the number as block 0 holds them at 0x18.
std::string NumberBytes(const CardMemory& card) {
  // For the SI-Card 8 family the number bytes are copied from block 0 at 0x18..0x1B, so
  // BuildCardMemory must already have written them there. Other families encode the number from
  // the card's number field.
  if (FamilyOf(card.type) == CardFamily::kSi8) return card.bytes.substr(0x18, 4);
  return si::EncodeChipNr(card.number, true);
}

// SI-Card 5 has one block, so "all" is block 0. SI-Card 6 gives 0, 6 and 7, which leaves out
// blocks 2-5 with punches 65-192. The 8-block cards of the SI-Card 8 family give the header and
// their punch blocks 4-7. The 2-block cards give both of their blocks.
std::vector<int> AllBlocks(const CardMemory& card) {
  if (FamilyOf(card.type) == CardFamily::kSi5) return {0};
  if (card.type == CardType::kSi6) return {0, 6, 7};
  if (card.blocks() == 8) return {0, 4, 5, 6, 7};
  return {0, 1};
}

std::string CardName(const CardMemory& card) {
  return fmt::format("{} {}", CardTypeName(card.type), card.number);
}

}  // namespace

// The card is stored first because NumberBytes and BlockFrames read from it. The code goes out as
// two big-endian bytes, so code 31 gives 00 1F. In base protocol SI-Card 5 gets only 0x46 'I', and
// SI-Card 6 gets 0x66 with code and number; every other case uses the extended form.
std::string Station::InsertCard(CardMemory card) {
  card_ = std::move(card);
  const CardMemory& in = *card_;
  CardFamily family = FamilyOf(in.type);
  std::string code = si::WriteBigEndian(static_cast<std::uint64_t>(config_.code), 2);
  std::string bytes;
  if (config_.protocol == Protocol::kBase && family == CardFamily::kSi5) {
    bytes = Unsolicited(std::string{static_cast<char>(kBaseSi5Event), 'I'});
  } else if (config_.protocol == Protocol::kBase && family == CardFamily::kSi6) {
    bytes = Unsolicited(static_cast<char>(kBaseSi6Detected) + code + NumberBytes(in));
  } else {
    // The SI-Card 8 family has no base form: a station announces it in extended form.
    unsigned char instruction = family == CardFamily::kSi5   ? kSi5Detected
                                : family == CardFamily::kSi6 ? kSi6Detected
                                                             : kSi8Detected;
    bytes = Unsolicited(static_cast<char>(instruction) + code + NumberBytes(in));
  }
  // With autosend the blocks follow the detection in the same write, after a second wakeup byte.
  // They count against the short-answer budget just like requested blocks, and their note is
  // discarded.
  if (config_.autosend) {
    unsigned char instruction = family == CardFamily::kSi5   ? kReadSi5Card
                                : family == CardFamily::kSi6 ? kReadSi6Block
                                                             : kReadSi8Block;
    std::string note;
    bytes += static_cast<char>(si::kWAKEUP) + BlockFrames(instruction, AllBlocks(in), note);
  }
  return bytes;
}

// Without a card there is nothing to announce, and the result is empty. The SI-Card 8 family is
// announced with 0xE7, code and number even under the base protocol, mirroring its detection.
std::string Station::RemoveCard() {
  if (!card_) return {};
  std::string bytes;
  if (config_.protocol == Protocol::kBase && FamilyOf(card_->type) != CardFamily::kSi8) {
    bytes = Unsolicited(std::string{static_cast<char>(kBaseSi5Event), 'O'});
  } else {
    bytes = Unsolicited(static_cast<char>(kRemoved) +
                        si::WriteBigEndian(static_cast<std::uint64_t>(config_.code), 2) +
                        NumberBytes(*card_));
  }
  // The card is reset only after NumberBytes has read the number bytes from it.
  card_.reset();
  return bytes;
}

// Builds one frame per block: instruction, two code bytes, the block number (except for SI-Card 5
// reads), then the 128 block bytes. While short_answers_ is above zero, each block loses its last
// byte and the counter drops by one. With short 2, a read-all of SI-Card 6 sends blocks 0 and 6
// with 127 bytes and block 7 whole, and the note reads "block 0 (127 bytes), block 6 (127 bytes),
// block 7 (128 bytes)". A card must be present.
std::string Station::BlockFrames(unsigned char instruction, const std::vector<int>& blocks,
                                 std::string& note) {
  std::string frames;
  for (int block : blocks) {
    std::string answer = static_cast<char>(instruction) +
                         si::WriteBigEndian(static_cast<std::uint64_t>(config_.code), 2);
    if (instruction != kReadSi5Card) answer += static_cast<char>(block);
    std::string data = card_->Block(block);
    if (short_answers_ > 0) {
      --short_answers_;
      data.pop_back();
    }
    answer += data;
    frames += si::FrameMessage(answer);
    note += fmt::format("{}block {} ({} bytes)", note.empty() ? "" : ", ", block, data.size());
  }
  return frames;
}

// A word read goes to CardWord. Any other instruction that is not the SI-Card 5 or SI-Card 6 read
// is treated as an SI-Card 8 block read. The card's family must match the request, or the answer
// is a lone NAK.
Reply Station::AnswerCard(std::string_view message) {
  auto instruction = static_cast<unsigned char>(message[0]);
  if (instruction == kReadCardWord) return CardWord(message);
  CardFamily wanted = instruction == kReadSi5Card   ? CardFamily::kSi5
                      : instruction == kReadSi6Block ? CardFamily::kSi6
                                                : CardFamily::kSi8;
  const char* request = instruction == kReadSi5Card   ? "SI-Card 5 read"
                        : instruction == kReadSi6Block ? "SI-Card 6 block read"
                                                  : "SI-Card 8 block read";
  if (!card_) return {LoneNak(), fmt::format("{} without a card: NAK", request)};
  if (FamilyOf(card_->type) != wanted) {
    return {LoneNak(), fmt::format("{} for {}: NAK", request, CardName(*card_))};
  }
  std::vector<int> blocks;
  if (instruction == kReadSi5Card) {
    blocks = {0};
  } else {
    if (message.size() < 2) return {LoneNak(), fmt::format("{} without a block number: NAK", request)};
    auto block = static_cast<unsigned char>(message[1]);
    // Block number 8 means all blocks, and any lower number must exist on the card. For example,
    // block 3 of an SI-Card 9 (two blocks) is answered with a NAK.
    if (block == kAllBlocks) {
      blocks = AllBlocks(*card_);
    } else if (block < card_->blocks()) {
      blocks = {block};
    } else {
      return {LoneNak(), fmt::format("{} of block {}: {} has {} blocks: NAK", request, block,
                                 CardName(*card_), card_->blocks())};
    }
  }
  std::string note;
  std::string frames = BlockFrames(instruction, blocks, note);
  return {frames, fmt::format("{}: {}", CardName(*card_), note)};
}

// Reads one 4-byte word, for the SI-Card 8 family only. The address byte counts in words, and the
// bound check keeps the whole word inside memory. On a 2-block card (256 bytes), words 0x00 to
// 0x3F are answered and 0x40 gets a NAK. On an 8-block card, every address a byte can hold fits,
// since 0xFF × 4 + 4 = 1024.
Reply Station::CardWord(std::string_view message) const {
  if (!card_) return {LoneNak(), "card word read without a card: NAK"};
  if (FamilyOf(card_->type) != CardFamily::kSi8) {
    return {LoneNak(), fmt::format("card word read for {}: NAK", CardName(*card_))};
  }
  if (message.size() < 2) return {LoneNak(), "card word read without an address: NAK"};
  std::size_t word = static_cast<unsigned char>(message[1]);
  if (word * 4 + 4 > card_->bytes.size()) {
    return {LoneNak(), fmt::format("card word 0x{:02X} beyond the memory of {}: NAK", word,
                               CardName(*card_))};
  }
  std::string answer = static_cast<char>(kReadCardWord) +
                       si::WriteBigEndian(static_cast<std::uint64_t>(config_.code), 2) +
                       static_cast<char>(word) + card_->bytes.substr(word * 4, 4);
  return {si::FrameMessage(answer),
          fmt::format("{}: word 0x{:02X} = {:08X}", CardName(*card_), word,
                      si::ReadBigEndian(card_->bytes, word * 4, 4))};
}

}  // namespace station_sim
