#include "core/operator_punches.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "core/number_translation.h"
#include "core/port_slots.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
#include "core/punch_ring.h"
#include "core/station_modes.h"
#include "core/substitute_tokens.h"
#include "core/timestamp.h"
#include "host/clock.h"
#include "host/date.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "ui/window.h"

namespace core {
namespace {

namespace colour = runtime::colour;

constexpr std::string_view kPunchTemplate =
    "ChipNr=%ChipNr%, CodeNr=%CodeNr%, Time=%PunchTime%.%PunchSubSec%";
constexpr std::string_view kTestSection = "TestPunch";
constexpr std::string_view kChipDefault = "1234 # ChipNr used for test-punch";
constexpr std::string_view kCodeDefault = "RANDOM # CodeNr used for test-punch";
constexpr std::string_view kTimeStampDefault =
    "NOW # Three options: 'NOW', 'hh:nn:ss[.zzz]', or 'yyyy-mm-dd hh:nn:ss[.zzz]'";
constexpr std::int32_t kHighestChipNr = 16777215;
constexpr std::int32_t kDefaultTestChipNr = 1234;
// The entry box's hint, with its line break already turned into a blank.
constexpr std::string_view kEntryHint =
    "You can enter a manual punch here. "
    "Special timestamps: O=OK, S=DNS, F=DNF, M=MP, D=DSQ=Q, X=OT";
constexpr std::string_view kManualPrefix = "Source.Manual.Punch: ";

struct StatusWord {
  std::string_view word;
  int second;
  std::string_view label;
};

constexpr StatusWord kStatusWords[] = {
    {"O", 0, " (OK)"},
    {"OK", 0, " (OK)"},
    {"S", 1, " (Did not start)"},
    {"DNS", 1, " (Did not start)"},
    {"F", 2, " (Did not finish)"},
    {"DNF", 2, " (Did not finish)"},
    {"M", 3, " (Mispunched)"},
    {"MP", 3, " (Mispunched)"},
    {"D", 4, " (Disqualified)"},
    {"DQ", 4, " (Disqualified)"},
    {"DSQ", 4, " (Disqualified)"},
    {"Q", 4, " (Disqualified)"},
    {"X", 5, " (Over maximum time)"},
    {"OT", 5, " (Over maximum time)"},
};

// The leading number of a text as a whole number, held to a range that every caller's
// limits lie within (so that "99999999999999999999" is simply large).
std::int64_t LeadingWhole(std::string_view text) {
  double value = std::trunc(runtime::LeadingNumber(text));
  return static_cast<std::int64_t>(std::clamp(value, -1e12, 1e12));
}

// A chip number typed or configured: thousands separators (".") removed, at most 16777215,
// a negative number replaced by 1234.
std::int32_t ChipFromText(std::string text) {
  std::erase(text, '.');
  std::int64_t chip = std::min<std::int64_t>(LeadingWhole(text), kHighestChipNr);
  return static_cast<std::int32_t>(chip < 0 ? kDefaultTestChipNr : chip);
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t found = text.find(separator, start);
    parts.emplace_back(text.substr(start, found - start));
    if (found == std::string_view::npos) return parts;
    start = found + 1;
  }
}

std::string TrimBlanks(std::string_view text) {
  std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return "";
  return std::string(text.substr(begin, text.find_last_not_of(' ') - begin + 1));
}

// A number in a picture of "@" positions filled from the right with blanks (" | @@@ | " and
// 7 give " |   7 | "); a number longer than the positions is shown whole.
std::string FormatAt(std::string_view picture, long long value) {
  std::size_t first = picture.find('@');
  std::size_t last = picture.rfind('@');
  if (first == std::string_view::npos) return std::string(picture);
  std::size_t width = last - first + 1;
  return fmt::format("{}{:>{}}{}", picture.substr(0, first), value, width,
                     picture.substr(last + 1));
}

std::string ReplaceFirst(std::string text, std::string_view from, std::string_view to) {
  std::size_t found = text.find(from);
  if (found != std::string::npos) text.replace(found, from.size(), to);
  return text;
}

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Stops the polling timer and disables the slot's Test and Resend buttons for the life of
// the frame; afterwards polling resumes and the buttons come back if the slot is still in use.
class ButtonFrame {
 public:
  ButtonFrame(PortSlots& slots, int slot) : slots_(slots), slot_(slot) {
    slots_.StopPolling();
    slots_.EnableTestAndResend(slot_, false);
  }
  ~ButtonFrame() {
    slots_.ResumePolling();
    if (slots_.Kind(slot_) != 0) slots_.EnableTestAndResend(slot_, true);
  }
  ButtonFrame(const ButtonFrame&) = delete;
  ButtonFrame& operator=(const ButtonFrame&) = delete;

