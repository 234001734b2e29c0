#pragma once

#include <cstdint>
#include <string_view>

#include "core/punch_record.h"

namespace runtime {
class Settings;
class Log;
}  // namespace runtime

namespace core {

// Replaces control and chip numbers through the sections "TranslateCodeNr" and
// "TranslateChipNr"; a translation to 0 drops the punch.
class NumberTranslation {
 public:
  NumberTranslation(runtime::Settings& settings, runtime::Log& log);

  // Translates CodeNr, then ChipNr; false when the punch is to be dropped.
  bool TranslateNumber(PunchRecord& record);
  // One number of the kind "CodeNr" or "ChipNr", translated (or unchanged).
  std::int32_t Translate(std::int32_t number, std::string_view kind);

 private:
  runtime::Settings& settings_;
  runtime::Log& log_;
};

}  // namespace core
