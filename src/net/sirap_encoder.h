#pragma once

#include <string>
#include <string_view>

#include "core/punch_record.h"
#include "net/sirap_message.h"

namespace runtime {
class Log;
}

// Builds the SIRAP message of a punch for a SIRAP target.
namespace net {

// What a SIRAP target sends for a punch, and whether the code went out as 999.
struct SirapMessage {
  std::string bytes;
  bool translated = false;
};

// Whether a punch is a finish punch that a translating target sends with code 999: station
// mode 4, 13 or 20 (finish modes), or an unknown mode (0) with a code from 2 to 30.
bool IsTranslatedFinish(const core::PunchRecord& punch);

// The message of a punch: 15 bytes (version 1) or the 21-byte "Zeb.Duvuv" sender header and
// the 15 bytes (version 2). `zero_time` (a fraction of a day) is taken off the time of a
// dated version 1 punch; `translate` sends finish punches with code 999. The time is in
// tenths (version 1) or hundredths (version 2) of a second since midnight, the sub-second
// added; a punch at or before 2000-01-01 00:00:00 has no time, one up to 00:00:09 no day.
SirapMessage BuildSirapMessage(const core::PunchRecord& punch, SirapVersion version,
                               double zero_time, bool translate);

// BuildSirapMessage for the target slot `slot_name`, with the debug line
// "<slot>.SirapPunch: Translating CodeNr=<code> to special FinishCodeNr=999!" when the code
// is translated. Returns the bytes to send.
std::string SirapPunch(runtime::Log& log, bool debug, std::string_view slot_name,
                       const core::PunchRecord& punch, SirapVersion version, double zero_time,
                       bool translate);

}  // namespace net
