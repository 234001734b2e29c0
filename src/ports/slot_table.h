#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/port_slots.h"
#include "ports/port_kind_table.h"
#include "ui/window.h"

namespace runtime {
class Log;
}

namespace ports {

// A resource a connector holds for an open slot (an open file, a serial line, a socket).
// The slot owns it; disconnecting the slot releases it.
struct PortResource {
  virtual ~PortResource() = default;
};

inline constexpr std::int64_t kNoHandle = -1;

namespace toggle_colour {
inline constexpr std::uint32_t kButtonFace = 0;     // disconnected normally
inline constexpr std::uint32_t kReady = 0x99ffff;   // connected, not yet used
inline constexpr std::uint32_t kActive = 0xccffcc;  // last traffic succeeded
inline constexpr std::uint32_t kFailed = 0xccccff;  // failed, or disconnected after an error
}  // namespace toggle_colour

struct PortSlot {
  std::string name;
  std::int32_t kind = kind::kInvalid;
  // -1 while nothing is open; connected means a handle other than -1.
  std::int64_t handle = kNoHandle;
  std::unique_ptr<PortResource> resource;
  // The controls of the slot, as the window shows them.
  ui::SlotView view;
  // The chooser text saved at connect, restored at disconnect.
  std::string chooser_tag;
  // "Disconnect" while a failed open forces the disconnect (swallows that click).
  std::string toggle_tag;
  // The last status text, blanks replaced by the separator.
  std::string status_tag;
  // Punches waiting for the target in its delivery queue (shown on the status line).
  std::size_t waiting = 0;
};

// The ten port slots (0 = source, 1 to 9 = targets), the source's own state and the two
// timers that serve the ports (polling and heartbeat).
class SlotTable : public core::PortSlots {
 public:
  SlotTable(runtime::Log& log, ui::Window& window, const PortKindTable& kinds);

  PortSlot& slot(int index) { return slots_.at(static_cast<std::size_t>(index)); }
  const PortSlot& slot(int index) const { return slots_.at(static_cast<std::size_t>(index)); }
  const PortKindTable& kinds() const { return kinds_; }

  // Shows the slot's controls as they now are.
  void Refresh(int index);
  // guiLabelStatus_Update: stores `status` (when given) and rebuilds the status line.
  void UpdateStatus(int index, std::optional<std::string_view> status = std::nullopt);
  // guiToggleConnect_SetColor: the toggle's colour, and the status when given.
  void SetColor(int index, std::uint32_t colour,
                std::optional<std::string_view> status = std::nullopt);
  // guiComboPort_SetText: "<kind name>: <caption>" in the chooser of a connected slot.
  void SetChooserText(int index, std::string_view caption);

  // The source's own state.
  std::int32_t received_count = 0;
  std::int32_t long_term_counter = 0;
  bool ping_due = false;
  std::string source_buffer;
  // The most the source's byte stream keeps in source_buffer (set by the application).
  std::size_t source_buffer_capacity = 0;
  ui::HeartbeatView heartbeat;
  void RefreshHeartbeat();
  // The chip list is shown instead of the punch list (the status counts chips then).
  bool chip_view_shown = false;

  // The polling timer (timerWatchdog) and the heartbeat timer (timerHeartbeat).
  void SetPollingTick(std::function<void()> tick) { polling_tick_ = std::move(tick); }
  void SetPollingInterval(int milliseconds) { polling_interval_ms_ = milliseconds; }
  bool PollingRunning() const { return polling_timer_ != 0; }
  void StartHeartbeat(int milliseconds);
  void SetHeartbeatInterval(int milliseconds) { heartbeat_interval_ms_ = milliseconds; }
  void StopHeartbeat();
  bool HeartbeatRunning() const { return heartbeat_timer_ != 0; }
  // The number of target frames shown (1 to 9).
  int ShownTargets() const;

  // core::PortSlots
  std::int32_t Kind(int index) const override { return slot(index).kind; }
  std::string Name(int index) const override { return slot(index).name; }
  std::string KindName(std::int32_t code) const override;
  bool HasErrorColour(int index) const override;
  bool IsConnected(int index) const override { return slot(index).view.test_enabled; }
  WriteResult WritePunch(int index, core::PunchRecord& record, std::string& label) override;
  std::size_t WriterBacklog(int index) const override;
  bool GiveBackPunch(int index, const core::PunchRecord& record) override {
    return give_back ? give_back(index, record) : false;
  }
  // Where writers hand back punches they could not deliver (set by the application: the
  // delivery queue).
  std::function<bool(int, const core::PunchRecord&)> give_back;
  void ShowWaiting(int index, std::size_t count) override;
  void ReportInvalidProtocol(int index, std::string_view context) override;
  bool SourceIsWebPoller() const override;
  std::int32_t MaxTestCodeNr(int index) const override;
  void CountReceivedPunch() override;
  int PollingIntervalMs() const override { return polling_interval_ms_; }
  int HeartbeatIntervalMs() const override { return heartbeat_interval_ms_; }
  void StopPolling() override;
  // timerWatchdog_CheckEnable: starts the polling timer when any slot has a kind.
  void ResumePolling() override;
  void EnableTestAndResend(int index, bool enabled) override;
  void RegisterStation(const core::PunchRecord& record) override {
    if (station_heard) station_heard(record);
  }
  // Tells the registry of stations heard about a punch's station (set by the application).
  std::function<void(const core::PunchRecord&)> station_heard;
  void InsertIntoSourceBuffer(std::string_view bytes) override { source_buffer.append(bytes); }
  std::size_t SourceBufferRoom() const override {
    const std::size_t typed_limit = source_buffer_capacity / 2;
    return source_buffer.size() < typed_limit ? typed_limit - source_buffer.size() : 0;
  }

 private:
  runtime::Log& log_;
  ui::Window& window_;
  const PortKindTable& kinds_;
  std::array<PortSlot, core::PortSlots::kSlotCount> slots_;
  std::function<void()> polling_tick_;
  int polling_interval_ms_ = 75;
  int polling_timer_ = 0;
  int heartbeat_interval_ms_ = 5000;
  int heartbeat_timer_ = 0;
};

}  // namespace ports
