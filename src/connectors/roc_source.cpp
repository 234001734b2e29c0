#include "connectors/roc_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "connectors/http_get.h"
#include "connectors/web_answer_text.h"
#include "connectors/web_catch_up.h"
#include "connectors/web_polling_interval.h"
#include "connectors/web_source_services.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
#include "duvuv/radio_registry.h"
#include "host/clock.h"
#include "host/date.h"
#include "ports/connection.h"
#include "ports/slot_table.h"
#include "runtime/app_paths.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "ui/window.h"

namespace connectors {
namespace {

constexpr char kPrefix[] = "Source.ROCread";
constexpr char kSection[] = "ROCread";
constexpr char kDeviceDefault[] = "UNDEFINED";
constexpr char kUrlDefault[] = "https://roc.olresultat.se/getpunches_v4.php";
constexpr char kOffsetDefault[] =
    "AUTO # offset to add/subtract to ROC-LastSeen timestamp, in minutes";
constexpr char kOverdueNote[] = "Heartbeat (MiniCallHome) is overdue!";
// Empty answers in a row after which one poll asks by time whether the service numbers anew.
constexpr int kEmptyAnswersBeforeProbe = 2;

// A text from outside, cut for a log line.
std::string Shortened(std::string_view text) { return AnswerForLog(text, "#", kShownAnswer); }

// The radio registry's key of a unit (kept apart from station codes and radio keys).
std::string UnitKey(const std::string& unit) { return "ROC$" + unit; }

}  // namespace

RocSource::RocSource(WebSourceServices& services) : s_(services) {}

void RocSource::Log(std::string_view text, std::uint32_t colour) const {
  s_.log.LogMessage(text, true, colour);
}

void RocSource::Debug(std::string_view text) const {
  s_.log.LogMessage(text, s_.flags.debug, runtime::colour::kNormal);
}

template <typename Handler>
void RocSource::Request(const std::string& url, Handler handle) {
  request_running_ = true;
  stopwatch_ = s_.clock.Timer();
  const std::uint64_t generation = generation_;
  HttpCall call;
  call.url = url;
  s_.http.HttpGet(call, [this, generation, handle](const std::string& result) {
    // An answer after a disconnect or a new connect belongs to no one.
    if (generation != generation_) return;
    request_running_ = false;
    (this->*handle)(result);
  });
}

void RocSource::Open(int slot) {
  ++generation_;
  phase_ = Phase::kClosed;
  request_running_ = false;
  display_name_.clear();
  units_.clear();
  last_id_ = -1;
  empty_answers_ = 0;
  probing_ = false;
  newest_time_ = 0;
  ports::PortSlot& port = s_.slots.slot(slot);
  port.handle = ports::kNoHandle;

  const runtime::ReadOptions options{.write_if_missing = true, .strip_comment = true, .slot = 0};
  unit_id_ = roc::DeviceId(s_.settings.ReadINI(kSection, "Device", kDeviceDefault, options));
  if (unit_id_.empty()) {
    Log(fmt::format("{}.ERROR: Invalid ROC-device ''!", kPrefix), runtime::colour::kError);
    Log("NOTE: Possibly you need to define the correct Device parameter?\n"
        "Please read the comments in the INI-file (section [ROCread]) for details!",
        runtime::colour::kNormal);
    return;
  }
  url_ = runtime::TrimControl(s_.settings.ReadINI(kSection, "URL", kUrlDefault, options));
  seen_.Connecting(url_ + " " + unit_id_);
  catch_up_minutes_ = ReadCatchUpMinutes(s_, kSection, kPrefix);
  const int interval = WebPollingInterval(s_, display_name_);
  Log(fmt::format("Source.ROCconnect: UnitId={}, Interval={} seconds, CatchUp={} minutes", unit_id_,
                  interval, catch_up_minutes_),
      runtime::colour::kNormal);
  if (url_.empty()) {
    Log(fmt::format("{}.ERROR: The URL of the WebService is empty!", kPrefix),
        runtime::colour::kError);
    return;
  }

  port.handle = 0;
  shift_held_ = s_.window.IsKeyDown(ui::Key::kShift);
  phase_ = Phase::kChecking;
  s_.slots.UpdateStatus(0, "connecting...");
  if (roc::IsStandardService(url_)) {
    Request(roc::UnitListUrl(url_), &RocSource::UnitListAnswered);
  } else {
    Request(roc::TestUrl(url_, unit_id_), &RocSource::TestAnswered);
  }
}

void RocSource::Close(int slot) {
  ++generation_;
  phase_ = Phase::kClosed;
  request_running_ = false;
  // The display name stays for the history entry written after the close.
  s_.slots.slot(slot).handle = ports::kNoHandle;
}

void RocSource::CheckFailed(const std::string& result) {
  Log(fmt::format("{}.ERROR: A problem occurred while connecting to the WebService!\n{}", kPrefix,
                  Shortened(result)),
      runtime::colour::kError);
  phase_ = Phase::kClosed;
  s_.connection.AbandonOpen(0);
}

void RocSource::UnitListAnswered(const std::string& result) {
  if (!roc::AnswerUsable(result)) return CheckFailed(result);
  units_ = roc::ParseUnitList(roc::AnswerBody(result));
  const auto unit = units_.find(unit_id_);
  if (unit == units_.end()) {
    Log(fmt::format("{}.ERROR: Invalid ROC-device '{}'!", kPrefix, unit_id_), runtime::colour::kError);
    Log("NOTE: Possibly you need to define the correct Device parameter?\n"
        "Please read the comments in the INI-file (section [ROCread]) for details!",
        runtime::colour::kNormal);
    phase_ = Phase::kClosed;
    s_.connection.AbandonOpen(0);
    return;
  }
  display_name_ = roc::DisplayName(unit_id_, unit->second.name, "");
  Request(roc::CompetitionListUrl(url_), &RocSource::CompetitionsAnswered);
}

void RocSource::CompetitionsAnswered(const std::string& result) {
  // Without the competition list the unit is still known: the name stays without it.
  if (!roc::AnswerUsable(result)) {
    Log(fmt::format("{}.WARNING: No list of active competitions: {}", kPrefix, Shortened(result)),
        runtime::colour::kWarning);
  } else if (auto competition = roc::CompetitionOfUnit(roc::AnswerBody(result), unit_id_)) {
    display_name_ = roc::DisplayName(unit_id_, units_.at(unit_id_).name, *competition);
  }
  FinishConnect();
}

void RocSource::TestAnswered(const std::string& result) {
  if (!roc::AnswerUsable(result)) return CheckFailed(result);
  display_name_ = fmt::format("[{}]", unit_id_);
  FinishConnect();
}

void RocSource::FinishConnect() {
  Log(fmt::format("{}: UnitName='{}'", kPrefix, display_name_), runtime::colour::kNormal);
  WebPollingInterval(s_, display_name_);

  last_id_ = -1;
  if (shift_held_) {
    const std::string answer = runtime::TrimControl(s_.window.InputBox(
        runtime::kProductName,
        "Please enter the PunchId to start\ndownloading punches from:\n\n(Normally initialised as -1)",
        "-1"));
    long long entered = 0;
    const auto [end, error] = std::from_chars(answer.data(), answer.data() + answer.size(), entered);
    if (!answer.empty() && (error != std::errc() || end != answer.data() + answer.size())) {
      Log(fmt::format("{}.WARNING: PunchId '{}' is not a number: starting from -1", kPrefix,
                      Shortened(answer)),
          runtime::colour::kWarning);
    } else if (!answer.empty()) {
      last_id_ = std::max(entered, -1LL);
    }
  }

  poll_url_ = roc::PollUrl(url_, unit_id_);
  Log(fmt::format("{}: URL={}", kPrefix, poll_url_), runtime::colour::kNormal);

  const roc::Offset offset = roc::LastSeenOffset(
      s_.settings.ReadINI(kSection, "LastSeenOffset", kOffsetDefault,
                          {.write_if_missing = true, .strip_comment = true, .slot = 0}),
      s_.clock.UtcBiasMinutes());
  offset_minutes_ = offset.minutes;
  Log(fmt::format("{}: LastSeenOffset={}{}", kPrefix,
                  offset.automatic ? "AUTOMATIC, detected as: " : "", roc::OffsetText(offset_minutes_)),
      runtime::colour::kNormal);

  phase_ = Phase::kConnected;
  s_.slots.UpdateStatus(0, "idle, waiting");
  if (!shift_held_) s_.slots.ping_due = true;
}

void RocSource::Poll() {
  if (phase_ != Phase::kConnected) return;
  if (request_running_) {
    Debug(fmt::format("{}: Previous request still running", kPrefix));
    return;
  }
  s_.slots.UpdateStatus(0, fmt::format("active, polling... lastId={}", last_id_));
  probing_ = last_id_ >= 1 && newest_time_ > 0 && empty_answers_ >= kEmptyAnswersBeforeProbe;
  std::string url;
  if (probing_) {
    // The punches from a minute before the newest one, whatever their identifiers.
    empty_answers_ = 0;
    url = poll_url_ + "-1" + roc::CatchUpQuery(newest_time_, 1);
  } else {
    url = poll_url_ + std::to_string(last_id_);
    if (last_id_ < 1) url += roc::CatchUpQuery(s_.clock.Now(), catch_up_minutes_);
  }
  Debug(fmt::format("{}.Request: {}", kPrefix, url));
  Request(url, &RocSource::PollAnswered);
  WebPollingInterval(s_, display_name_);
}

void RocSource::PollAnswered(const std::string& result) {
  Debug(fmt::format("{}.Response: {}", kPrefix, roc::ForLog(result)));
  if (!roc::AnswerUsable(result)) {
    s_.slots.SetColor(0, ports::toggle_colour::kFailed);
    // The answer says why (an error page, an answer too large), also without Debug.
    Log(fmt::format("{}.ERROR: A problem occurred while polling for new punches!\n{}", kPrefix,
                    Shortened(result)),
        runtime::colour::kError);
    return;
  }
  s_.slots.SetColor(0, ports::toggle_colour::kActive);
  core::CheckSlow(s_.log, s_.clock, stopwatch_, fmt::format("{}.WARNING: WebService response", kPrefix));

  const std::uint64_t generation = generation_;
  const long long asked_above = probing_ ? -1 : last_id_;
  page_lines_ = 0;
  handed_on_ = 0;
  renumbered_ = false;
  probe_highest_ = 0;
  const std::string body = roc::AnswerBody(result);
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    const std::string_view text = std::string_view(body).substr(start, end - start);
    start = end + 1;
    const roc::Line line = roc::ParseLine(text);
    switch (line.kind) {
      case roc::Line::Kind::kPunch:
        HandOn(line);
        // A target's trouble during the intake may have closed the source.
        if (generation != generation_) return;
        break;
      case roc::Line::Kind::kCallHome:
        CallHome(line);
        break;
      case roc::Line::Kind::kDamaged:
        ++page_lines_;  // it still fills the page
        Log(fmt::format("{}.WARNING: Damaged line skipped ({}): {}", kPrefix, line.problem,
                        Shortened(text)),
            runtime::colour::kWarning);
        // Logged and skipped for good: a page full of them must not hold up what follows.
        if (!probing_) last_id_ = std::max(last_id_, line.id);
        break;
      case roc::Line::Kind::kOther:
        break;
    }
  }

