#include "ports/port_requery.h"

#include <fmt/format.h>

#include "ports/port_chooser.h"
#include "ports/port_kind.h"
#include "ports/slot_table.h"
#include "runtime/error_reporting.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"

namespace ports {

PortRequery::PortRequery(PortRequeryServices services) : s_(std::move(services)) {}

PortRequery::~PortRequery() {
  if (monitor_) s_.window.Unwatch(monitor_->fd());
  if (refresh_timer_ != 0) s_.window.StopTimer(refresh_timer_);
}

bool PortRequery::OwnSectionPresent(int slot, std::string_view section) const {
  // The section's lines, separated by NUL; one that is more than a comment counts.
  std::string text = s_.settings.ReadINI(section, std::nullopt, "", {.slot = slot});
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = std::min(text.find('\0', start), text.size());
    std::size_t first = text.find_first_not_of(" \t", start);
    if (first < end && text[first] != ';' && text[first] != '#') return true;
    start = end + 1;
  }
  return false;
}

bool PortRequery::KindOffered(int slot, std::int32_t code) const {
  // A kind is offered once its connector is built and, where it asks for one, its own
  // settings section exists.
  if (!s_.slots.kinds().Handlers(code).open) return false;
  const KindInfo& info = KindInfoOf(code);
  return !info.needs_own_section || OwnSectionPresent(slot, info.name);
}

void PortRequery::Requery() {
  s_.log.LogMessage("ComPorts: Getting last used ports from config", s_.flags.debug,
                    runtime::colour::kNormal);
  std::array<std::string, 10> remembered;
  for (int slot = 0; slot < static_cast<int>(remembered.size()); ++slot) {
    const PortSlot& s = s_.slots.slot(slot);
    remembered[slot] = s.view.chooser_text.empty() ? s_.settings.ReadINI("LastUsed", s.name, "")
                                                   : s.view.chooser_text;
  }

  s_.log.LogMessage("ComPorts: Enumerating ports...");
  s_.log.LogMessage("ComPorts.Enum: Querying udev...");
  host::TtyDeviceList found = s_.enumerate();
  if (found.error != 0) {
    s_.log.LogMessage(fmt::format("ComPorts.Enum.WARNING: udev-Query failed! ({}: {})",
                                  found.error_context, runtime::SystemErrorText(found.error)),
                      true, runtime::colour::kWarning);
  }
  std::vector<SerialPortEntry> excluded;
  listed_ = SelectSerialPorts(found.devices, &excluded);
  s_.log.LogMessage("ComPorts.Enum: Reading device names...");
  for (std::size_t i = 0; i < listed_.size() + excluded.size(); ++i) s_.log.LogMessage("+.", true, 0);
  for (const SerialPortEntry& entry : excluded) {
    s_.log.LogMessage("ComPorts.Enum: " + entry.Text() + " is not offered (not timing hardware)",
                      s_.flags.debug, runtime::colour::kNormal);
  }
  for (const SerialPortEntry& entry : listed_)
    s_.log.LogMessage("ComPorts.AddItem." + entry.Text(), s_.flags.debug, runtime::colour::kNormal);
  port_list_ = PortListText(listed_);

  for (int slot = 0; slot < static_cast<int>(remembered.size()); ++slot) {
    choosers_[slot] = BuildChooserList(slot, listed_, remembered[slot],
                                       [this, slot](std::int32_t code) { return KindOffered(slot, code); });
    s_.window.ChooserListChanged(slot, choosers_[slot]);
    PortSlot& s = s_.slots.slot(slot);
    if (!s.view.chooser_locked && s.view.chooser_text != remembered[slot]) {
      s.view.chooser_text = remembered[slot];
      s.view.chooser_tooltip = remembered[slot];
    }
    s_.slots.Refresh(slot);
  }
  s_.log.LogMessage("ComPorts: Done populating port controls");
}

void PortRequery::StartMonitor() {
  if (monitor_tried_) return;
  monitor_tried_ = true;
  host::TtyMonitorOpening opening = s_.open_monitor();
  if (!opening.monitor) {
    s_.log.LogMessage(
        fmt::format("ComPorts.Monitor.WARNING: Serial devices plugged in or out are not noticed "
                    "({}: {}); \"Requery ports\" lists them.",
                    opening.error_context, runtime::SystemErrorText(opening.error)),
        true, runtime::colour::kWarning);
    return;
  }
  monitor_ = std::move(opening.monitor);
  s_.window.WatchReadable(monitor_->fd(), [this] { MonitorReadable(); });
  s_.log.LogMessage("ComPorts.Monitor: Watching for serial devices plugged in or out",
                    s_.flags.debug, runtime::colour::kNormal);
}

void PortRequery::MonitorReadable() {
  if (!monitor_) return;
  bool refresh = false;
  for (const host::TtyDeviceEvent& event : monitor_->ReadPending()) {
    PortEventNote note = NoteOfDeviceEvent(event, listed_);
    if (!note.log_line.empty()) s_.log.LogMessage(note.log_line, true, runtime::colour::kInfo);
    refresh = refresh || note.refresh;
  }
  if (!refresh || refresh_timer_ != 0) return;
  refresh_timer_ = s_.window.StartTimer(kRefreshDelayMs, [this] {
    s_.window.StopTimer(refresh_timer_);
    refresh_timer_ = 0;
    Requery();
  });
}

}  // namespace ports
