#pragma once

#include <string>
#include <string_view>

#include "core/punch_record.h"

namespace host {
class Clock;
}
namespace runtime {
class Settings;
}

namespace core {

class StationModes;

// Which tokens SubstituteTokens replaces (bits, combined with |).
enum TokenFlags : int {
  kBuiltInTokens = 1,  // %CodeNr%, %ChipNr%, %PunchTime% ... from the punch
  kUserTokens = 2,     // the user's own tokens of section "SubstitutionTokens"
  kAllTokens = kBuiltInTokens | kUserTokens,
};

// Turns a template with %Name% tokens and a punch into text: every text made from a punch
// goes through here. Tokens are exact and case-sensitive; unknown tokens stay as they are.
class TokenSubstitution {
 public:
  TokenSubstitution(runtime::Settings& settings, StationModes& modes, const host::Clock& clock);

  // The template with its tokens replaced. "%StationMode%" may fill in a mode of 0 in
  // `record` that the radio registry knows. User tokens are read from the settings file at
  // each call that still has a "%" in the text after the built-in tokens, so an edit of the
  // file takes effect on the next punch.
  std::string SubstituteTokens(std::string_view template_text, PunchRecord& record, int flags);
  // How log lines name a punch: "ChipNr=123456, CodeNr=31, Time=10:07:03.000".
  std::string PunchSummary(PunchRecord& record) {
    return SubstituteTokens("ChipNr=%ChipNr%, CodeNr=%CodeNr%, Time=%PunchTime%.%PunchSubSec%",
                            record, kBuiltInTokens);
  }

 private:
  std::string ReplaceBuiltInTokens(std::string text, PunchRecord& record);
  std::string ReplaceUserTokens(std::string text);

  runtime::Settings& settings_;
  StationModes& modes_;
  const host::Clock& clock_;
};

}  // namespace core
