#include "ports/connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "host/clock.h"
#include "host/date.h"
#include "ports/port_kind.h"
#include "ports/slot_table.h"
#include "runtime/hex.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "ui/window.h"

namespace ports {
namespace {

constexpr char kWatchDogDefault[] =
    "75 # interval for polling source port, in milliseconds (min=50, default=75, max=1000)";
constexpr int kReconnectLookBack = 8;
constexpr int kHistoryEntries = 5;
constexpr std::int32_t kHistoryMinimumPunches = 100;

// Whether a kind serves a slot's role: the chooser offers it there.
bool ServesRole(const KindInfo& info, bool source) {
  if (info.serial) return info.code != kind::kTinyMesh;
  return source ? !info.source_label.empty() : !info.target_label.empty();
}

// The kind a chooser text names before its ":" ("FILE: Write punches to a file"); nothing
// for a serial port's text.
const KindInfo* NamedKind(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos) return nullptr;
  std::string_view prefix = std::string_view(text).substr(0, colon);
  for (std::int32_t code = 1; code < kind::kCount; ++code) {
    const KindInfo& info = KindInfoOf(code);
    if (!info.name.empty() && !info.serial && runtime::EqualsNoCase(prefix, info.name)) return &info;
  }
  return nullptr;
}

}  // namespace

Connection::Connection(SlotTable& slots, runtime::Settings& settings, runtime::Log& log,
                       ui::Window& window, host::Clock& clock, const runtime::RunFlags& flags)
    : slots_(slots), settings_(settings), log_(log), window_(window), clock_(clock), flags_(flags) {}

std::int32_t Connection::KindFromChooserText(int slot, const std::string& text) {
  if (runtime::TrimControl(text).empty()) return kind::kInvalid;
  if (const KindInfo* info = NamedKind(text))
    return ServesRole(*info, slot == 0) ? info->code : kind::kInvalid;
  return kind::kComSiEP;  // a serial port: "<port>: <device name>"
}

void Connection::PressToggle(int slot, bool down) {
  PortSlot& s = slots_.slot(slot);
  if (s.view.toggle_down == down) return;
  s.view.toggle_down = down;
  slots_.Refresh(slot);
  ToggleConnectClick(slot);
}

void Connection::ToggleConnectClick(int slot) {
  PortSlot& s = slots_.slot(slot);
  if (s.toggle_tag == "Disconnect") {
    // The second click of a forced disconnect after a failed open.
    RestoreChooserText(slot);
    s.toggle_tag.clear();
    return;
  }
  slots_.StopPolling();
  if (s.handle == kNoHandle && !s.view.toggle_caption.empty() && s.view.toggle_caption != "Disconnect")
    Connect(slot);
  else
    Disconnect(slot);
  slots_.ResumePolling();
}

void Connection::RestoreChooserText(int slot) {
  PortSlot& s = slots_.slot(slot);
  if (s.chooser_tag.empty() || s.view.chooser_text == s.chooser_tag) return;
  s.view.chooser_text = s.chooser_tag;
  s.view.chooser_tooltip = s.chooser_tag;
  slots_.Refresh(slot);
}

bool Connection::SetSourceInterval(std::int32_t code) {
  const KindInfo& info = KindInfoOf(code);
  int interval = 75;
  if (code == kind::kComSiBP || code == kind::kComSiEP) {
    long long value = runtime::LeadingInteger(settings_.ReadINI(
        "Heartbeat", "WatchDog", kWatchDogDefault, {.write_if_missing = true, .strip_comment = true}));
    interval = static_cast<int>(std::clamp<long long>(value, 50, 1000));
    log_.LogMessage(fmt::format("Source.WatchDog: Interval={} milliseconds", interval), flags_.debug,
                    runtime::colour::kNormal);
  } else if (!info.web_poller && !info.socket) {
    return false;
  }
  slots_.SetPollingInterval(interval);
  return true;
}

bool Connection::OwnSectionOffered(int slot, const KindInfo& info) {
  std::string section = settings_.ReadINI(info.name, std::nullopt, "", {.slot = slot});
  for (std::size_t start = 0; start < section.size();) {
    std::size_t end = std::min(section.find('\0', start), section.size());
    std::size_t first = section.find_first_not_of(" \t", start);
    if (first < end && section[first] != ';' && section[first] != '#') return true;
    start = end + 1;
  }
  log_.LogMessage(fmt::format("{0}.{1}.ERROR: {1} is offered only when the settings file has a "
                              "[{1}] section with its Command!",
                              slots_.slot(slot).name, info.name),
                  true, runtime::colour::kError);
  return false;
}