 private:
  PortSlots& slots_;
  int slot_;
};

}  // namespace

std::optional<ResultStatus> ResultStatusOf(std::string_view word) {
  for (const auto& status : kStatusWords) {
    if (runtime::EqualsNoCase(word, status.word))
      return ResultStatus{host::kYear2000Date + status.second / host::kSecondsPerDay, status.label};
  }
  return std::nullopt;
}

std::optional<std::string> HexToBytes(std::string_view text, std::string& bad_part) {
  std::string bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsSeparator(text[i])) {
      ++i;
      continue;
    }
    if (text[i] == '[') {  // a count or comment in brackets
      std::size_t close = text.find(']', i);
      if (close == std::string_view::npos) {
        bad_part = std::string(text.substr(i));
        return std::nullopt;
      }
      i = close + 1;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !IsSeparator(text[end]) && text[end] != '[') ++end;
    std::string_view part = text.substr(i, end - i);
    bool hex = std::all_of(part.begin(), part.end(),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    if (!hex || part.size() % 2 != 0) {
      bad_part = std::string(part);
      return std::nullopt;
    }
    for (std::size_t k = 0; k < part.size(); k += 2)
      bytes.push_back(static_cast<char>(std::stoi(std::string(part.substr(k, 2)), nullptr, 16)));
    i = end;
  }
  if (bytes.empty()) {
    bad_part = std::string(text);
    return std::nullopt;
  }
  return bytes;
}

OperatorPunches::OperatorPunches(Services services)
    : s_(services), random_(std::random_device{}()) {}

bool OperatorPunches::IsTargetSlot(int slot, std::string_view context) {
  if (slot >= PortSlots::kFirstTarget && slot <= PortSlots::kLastTarget) return true;
  s_.log.LogMessage(fmt::format("{}.ERROR: There is no target slot {}!", context, slot), true,
                    colour::kError);
  return false;
}

void OperatorPunches::WarnUnparsedTime(std::string_view context, const std::string& text,
                                       const std::string& rest) {
  if (rest.empty()) return;
  if (rest == text) {
    s_.log.LogMessage(fmt::format("{}.WARNING: Time \"{}\" not understood, the current time is "
                                  "used instead!",
                                  context, text),
                      true, colour::kWarning);
  } else {
    s_.log.LogMessage(fmt::format("{}.WARNING: Ignored after the time: \"{}\"", context, rest),
                      true, colour::kWarning);
  }
}

std::int32_t OperatorPunches::RandomCode(std::int32_t highest) {
  return std::uniform_int_distribution<std::int32_t>(1, std::max(highest, 1))(random_);
}

std::int32_t OperatorPunches::TestPunchChipNr() {
  return ChipFromText(s_.settings.ReadINI(kTestSection, "ChipNr", kChipDefault,
                                          {.write_if_missing = true, .strip_comment = true}));
}

std::int32_t OperatorPunches::TestPunchCodeSetting() {
  std::string value = s_.settings.ReadINI(kTestSection, "CodeNr", kCodeDefault,
                                          {.write_if_missing = true, .strip_comment = true});
  return static_cast<std::int32_t>(std::min<std::int64_t>(LeadingWhole(value), 1024));
}

