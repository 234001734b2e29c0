#pragma once

#include <string>
#include <string_view>

#include "core/punch_record.h"

namespace host {
class Clock;
}
namespace runtime {
class Settings;
class Log;
}  // namespace runtime

namespace core {

class PortSlots;
class TokenSubstitution;

// The slowness warning: replaces `start` (timer seconds) by the seconds elapsed and, above
// 5.0 s, logs `text` + " was rather slow! (" + seconds + " seconds)".
void CheckSlow(runtime::Log& log, const host::Clock& clock, float& start, std::string_view text);
// The seconds text of the slowness warning ("6.3", "0.5", "10").
std::string SlowSecondsText(float seconds);

// What became of one punch sent to one target.
enum class SendResult {
  kSent,      // the target's writer took it (delivered, or holds it, or handed it back)
  kFiltered,  // the slot's punch filter left it out
  kFailed,    // not delivered and nothing holds it
};

// Delivers one punch to one target: the slot's filter, the writer of its kind, the
// slowness warning and the "Punch sent!" line.
class PunchDispatch {
 public:
  PunchDispatch(runtime::Settings& settings, runtime::Log& log, const host::Clock& clock,
                TokenSubstitution& tokens, PortSlots& slots);

  SendResult SendPunch(int slot, PunchRecord& record);
  // The slot's "FilterPunch" lets the punch's CodeNr through (logging why not).
  bool PassesFilter(int slot, const PunchRecord& record);

 private:
  runtime::Settings& settings_;
  runtime::Log& log_;
  const host::Clock& clock_;
  TokenSubstitution& tokens_;
  PortSlots& slots_;
};

}  // namespace core
