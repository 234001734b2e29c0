#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "si/card_decoding.h"

// The image of a card read at the source as an SI-Card 6 (eight blocks of 128 bytes), which
// ComSiEP targets are presented: event software that reads it as an SI-Card 6 finds the same
// card number, punches and clear, check, start and finish records.
namespace si::card {

inline constexpr unsigned kImageBlocks = 8;
// Punches an SI-Card 6* image holds: 64 in blocks 6 and 7, 128 more in blocks 2 to 5.
inline constexpr std::size_t kImagePunches = 192;

struct ImageContent {
  std::int32_t chip_nr = 0;
  std::vector<RawPunch> punches;
  std::vector<RawPunch> specials;
  std::string owner;
};

// The image from the 44-byte SI-Card 6 template. The card number is written with its type
// byte (0x0A-0x0D). Records whose day is not on the card (SI-Card 5, SI-tCard) get the TD
// bits `undated_td` (today's day of week); records without a time keep TH TL = EE EE.
std::string BuildSi6Image(const ImageContent& content, unsigned char undated_td);

// Block `number` (below kImageBlocks) of an image.
std::string_view ImageBlock(std::string_view image, unsigned number);

}  // namespace si::card