void Connection::Connect(int slot) {
  PortSlot& s = slots_.slot(slot);
  const std::string chooser_text = s.view.chooser_text;
  s.kind = KindFromChooserText(slot, chooser_text);
  s.view.toggle_colour = toggle_colour::kButtonFace;
  s.chooser_tag = chooser_text;
  const KindInfo& info = KindInfoOf(s.kind);

  bool offered = s.kind != kind::kInvalid && ServesRole(info, slot == 0);
  if (offered && slot == 0) offered = SetSourceInterval(s.kind);
  if (offered && info.needs_own_section) offered = OwnSectionOffered(slot, info);
  const KindHandlers& handlers = slots_.kinds().Handlers(s.kind);
  const KindInfo* named = NamedKind(chooser_text);
  if (offered && handlers.open) {
    handlers.open(slot);
  } else if (named != nullptr && !ServesRole(*named, slot == 0) && ServesRole(*named, slot != 0)) {
    log_.LogMessage(fmt::format("{}.ERROR: {} is a {} kind, it cannot be the {}!", s.name,
                                named->name, slot == 0 ? "target" : "source",
                                slot == 0 ? "source" : "target"),
                    true, runtime::colour::kError);
  } else if (!chooser_text.empty()) {
    slots_.ReportInvalidProtocol(slot, ".ToggleConnect");
  }

  if (s.handle == kNoHandle) {
    const std::string tried = s.view.chooser_text;  // the open may name what it tried (a file)
    s.toggle_tag = "Disconnect";
    ForceDisconnect(slot);
    if (s.toggle_tag == "Disconnect") s.toggle_tag.clear();  // the toggle was already up
    log_.LogMessage(s.name + ".ERROR: Unable to initialise port '" + tried + "'!", true,
                    runtime::colour::kError);
    s.kind = kind::kInvalid;
    return;
  }

  s.view.toggle_caption = "Disconnect";
  s.view.toggle_colour = toggle_colour::kReady;
  s.view.chooser_locked = true;
  s.view.requery_enabled = false;
  s.view.chooser_tooltip = s.view.chooser_text;
  slots_.Refresh(slot);

  if (slot == 0) {
    ConnectSource(slot);
  } else {
    s.status_tag = std::string(info.target_status);
    slots_.EnableTestAndResend(slot, true);
  }
  if (s.kind != kind::kInvalid) slots_.UpdateStatus(slot);

  log_.LogMessage(s.name + "." + std::string(info.name) + ": Connected to '" + s.view.chooser_text +
                      "'",
                  true, runtime::colour::kSuccess);
  settings_.WriteSetting("LastUsed", s.name, s.view.chooser_text);

  if (slot != 0) {
    std::string filter =
        settings_.ReadINI("FilterPunch", s.name, "", {.strip_comment = true, .slot = slot});
    if (!filter.empty()) {
      log_.LogMessage(s.name +
                          ".WARNING: Don't forget there is a punch filter defined for this target:\n" +
                          s.name + ".FilterPunch: " + s.name + "=" + filter,
                      true, runtime::colour::kWarning);
    }
    if (target_connected) target_connected(slot);
  }
}

void Connection::ConnectSource(int slot) {
  PortSlot& s = slots_.slot(slot);
  const KindInfo& info = KindInfoOf(s.kind);
  // A web source shows "connecting..." until its service has answered the check.
  if (!info.web_poller) s.status_tag = std::string(info.source_status);
  slots_.received_count = 0;
  slots_.long_term_counter = s.kind == kind::kTcpIp ? 99 : 0;
  if (s.kind != kind::kSIRAPv2) {
    slots_.heartbeat.enabled = true;
    slots_.RefreshHeartbeat();
  }
  // The first heartbeat ping or poll goes out at once, unless Shift is held.
  if (!window_.IsKeyDown(ui::Key::kShift) && slots_.long_term_counter == 0) slots_.ping_due = true;
}