void OperatorPunches::TestPunch(int slot) {
  if (!IsTargetSlot(slot, "TestPunch")) return;
  ButtonFrame frame(s_.slots, slot);
  const std::string name = s_.slots.Name(slot);

  PunchRecord record;
  record.ChipNr = TestPunchChipNr();
  const std::int32_t highest = s_.slots.MaxTestCodeNr(slot);
  const std::int32_t code = TestPunchCodeSetting();
  record.CodeNr = code >= 1 ? std::min(code, highest) : RandomCode(highest);

  std::string stamp =
      s_.settings.ReadINI(kTestSection, "TimeStamp", kTimeStampDefault, {.strip_comment = true});
  std::string rest = stamp;
  ParseTimestamp(s_.clock, record, rest);
  if (!runtime::EqualsNoCase(rest, "NOW")) WarnUnparsedTime(name + ".TestPunch", stamp, rest);

  bool ask = false;
  record.StationMode = s_.modes.GetModeFromCodeNr(record.CodeNr, ask);
  s_.log.LogMessage(
      name + ".TestPunch: " + s_.tokens.SubstituteTokens(kPunchTemplate, record, kBuiltInTokens),
      true, colour::kSuccess);

  if (s_.translation.TranslateNumber(record)) {
    s_.dispatch.SendPunch(slot, record);
    s_.intake.PunchBeep();
  }
}

void OperatorPunches::Resend(int slot, bool shift, bool alt) {
  if (!IsTargetSlot(slot, "Resend")) return;
  ButtonFrame frame(s_.slots, slot);
  const std::string name = s_.slots.Name(slot);
  const int wanted = shift && !alt ? 100 : 20;

  std::string table;
  if (alt) table = "Last_@_punches:\n_Id |  ChipNr | Code_| Time";
  s_.log.LogMessage(
      fmt::format("{}: Resending last {} punches... (Press [ESC] to abort)", name, wanted), true,
      colour::kSuccess);
  const int wait_ms = std::min(75, s_.slots.PollingIntervalMs());
  s_.window.IsKeyDown(ui::Key::kEscape);  // only a press from now on aborts

  int count = 0;
  const int newest = ((s_.ring.index % PunchRing::kSize) + PunchRing::kSize) % PunchRing::kSize;
  int index = (newest + PunchRing::kSize - wanted + 1) % PunchRing::kSize;
  for (int n = 0; n < wanted; ++n, index = (index + 1) % PunchRing::kSize) {
    if (s_.window.IsKeyDown(ui::Key::kEscape)) break;
    PunchRecord entry = s_.ring.entries[index];
    if (entry.ChipNr == 0) continue;  // never used
    if (alt) {
      table += "\n" + FormatAt("@@", index) + FormatAt(" | @@@@@@@ | ", entry.ChipNr) +
               FormatAt("@@@@ ", entry.CodeNr) +
               s_.tokens.SubstituteTokens("| %PunchTime%.%PunchSubSec%", entry, kBuiltInTokens);
      ++count;
      continue;
    }
    if (!s_.translation.TranslateNumber(entry)) continue;
    if (s_.dispatch.SendPunch(slot, entry) != SendResult::kSent || s_.slots.Kind(slot) == 0 ||
        s_.slots.HasErrorColour(slot))
      break;  // failed or filtered out
    ++count;
    if (wait_ms > 0) s_.clock.Sleep(wait_ms);
  }

  if (!alt) {
    s_.log.LogMessage(fmt::format("{}: Done resending, {} punches sent", name, count), true,
                      colour::kSuccess);
    return;
  }
  // Doubled blanks keep the columns roughly aligned in the box's proportional font.
  table = runtime::ReplaceAll(table, " ", "  ");
  for (int k = 0; k < 4; ++k) table = ReplaceFirst(std::move(table), "_", " ");
  table = ReplaceFirst(std::move(table), "@", std::to_string(count));
  ui::Dialog box;
  box.title = s_.window.Title();
  box.text = table;
  box.buttons = ui::DialogButtons::kOk;
  box.icon = ui::DialogIcon::kInformation;
  box.default_result = ui::DialogResult::kOk;
  box.timeout_seconds = 300;
  s_.window.ShowDialog(box);
}

void OperatorPunches::ManualEntry(const std::string& entry) {
  std::string text = runtime::ReplaceAll(entry, "\r\n", " ");
  text = runtime::TrimControl(runtime::ReplaceAll(text, kEntryHint, ""));
  if (text.empty()) return;
  if (text.front() != '#') {
    InsertSourceBytes(text);
    return;
  }
  std::vector<std::string> parts = Split(runtime::ReplaceAll(text.substr(1), ";", ","), '#');
  const bool several = parts.size() > 1;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (ManualPunch(parts[i], several) == Next::kStop) {
      // The operator may have left the question to its time-out: the log tells what was
      // typed but never inserted.
      s_.log.LogMessage(fmt::format("Source.Manual.WARNING: Entry cancelled or not answered in "
                                    "time, {} of its punches not inserted",
                                    parts.size() - i),
                        true, colour::kWarning);
      return;
    }
  }
}

