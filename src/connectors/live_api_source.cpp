#include "connectors/live_api_source.h"

#include <fmt/format.h>

#include "connectors/http_get.h"
#include "connectors/live_api_soap.h"
#include "connectors/web_answer_text.h"
#include "connectors/web_catch_up.h"
#include "connectors/web_polling_interval.h"
#include "connectors/web_source_services.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
#include "host/clock.h"
#include "host/date.h"
#include "ports/connection.h"
#include "ports/slot_table.h"
#include "runtime/error_reporting.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "ui/window.h"

namespace connectors {
namespace {

constexpr char kContext[] = "Source.SiLive";
constexpr char kSection[] = "SiLive";
constexpr char kUrlDefault[] = "https://liveapi.sportident.com/stamps/soap";
constexpr char kNamespaceDefault[] = "https://liveapi.sportident.com:8453/stamps/soap";
constexpr char kUndefinedDefault[] = "UNDEFINED # provided by SPORTident";
constexpr char kIdle[] = "idle, waiting";
constexpr char kSuccessPrefix[] = "200 OK#";

bool Undefined(const std::string& value) { return value.empty() || value == "UNDEFINED"; }

// An answer as the log shows it, its line ends as blanks.
std::string Printable(std::string_view text) { return AnswerForLog(text, " "); }

std::string Shortened(std::string_view text) { return AnswerForLog(text, " ", kShownAnswer); }

}  // namespace

LiveApiSource::LiveApiSource(WebSourceServices& services) : s_(services) {}

void LiveApiSource::Open(int slot) {
  ++generation_;
  state_ = State::kClosed;
  request_running_ = false;
  display_name_.clear();
  stamps_envelope_.clear();
  offset_ = 0;
  rereading_ = false;

  const runtime::ReadOptions options{.write_if_missing = true, .strip_comment = true, .slot = 0};
  runtime::Settings& settings = s_.settings;
  url_ = settings.ReadINI(kSection, "URL", kUrlDefault, options);
  const std::string service_namespace =
      settings.ReadINI(kSection, "SoapNamespace", kNamespaceDefault, options);
  const std::string api_key = settings.ReadINI(kSection, "ApiKey", kUndefinedDefault, options);
  event_id_ = settings.ReadINI(kSection, "EventId", kUndefinedDefault, options);
  seen_.Connecting(url_ + " " + event_id_);
  catch_up_minutes_ = ReadCatchUpMinutes(s_, kSection, kContext);
  const int interval = WebPollingInterval(s_, display_name_);

  s_.log.LogMessage(fmt::format("{}: URL={}", kContext, url_));
  s_.log.LogMessage(fmt::format("{}: ApiKey={}", kContext, api_key));
  s_.log.LogMessage(fmt::format("{}: EventId={}, Interval={} seconds, CatchUp={} minutes",
                                kContext, event_id_, interval, catch_up_minutes_));

  if (Undefined(api_key) || Undefined(event_id_)) {
    s_.log.LogMessage(fmt::format("{}: Invalid SiLive-parameters!", kContext), true,
                      runtime::colour::kError);
    s_.log.LogMessage(
        "NOTE: Possibly you need to define the correct ApiKey and EventId parameters?\n"
        "Please read the comments in the INI-file (section [SiLive]) for details!",
        true, runtime::colour::kWarning);
    return;  // the handle stays -1: not connected
  }

  envelope_ = live_api::Envelope(service_namespace, api_key);
  shift_held_ = s_.window.IsKeyDown(ui::Key::kShift);
  s_.slots.slot(slot).handle = 0;
  state_ = State::kChecking;
  s_.slots.UpdateStatus(0, "connecting...");
  Post(runtime::ReplaceAll(envelope_, live_api::kRequestPlaceholder,
                           live_api::EventNameRequest(event_id_)),
       &LiveApiSource::EventNameAnswered);
}

void LiveApiSource::Close(int) {
  // The display name stays: the history entry written at disconnect names the event.
  ++generation_;
  state_ = State::kClosed;
  request_running_ = false;
}

void LiveApiSource::Poll() {
  if (state_ == State::kClosed) return;
  if (state_ == State::kChecking) {
    // Connecting shows "idle, waiting" until the event's name is in.
    s_.slots.UpdateStatus(0, "connecting...");
    return;
  }
  if (request_running_) {
    Debug(fmt::format("{}: Previous request still running", kContext));
    return;
  }
  s_.slots.UpdateStatus(0, "active, polling...");
  poll_start_ = s_.clock.Timer();
  Post(runtime::ReplaceAll(stamps_envelope_, live_api::kOffsetPlaceholder,
                           std::to_string(offset_)),
       &LiveApiSource::StampsAnswered);
  WebPollingInterval(s_, display_name_);
}

void LiveApiSource::Post(const std::string& envelope,
                         bool (LiveApiSource::*handle)(const std::string&)) {
  request_running_ = true;
  s_.log.LogMessage("%SoapRequest%: " + envelope, s_.flags.debug, runtime::colour::kNormal);
  HttpCall call;
  call.url = url_;
  call.body = envelope;
  call.headers = {"Content-Type:text/xml"};
  const std::uint64_t generation = generation_;
  s_.http.HttpGet(call, [this, generation, handle](const std::string& result) {
    if (generation != generation_) return;  // disconnected or connected anew meanwhile
    // The request counts as running until its answer is handled: a poll asked for meanwhile
    // (from a loop run by a target's dialog, say) finds it running and leaves the offset be.
    const bool more_waiting = (this->*handle)(result);
    if (generation != generation_) return;
    request_running_ = false;
    if (more_waiting) Poll();
  });
}

bool LiveApiSource::ReadResult(const std::string& result, live_api::Answer& answer) {
  if (!result.starts_with(kSuccessPrefix)) {
    s_.log.LogMessage(
        fmt::format("{}.ERROR: A problem occurred while connecting to the WebService!", kContext),
        true, runtime::colour::kError);
    Debug(Shortened(result));
    return false;
  }
  const std::string_view body = std::string_view(result).substr(sizeof(kSuccessPrefix) - 1);
  s_.log.LogMessage("%SoapResponse%: " + Printable(body), s_.flags.debug,
                    runtime::colour::kNormal);
  answer = live_api::ReadAnswer(body);
  if (answer.failure == live_api::Answer::Failure::kLoadXml) {
    int number = answer.parse_status;
    std::string reason = answer.parse_reason;
    s_.errors.CheckError(fmt::format("{}.LoadXML", kContext), number, reason);
    return false;
  }
  if (!answer.ok()) {
    s_.log.LogMessage(kContext + answer.FailureText(), true, runtime::colour::kError);
    return false;
  }
  return true;
}

bool LiveApiSource::EventNameAnswered(const std::string& result) {
  live_api::Answer answer;
  if (!ReadResult(result, answer)) {
    s_.connection.AbandonOpen(0);
    return false;
  }
  display_name_ = fmt::format("[{}] {}", event_id_, answer.result_text);
  window_start_ = live_api::WindowStartText(s_.clock.Now() -
                                            static_cast<double>(catch_up_minutes_) / 1440.0);
  stamps_envelope_ = runtime::ReplaceAll(envelope_, live_api::kRequestPlaceholder,
                                         live_api::StampsRequest(event_id_, window_start_));
  s_.log.LogMessage(fmt::format("{}: EventName='{}', OffsetTime={}", kContext, display_name_,
                                window_start_));
  WebPollingInterval(s_, display_name_);
  offset_ = 0;
  state_ = State::kReady;
  s_.slots.UpdateStatus(0, kIdle);
  if (!shift_held_) s_.slots.ping_due = true;
  return false;
}

bool LiveApiSource::StampsAnswered(const std::string& result) {
  live_api::Answer answer;
  if (!ReadResult(result, answer)) {
    s_.slots.SetColor(0, ports::toggle_colour::kFailed);
    if (answer.failure == live_api::Answer::Failure::kErrorCode &&
        answer.error_name == "Offset_Out_Of_Range" && offset_ > 0) {
      // The service holds fewer stamps than were read (its list was emptied or cut): asking
      // for this offset again would fail forever and skip the stamps that fill the list up
      // to it. Read again from the start; the stamps handed on before are skipped as repeats.
      s_.log.LogMessage(
          fmt::format("{}.WARNING: The WebService holds fewer stamps than the {} read: reading "
                      "its list again from the start",
                      kContext, offset_),
          true, runtime::colour::kWarning);
      // Out of range again while reading from the start: the next tick starts once more,
      // so that a service that says so of every offset is not asked again and again at once.
      const bool at_once = !rereading_;
      offset_ = 0;
      rereading_ = true;
      return at_once;
    }
    // The offset stays: the next poll asks for the same page again.
    return false;
  }
  s_.slots.SetColor(0, ports::toggle_colour::kActive);
  core::CheckSlow(s_.log, s_.clock, poll_start_,
                  fmt::format("{}.WARNING: WebService response", kContext));
  if (answer.stamps.empty())
    Debug(fmt::format("{}: OK, there were no new punches waiting", kContext));

  const std::uint64_t generation = generation_;
  std::size_t handed = 0;
  std::size_t repeated = 0;
  for (const live_api::Stamp& stamp : answer.stamps) {
    const long long position = offset_ + 1;
    if (!stamp.valid) {
      s_.log.LogMessage(
          fmt::format("{}.ERROR: A problem occurred while parsing PunchId '{}'!", kContext,
                      stamp.id),
          true, runtime::colour::kError);
    } else if (HandOn(stamp, position)) {
      ++handed;
    } else {
      ++repeated;
    }
    // Past this stamp only once it has been handed on (or found unreadable).
    offset_ = position;
    if (generation != generation_) return false;  // a target's fault closed the source
  }

  if (handed > 0) s_.intake.PunchBeep();
  s_.slots.UpdateStatus(0, kIdle);
  // A full page: more are waiting, read them now. A page that held nothing new (a service
  // that ignores the offset) waits for the next tick instead of asking again at once.
  // While the list is read again from the start, pages of repeats are passed at once too.
  const bool full = answer.stamps.size() >= static_cast<std::size_t>(live_api::kPageSize);
  if (!full) rereading_ = false;
  return full && (rereading_ || repeated < answer.stamps.size());
}

bool LiveApiSource::HandOn(const live_api::Stamp& stamp, long long position) {
  core::PunchRecord record;
  record.CodeNr = stamp.code_nr;
  record.ChipNr = stamp.chip_nr;
  record.StationMode = stamp.mode;
  record.PunchTime = stamp.punch_time;
  record.PunchSubSec = stamp.sub_sec;
  // Known by what it says, not by its id: a service that numbers its stamps anew after a
  // reset gives new stamps the ids of old ones, and the same stamp may come under two ids.
  if (!seen_.FirstTime(PunchContentKey(record))) {
    Debug(fmt::format("{}: Stamp '{}' at offset {} was handed on before: skipped", kContext,
                      stamp.id, position));
    return false;
  }
  s_.intake.ReceivePunch(fmt::format("{}.Punch: Offset={}, ", kContext, position), record, false);
  return true;
}

void LiveApiSource::Debug(const std::string& text) {
  s_.log.LogMessage(text, s_.flags.debug, runtime::colour::kNormal);
}

}  // namespace connectors