void Connection::Disconnect(int slot) {
  PortSlot& s = slots_.slot(slot);
  const bool was_open = s.handle != kNoHandle;
  bool forced = false;
  if (was_open) {
    const KindHandlers& handlers = slots_.kinds().Handlers(s.kind);
    if (handlers.close) {
      handlers.close(slot);
    } else {
      slots_.ReportInvalidProtocol(slot, ".ToggleConnect");
    }
    RestoreChooserText(slot);
    forced = s.view.toggle_colour == toggle_colour::kFailed;
    log_.LogMessage(s.name + "." + slots_.KindName(s.kind) + ": Disconnected", true,
                    forced ? runtime::colour::kError : runtime::colour::kSuccess);
    if (slot == 0 && slots_.received_count > 0) {
      const std::string& status = s.view.status;
      auto open = status.rfind('(');
      if (open != std::string::npos) log_.LogMessage("+ " + status.substr(open), true, 0);
      if (slots_.received_count >= kHistoryMinimumPunches) RememberSourceConnection();
      slots_.received_count = 0;
    }
  }
  s.kind = kind::kInvalid;

  if (slot == 0) {
    slots_.ping_due = false;
    slots_.StopHeartbeat();
    slots_.heartbeat = ui::HeartbeatView{};
    slots_.RefreshHeartbeat();
    if (!slots_.source_buffer.empty()) {
      log_.LogMessage("Source.WARNING: Discarding remaining buffer! " +
                          runtime::HexDump(slots_.source_buffer, true),
                      true, runtime::colour::kWarning);
      slots_.source_buffer.clear();
    }
    if (source_disconnected) source_disconnected();
  } else {
    slots_.EnableTestAndResend(slot, false);
  }
  s.handle = kNoHandle;
  s.view.toggle_caption = "Connect";
  s.view.toggle_down = false;
  s.view.chooser_locked = false;
  s.view.requery_enabled = true;
  slots_.SetColor(slot, toggle_colour::kButtonFace, "disconnected");
  slots_.Refresh(slot);
  if (slot != 0 && was_open && target_disconnected) target_disconnected(slot, forced);
}

void Connection::RememberSourceConnection() {
  const PortSlot& source = slots_.slot(0);
  // Serial sources add the number of their station or gateway, web sources their name
  // (both known to the radio registry of the source kinds that have them).
  if (source.kind == kind::kTinyMesh && network_map) {
    const std::string map = network_map();
    if (!map.empty()) log_.LogMessage("Source.TinyMesh.NetMap: " + map, true, runtime::colour::kNormal);
  }
  const KindHandlers& handlers = slots_.kinds().Handlers(source.kind);
  const std::string identification =
      handlers.identification  ? handlers.identification()
      : source_identification ? source_identification(source.kind)
                              : std::string();
  std::string entry = host::FormatYmd(clock_.Now()) + ":" + slots_.KindName(source.kind) +
                      identification + fmt::format("={}; ", slots_.received_count);
  std::string history = entry + settings_.ReadINI("LastUsed", "Log", "");
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (pieces.size() < kHistoryEntries + 1) {
    auto end = history.find(';', start);
    if (end == std::string::npos || pieces.size() == kHistoryEntries) {
      pieces.push_back(history.substr(start));
      break;
    }
    pieces.push_back(history.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() > kHistoryEntries) pieces.pop_back();  // the oldest remainder
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i ? ";" : "") + pieces[i];
  settings_.WriteSetting("LastUsed", "Log", runtime::TrimTrailingBlanks(joined));
}

void Connection::ForceDisconnect(int slot) {
  PortSlot& s = slots_.slot(slot);
  if (!s.view.toggle_down) return;
  slots_.SetColor(slot, toggle_colour::kFailed, "disconnected");
  PressToggle(slot, false);
  slots_.SetColor(slot, toggle_colour::kFailed);
}

void Connection::AbandonOpen(int slot) {
  PortSlot& s = slots_.slot(slot);
  if (s.handle == kNoHandle) return;
  const std::string tried = s.chooser_tag;
  ForceDisconnect(slot);
  log_.LogMessage(s.name + ".ERROR: Unable to initialise port '" + tried + "'!", true,
                  runtime::colour::kError);
}

bool Connection::AttemptReconnect(int slot, bool& retrying) {
  ForceDisconnect(slot);
  if (retrying) return false;
  const auto& entries = log_.messages().entries();
  std::size_t look = std::min<std::size_t>(entries.size(), kReconnectLookBack + 1);
  for (std::size_t i = 0; i < look; ++i) {
    if (entries[entries.size() - 1 - i].text.find("attempting auto-reconnect") != std::string::npos)
      return false;
  }
  retrying = true;
  log_.LogMessage("+, attempting auto-reconnect...", true, 0);
  clock_.Sleep(1000);
  PressToggle(slot, true);
  return slots_.slot(slot).kind != kind::kInvalid;
}

}  // namespace ports
