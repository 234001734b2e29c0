#pragma once

#include <cstdint>
#include <optional>
#include <random>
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
namespace ui {
class Window;
}

namespace core {

class NumberTranslation;
class PortSlots;
class PunchDispatch;
class PunchIntake;
class StationModes;
class TokenSubstitution;
struct PunchRing;

// A result typed in place of a time ("DNF"): punches of 2000-01-01 00:00:00 to 00:00:05
// carry a result status instead of a time.
struct ResultStatus {
  double punch_time;
  std::string_view label;  // " (Did not finish)"
};

// The status of a word typed as the time ("O", "OK", "S", "DNS", "F", "DNF", "M", "MP",
// "D", "DQ", "DSQ", "Q", "X", "OT", in any case); nothing for any other word.
std::optional<ResultStatus> ResultStatusOf(std::string_view word);

// The bytes of hexadecimal pairs separated by blanks or tabs ("02 D3 0D" or "02D30D");
// bracketed parts such as the count of a dump ("[3] 02 D3 0D") are skipped. Nothing when a
// part is not an even number of hexadecimal digits (that part is put into `bad_part`) or
// when there are no bytes at all.
std::optional<std::string> HexToBytes(std::string_view text, std::string& bad_part);

// The hint the entry box shows for a manual punch; ManualEntry removes it from the text.
inline constexpr std::string_view kManualEntryHint =
    "You can enter a manual punch here.\r\n"
    "Special timestamps: O=OK, S=DNS, F=DNF, M=MP, D=DSQ=Q, X=OT";

// The operator's own punches: the Test and Resend buttons of a target and the manual entry.
class OperatorPunches {
 public:
  struct Services {
    runtime::Settings& settings;
    runtime::Log& log;
    host::Clock& clock;
    ui::Window& window;
    TokenSubstitution& tokens;
    StationModes& modes;
    NumberTranslation& translation;
    PunchDispatch& dispatch;
    PunchIntake& intake;
    PunchRing& ring;
    PortSlots& slots;
  };
  explicit OperatorPunches(Services services);

  // One synthetic punch to this target only (not stored, not counted).
  void TestPunch(int slot);
  // The last 20 punches of the ring again (100 with Shift); with Alt only listed in a box.
  void Resend(int slot, bool shift, bool alt);
  // The text of the entry box on Enter: "#chip,code,time" punches (several separated by
  // "#") or hexadecimal bytes for the source's receive buffer.
  void ManualEntry(const std::string& text);

  // Restarts the generator of random control codes (tests use a fixed seed).
  void SeedRandom(std::uint32_t seed) { random_.seed(seed); }

 private:
  enum class Next { kContinue, kStop };

  bool IsTargetSlot(int slot, std::string_view context);
  // Logs a warning when a time text was not (or not wholly) understood.
  void WarnUnparsedTime(std::string_view context, const std::string& text, const std::string& rest);
  std::int32_t RandomCode(std::int32_t highest);
  std::int32_t TestPunchChipNr();
  std::int32_t TestPunchCodeSetting();
  void InsertSourceBytes(const std::string& text);
  Next ManualPunch(const std::string& part, bool several);

  Services s_;
  std::mt19937 random_;
};

}  // namespace core
