#pragma once

#include <string>

namespace si {

// The 128 bytes of system memory that the station played on a ComSiBP or ComSiEP target
// shows to the event software, for a station code of 1 to 511.
//
// With the chip view shown it is a BSM7 readout master (model 0x9197, firmware 656, mode 5),
// whose protocol byte 0x74 says whether it sends card contents by itself (0x03, `auto_send`)
// or only announces a card (0x05). Otherwise it is an SRR access point (model 0x6F21,
// firmware 450), whose channel byte 0x34 follows the code (even: red, odd: blue).
// Byte 0x72 holds the low byte of the code, as in a real station's memory.
std::string StationImage(bool readout_master, bool auto_send, int code);

// The offsets of the image that the station code and the settings change.
inline constexpr std::size_t kImageSize = 128;
inline constexpr std::size_t kImageChannel = 0x34;
inline constexpr std::size_t kImageCode = 0x72;
inline constexpr std::size_t kImageProtocol = 0x74;

}  // namespace si