void OperatorPunches::InsertSourceBytes(const std::string& text) {
  std::string bad_part;
  std::optional<std::string> bytes = HexToBytes(text, bad_part);
  if (!bytes) {
    s_.log.LogMessage(
        fmt::format("Source.Manual.ERROR: Not hexadecimal bytes: \"{}\", nothing inserted! "
                    "(A manual punch begins with \"#\")",
                    bad_part),
        true, colour::kError);
    return;
  }
  // The station's own bytes waiting in the buffer must never give way to typed ones.
  if (const std::size_t room = s_.slots.SourceBufferRoom(); bytes->size() > room) {
    s_.log.LogMessage(fmt::format("Source.Manual.ERROR: {} bytes typed, but SourceBuffer has room "
                                  "for {} more bytes: nothing inserted!",
                                  bytes->size(), room),
                      true, colour::kError);
    return;
  }
  s_.slots.InsertIntoSourceBuffer(*bytes);
  std::string dump = fmt::format("+ [{}]", bytes->size());
  for (unsigned char byte : *bytes) dump += fmt::format(" {:02X}", byte);
  s_.log.LogMessage("SourceBuffer data insert!", true, colour::kSuccess);
  s_.log.LogMessage(dump, true, colour::kSuccess);
}

OperatorPunches::Next OperatorPunches::ManualPunch(const std::string& part, bool several) {
  std::string data = runtime::ReplaceAll(runtime::TrimTrailingBlanks(part), ", ", ",");
  for (std::string_view label : {"ChipNr=", "CodeNr=", "Time="})
    data = runtime::ReplaceAll(data, label, "");
  std::vector<std::string> fields = Split(data, ',');
  if (fields.size() < 3) {
    s_.log.LogMessage("Invalid Data!", true, colour::kError);
    s_.log.LogMessage(fmt::format("+ (#{})", part), true, colour::kError);
    return Next::kContinue;
  }

  PunchRecord record;
  // The chip number is translated by the intake, once, like that of every other punch.
  record.ChipNr = ChipFromText(fields[0]);
  if (record.ChipNr == 0) record.ChipNr = TestPunchChipNr();

  std::int64_t code = LeadingWhole(fields[1]);
  if (code == 0) code = TestPunchCodeSetting();
  if (code < 1) code = RandomCode(511);
  if (code > 1023) code = 511;
  record.CodeNr = static_cast<std::int32_t>(code);

  std::string time = runtime::UpperCase(TrimBlanks(fields[2]));
  std::string_view label;
  if (std::optional<ResultStatus> status = ResultStatusOf(time)) {
    record.PunchTime = status->punch_time;
    label = status->label;
  } else {
    std::string rest = time;
    ParseTimestamp(s_.clock, record, rest);
    WarnUnparsedTime("Source.Manual", time, rest);
  }

  bool ask = true;
  record.StationMode = s_.modes.GetModeFromCodeNr(record.CodeNr, ask);

  std::string shown = s_.tokens.SubstituteTokens(
      fmt::format("{}{}, StationMode=%StationMode%", kPunchTemplate, label), record,
      kBuiltInTokens);
  ui::Dialog question;
  question.title = s_.window.Title();
  question.text =
      "Confirm inserting a punch with this data:\n\n" + runtime::ReplaceAll(shown, ", ", "\n");
  if (several) question.text += "\n\n(Use Cancel to abort multi-punch insert)";
  question.buttons = several ? ui::DialogButtons::kYesNoCancel : ui::DialogButtons::kYesNo;
  question.icon = ui::DialogIcon::kQuestion;
  question.default_result = ui::DialogResult::kNo;
  question.timeout_result = ui::DialogResult::kCancel;
  question.timeout_seconds = 30;

  switch (s_.window.ShowDialog(question)) {
    case ui::DialogResult::kYes:
      s_.intake.ReceivePunch(kManualPrefix, record, true);
      return Next::kContinue;
    case ui::DialogResult::kNo:
      return Next::kContinue;
    default:
      return Next::kStop;
  }
}

}  // namespace core