  if (probing_) {
    probing_ = false;
    if (renumbered_) {
      // Every punch of this answer is with the intake: read on above the new numbering.
      last_id_ = probe_highest_;
      Log(fmt::format("{}.WARNING: The WebService numbers its punches anew: reading on from "
                      "Id={}",
                      kPrefix, last_id_),
          runtime::colour::kWarning);
    }
  } else {
    empty_answers_ = page_lines_ == 0 ? empty_answers_ + 1 : 0;
  }
  if (handed_on_ == 0) {
    Debug(fmt::format("{}: OK, there were no new punches waiting", kPrefix));
    s_.slots.UpdateStatus(0, "idle, waiting");
  } else {
    s_.intake.PunchBeep();
  }
  // A full page: more are waiting, the next poll goes out now. Only when the identifier moved
  // on, so that a service repeating the same page is not asked again and again at once.
  if (page_lines_ >= roc::kFullPage && last_id_ > asked_above) {
    s_.slots.ping_due = true;
    Poll();
  }
}

void RocSource::HandOn(const roc::Line& line) {
  ++page_lines_;
  core::PunchRecord punch = line.punch;
  // A station code is its own key in the registry up to 1023, as the radios record theirs.
  if (!line.unit.empty() && punch.CodeNr >= 1 && punch.CodeNr <= 1023) {
    const auto unit = units_.find(line.unit);
    const std::string name = unit != units_.end() ? unit->second.name : line.unit;
    s_.registry.SetInfo(std::to_string(punch.CodeNr), "Received from ROC " + name);
  }
  const bool first_time = seen_.FirstTime(PunchContentKey(punch));
  if (probing_) {
    probe_highest_ = std::max(probe_highest_, line.id);
    // Under the old numbering every punch at or below last_id_ was read already.
    if (first_time && line.id <= last_id_) renumbered_ = true;
  }
  if (first_time) {
    s_.intake.ReceivePunch(fmt::format("{}.Punch: Id={}, ", kPrefix, line.id), punch, false);
    ++handed_on_;
  } else {
    Debug(fmt::format("{}: Punch Id={} was handed on before: not again", kPrefix, line.id));
  }
  newest_time_ = std::max(newest_time_, punch.PunchTime);
  // Only now that the punch is with the intake does the next poll ask above it.
  last_id_ = std::max(last_id_, line.id);
}

void RocSource::CallHome(const roc::Line& line) {
  if (line.unit.empty() || !line.call_home) return;
  const auto unit = units_.find(line.unit);
  const std::string name = unit != units_.end() ? unit->second.name : line.unit;
  const std::string mode = unit != units_.end() ? unit->second.mode : std::string();
  double called = *line.call_home;
  if (called > host::kYear2000Date) called += offset_minutes_ / 1440.0;

  const std::string key = UnitKey(line.unit);
  s_.registry.Special(key, name, called, fmt::format("ROC-device {}, StationMode={}", line.unit, mode));
  // To the millisecond: whole-second times must not fall just short of a limit.
  const double age = std::round((s_.clock.Now() - called) * host::kSecondsPerDay * 1000) / 1000;
  if (roc::CallHomeOverdue(age)) {
    s_.registry.SetInfo("$MoreInfo" + key, kOverdueNote);
    Log(fmt::format("{}.ERROR: MiniCallHome from {} is overdue! Is it dead?", kPrefix, line.unit),
        runtime::colour::kError);
  } else if (age < 66 && s_.registry.Info(duvuv::RegistryKey{"$MoreInfo" + key})) {
    s_.registry.SetInfo("$MoreInfo" + key, "");
  }
}

}  // namespace connectors
