/*
 * Builds the eight-block SI-Card 6 memory image that ComSiEP targets are given for a card already
 * read, and hands out single blocks of it. BuildSi6Image starts from a fixed header template, then
 * writes the chip number, punch count, owner names, special records and punches at the same
 * offsets DecodeBlockZero and DecodePunchBlock read for an SI-Card 6. Record encodes each RawPunch
 * back into the 4-byte TD CN TH TL form, so a decode of the image returns the same codes and
 * times.
 */
#include "si/card_image.h"

#include <algorithm>

#include "runtime/hex.h"
#include "si/si_codec.h"
#include "si/si_frame.h"

namespace si::card {
namespace {

// Block 0 of an empty SI-Card 6 up to 0x2B; its rest is blank, the other blocks empty.
constexpr const char* kTemplate =
    "01010101 EDEDEDED 55AA0000 00000000 55AA0001 EEEEEEEE EEEEEEEE EEEEEEEE EEEEEEEE "
    "EEEEEEEE 00000001";
constexpr std::size_t kOwnerField = 20;

// TD CN TH TL of a record; a special record's own station code stands in for the code.
std::string Record(const RawPunch& punch, unsigned char undated_td) {
  // Specials carry their negative mode in `code`, so their station number is written into CN.
  const std::int32_t code = punch.code < 0 ? punch.station : punch.code;
  const auto clamped = static_cast<unsigned>(std::clamp(code, 0, 1023));
  // Only TD bits 1 to 3 are kept from the record or the given day; bit 0 is set again below from
  // the time, and bits 6 and 7 from the code.
  unsigned td = punch.has_day ? (punch.td & 0x0E) : (undated_td & 0x0E);
  // Example: code 287 gives (287 >> 8) << 6 = 0x40 in TD and 0x1F in CN; DecodeRecord turns that
  // back into 287.
  td |= (clamped >> 8) << 6;
  std::string bytes;
  if (punch.has_time) {
    // Times from noon set the PM bit and store the rest, e.g. 46800 s becomes TD bit 0 plus TH TL
    // 3600.
    if (punch.seconds >= 43200) td |= 1;
    bytes += static_cast<char>(td);
    bytes += static_cast<char>(clamped & 0xFF);
    bytes += WriteBigEndian(static_cast<std::uint64_t>(punch.seconds % 43200), 2);
  } else {
    bytes += static_cast<char>(td);
    bytes += static_cast<char>(clamped & 0xFF);
    // EE EE is the value DecodeRecord treats as no time, so an untimed punch stays untimed.
    bytes += "\xEE\xEE";
  }
  return bytes;
}

void Put(std::string& image, std::size_t at, std::string_view bytes) {
  image.replace(at, bytes.size(), bytes);
}

// The owner as two 20-byte name fields (ASCII; other characters become "?").
void PutOwner(std::string& image, std::string_view owner) {
  // Splits at the first ";" (owner data of the SI-Card 8 family), else at the first blank; with
  // neither, the whole text is the first name.
  std::string first(owner), last;
  std::size_t split = owner.find(';');
  if (split == std::string_view::npos) split = owner.find(' ');
  if (split != std::string_view::npos) {
    first = owner.substr(0, split);
    last = owner.substr(split + 1);
    if (std::size_t end = last.find(';'); end != std::string::npos) last.resize(end);
  }
  auto field = [](std::string text) {
    std::string ascii;
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      // UTF-8 continuation bytes are dropped and lead bytes from 0xC0 become "?", so "é" takes one
      // "?".
      if (byte >= 0x80 && byte < 0xC0) continue;  // the rest of a UTF-8 sequence
      ascii += byte >= 0x20 && byte < 0x7F ? c : '?';
    }
    // Pads with blanks or cuts to 20 bytes, the width DecodeBlockZero reads at 0x30 and 0x44.
    ascii.resize(kOwnerField, ' ');
    return ascii;
  };
  Put(image, 0x30, field(first));
  Put(image, 0x44, field(last));
}

}  // namespace

std::string BuildSi6Image(const ImageContent& content, unsigned char undated_td) {
  // Everything not written below stays 0xEE, which reads as unused records.
  std::string image(kImageBlocks * kBlockSize, '\xEE');
  const std::string head = runtime::ParseHexImage(kTemplate);
  Put(image, 0, head);
  // Blanks fill the rest of blocks 0 and 1 after the template, so name fields and unused header
  // bytes are blank rather than 0xEE.
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(head.size()),
            image.begin() + static_cast<std::ptrdiff_t>(2 * kBlockSize), ' ');
  Put(image, 0x0A, EncodeChipNr(content.chip_nr, true));
  // At most 192 punches fit; the count byte at 0x12 gets the capped value, so a reader never
  // expects more punches than are written.
  const std::size_t count = std::min(content.punches.size(), kImagePunches);
  image[0x12] = static_cast<char>(count);
  PutOwner(image, content.owner);
  for (const RawPunch& special : content.specials) {
    std::size_t at = 0;
    // Offsets match those DecodeBlockZero reads for an SI-Card 6; specials of other modes have no
    // place and are skipped.
    switch (-special.code) {
      case kModeFinish: at = 0x14; break;
      case kModeStart: at = 0x18; break;
      case kModeCheck: at = 0x1C; break;
      case kModeClear: at = 0x20; break;
      default: continue;
    }
    Put(image, at, Record(special, undated_td));
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Punches 1 to 64 in blocks 6 and 7, then blocks 2 to 5.
    const std::size_t at = i < 64 ? 6 * kBlockSize + 4 * i : 2 * kBlockSize + 4 * (i - 64);
    Put(image, at, Record(content.punches[i], undated_td));
  }
  return image;
}

std::string_view ImageBlock(std::string_view image, unsigned number) {
  const std::size_t at = static_cast<std::size_t>(number) * kBlockSize;
  // A block past the image gives an empty view; substr also shortens a final partial block.
  if (at >= image.size()) return {};
  return image.substr(at, kBlockSize);
}

}  // namespace si::card
