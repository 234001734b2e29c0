#pragma once

#include <string>

#include "core/punch_record.h"

namespace host {
class Clock;
}

namespace core {

// Sets PunchTime (and PunchSubSec when the text has a fraction, or no time at all) from
// "[yyyy-mm-dd ]hh:nn:ss[.zzz]" ("h:nn:ss" too). Without a date the date is today; without
// a time, the time is now. `text` holds the unparsed rest afterwards.
void ParseTimestamp(const host::Clock& clock, PunchRecord& record, std::string& text);

}  // namespace core
