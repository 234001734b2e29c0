#include "ports/slot_table.h"

#include <fmt/format.h>

#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/text.h"

namespace ports {
namespace {

constexpr std::int32_t kMaxShownCount = 99999;

}  // namespace

SlotTable::SlotTable(runtime::Log& log, ui::Window& window, const PortKindTable& kinds)
    : log_(log), window_(window), kinds_(kinds) {
  for (int i = 0; i < kSlotCount; ++i) {
    slots_[i].name = runtime::SlotName(i);
    slots_[i].view.status = "Status: ";
  }
  slots_[0].view.shown = true;
  slots_[1].view.shown = true;
}

void SlotTable::Refresh(int index) {
  window_.SlotChanged(index, slot(index).view);
}

void SlotTable::RefreshHeartbeat() {
  window_.HeartbeatChanged(heartbeat);
}

void SlotTable::UpdateStatus(int index, std::optional<std::string_view> status) {
  PortSlot& s = slot(index);
  // The separator is a plain blank: the window shows the line without wrapping.
  if (status) s.status_tag = std::string(*status);
  std::string line = "Status: " + s.status_tag;
  if (index == 0 && received_count > 0) {
    std::int32_t count = received_count > kMaxShownCount ? kMaxShownCount : received_count;
    const char* noun =
        chip_view_shown ? (count == 1 ? " chip" : " chips") : (count == 1 ? " punch" : " punches");
    line += fmt::format(" (received {}{} since connect)", count, noun);
  }
  // A target that has not connected yet in this run has no status text to follow.
  if (s.waiting > 0)
    line += fmt::format("{}({} waiting)", s.status_tag.empty() ? "" : " ", s.waiting);
  if (line != s.view.status) {
    s.view.status = line;
    Refresh(index);
  }
}

void SlotTable::SetColor(int index, std::uint32_t colour, std::optional<std::string_view> status) {
  PortSlot& s = slot(index);
  if (s.view.toggle_colour != colour) {
    s.view.toggle_colour = colour;
    Refresh(index);
  }
  if (status) UpdateStatus(index, status);
}

void SlotTable::SetChooserText(int index, std::string_view caption) {
  PortSlot& s = slot(index);
  if (caption == "USC") return;  // inbound connection counts belong to socket sources
  std::string text = std::string(KindName(s.kind)) + ": " + std::string(caption);
  if (text != s.view.chooser_text) {
    s.view.chooser_text = text;
    s.view.chooser_tooltip = text;
    Refresh(index);
  }
}

void SlotTable::StartHeartbeat(int milliseconds) {
  StopHeartbeat();
  heartbeat_interval_ms_ = milliseconds;
  heartbeat_timer_ = window_.StartTimer(milliseconds, [this] { ping_due = true; });
}

void SlotTable::StopHeartbeat() {
  if (heartbeat_timer_ != 0) window_.StopTimer(heartbeat_timer_);
  heartbeat_timer_ = 0;
}

int SlotTable::ShownTargets() const {
  int count = 1;
  for (int i = 2; i <= kLastTarget && slot(i).view.shown; ++i) count = i;
  return count;
}

std::string SlotTable::KindName(std::int32_t code) const {
  return std::string(ports::KindName(code));
}

bool SlotTable::HasErrorColour(int index) const {
  return slot(index).view.toggle_colour == toggle_colour::kFailed;
}

SlotTable::WriteResult SlotTable::WritePunch(int index, core::PunchRecord& record,
                                             std::string& label) {
  const KindHandlers& handlers = kinds_.Handlers(slot(index).kind);
  if (!handlers.write_punch) return WriteResult::kNoWriter;
  label = KindName(slot(index).kind);
  return handlers.write_punch(index, record, label) ? WriteResult::kTaken : WriteResult::kNotTaken;
}

std::size_t SlotTable::WriterBacklog(int index) const {
  const KindHandlers& handlers = kinds_.Handlers(slot(index).kind);
  return handlers.backlog ? handlers.backlog(index) : 0;
}

void SlotTable::ShowWaiting(int index, std::size_t count) {
  if (slot(index).waiting == count) return;
  slot(index).waiting = count;
  UpdateStatus(index);
}

void SlotTable::ReportInvalidProtocol(int index, std::string_view context) {
  std::int32_t code = slot(index).kind;
  log_.LogMessage(slot(index).name + std::string(context) + ".ERROR: Invalid Protocol! (" +
                      std::to_string(code) + "=" + KindNameOrUndefined(code) + ")",
                  true, runtime::colour::kError);
}

bool SlotTable::SourceIsWebPoller() const {
  return KindInfoOf(slot(0).kind).web_poller;
}

std::int32_t SlotTable::MaxTestCodeNr(int index) const {
  return slot(index).kind == kind::kComSiBP ? 255 : 511;
}

void SlotTable::CountReceivedPunch() {
  // The count is of punches since connect: a punch typed while no source is connected
  // has nothing to be counted against.
  if (slot(0).kind == kind::kInvalid) return;
  ++received_count;
  UpdateStatus(0);
}

void SlotTable::StopPolling() {
  if (polling_timer_ != 0) window_.StopTimer(polling_timer_);
  polling_timer_ = 0;
}

void SlotTable::ResumePolling() {
  if (polling_timer_ != 0) return;
  for (const auto& s : slots_) {
    if (s.kind != kind::kInvalid) {
      polling_timer_ = window_.StartTimer(polling_interval_ms_, [this] {
        if (polling_tick_) polling_tick_();
      });
      return;
    }
  }
}

void SlotTable::EnableTestAndResend(int index, bool enabled) {
  PortSlot& s = slot(index);
  if (s.view.test_enabled == enabled && s.view.resend_enabled == enabled) return;
  s.view.test_enabled = enabled;
  s.view.resend_enabled = enabled;
  Refresh(index);
}

}  // namespace ports
