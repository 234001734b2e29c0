/*
 * Builds the 128-byte memory image that the emulated station reports. One of two hex texts is
 * chosen, padded with 0xFF, and then the bytes that depend on the code and settings are patched.
 */
#include "si/station_images.h"

#include "runtime/hex.h"

namespace si {
namespace {

// Hex image text: four lines of 32 bytes, a blank after the sixteenth.
constexpr char kAccessPointImage[] =
    "00003039003435300C0B0A6F21FFFFFF 0206001B173F1818062908053EFE0AEB"
    "0AEBFFFFFFFFFFFFFFFFFFFFFFFFFFFF 92BA1A4200FFFFE1FFFFFFFFFF010101"
    "0B070C000D5D0E440FEC102D113B1273 1323143B1501191D1A1C1BC71C001DB0"
    "21B6221023EA240A250026112C882D31 2E02FFFFFFFFFFFFFFFFFFFFFFFFFFFF";

constexpr char kReadoutMasterImage[] =
    "00003039FF36353609080791978020B8 4B080C34E2090807006DDD000000B2B0"
    "FF01000000000000000000004D70FFFF 010082000007F4500000000000008E42"
    "0024FFA6FFFF1999051E7FF899843A02 AFB86D7A82433C0230400C341A429201"
    "303030353D20000000000000FFFFFFFF 300504370500000000000200708201E0";

// Written only for auto-send; otherwise the protocol byte keeps the value from the text.
constexpr char kProtocolAutoSend = 0x03;

}  // namespace

std::string StationImage(bool readout_master, bool auto_send, int code) {
  std::string image = runtime::ParseHexImage(readout_master ? kReadoutMasterImage : kAccessPointImage);
  // A shorter parse is filled with 0xFF, and a longer one is cut to 128 bytes.
  image.resize(kImageSize, '\xFF');
  if (readout_master) {
    if (auto_send) image[kImageProtocol] = kProtocolAutoSend;
  } else {
    // The channel byte follows the code's parity: code 7 gives 1 and code 8 gives 0.
    image[kImageChannel] = static_cast<char>(code & 1);
  }
  // Only the low byte fits here: code 300 is stored as 0x2C.
  image[kImageCode] = static_cast<char>(code & 0xFF);
  return image;
}

}  // namespace si
