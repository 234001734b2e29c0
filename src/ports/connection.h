#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace host {
class Clock;
}
namespace runtime {
class Settings;
class Log;
struct RunFlags;
}  // namespace runtime
namespace ui {
class Window;
}

namespace ports {

class SlotTable;
struct KindInfo;

// Connecting and disconnecting the slots: the one place where a slot's kind is set from
// its chooser, where each kind's open and close run, and where connections are logged and
// remembered.
class Connection {
 public:
  Connection(SlotTable& slots, runtime::Settings& settings, runtime::Log& log, ui::Window& window,
             host::Clock& clock, const runtime::RunFlags& flags);

  // The kind a chooser text selects for a slot: a text that begins with a kind's name and
  // ":" selects that kind (when the kind serves that role), any other text names a serial
  // port. 0 for an empty text.
  static std::int32_t KindFromChooserText(int slot, const std::string& text);

  // guiToggleConnect_Click: connects a slot that is not open, disconnects one that is.
  void ToggleConnectClick(int slot);
  // The operator presses (down) or releases (up) the connect toggle.
  void PressToggle(int slot, bool down);
  // guiToggleConnect_ForceDisconnect: drops the connection, leaving the error colour.
  void ForceDisconnect(int slot);
  // guiToggleConnect_AttemptReconnect: drops the connection and, unless a reconnect was
  // attempted recently or `retrying` is set, connects again after 1 s. True when connected.
  bool AttemptReconnect(int slot, bool& retrying);
  // A connect that a kind completes later (a web source's check with its service) has
  // failed: the slot is disconnected with the error colour and "Unable to initialise port".
  // Nothing when the slot is not connected any more.
  void AbandonOpen(int slot);

  // What the radio registry knows of the source, for the history entry written when a source
  // that delivered many punches disconnects: the network map logged first from a TinyMesh
  // source, and the source's identification ("#4100", the gateway's ID). Unset: nothing.
  std::function<std::string()> network_map;
  std::function<std::string(std::int32_t kind)> source_identification;
  // Told when the source has been disconnected (by the operator or after a fault).
  std::function<void()> source_disconnected;
  // Told when a target has connected, and when a target that was open has been disconnected
  // (`by_fault`: dropped with the error colour, not by the operator).
  std::function<void(int slot)> target_connected;
  std::function<void(int slot, bool by_fault)> target_disconnected;

 private:
  void Connect(int slot);
  void Disconnect(int slot);
  void ConnectSource(int slot);
  void RestoreChooserText(int slot);
  void RememberSourceConnection();
  bool SetSourceInterval(std::int32_t kind);
  // Whether the settings file has the kind's own section for the slot (logs why not).
  bool OwnSectionOffered(int slot, const KindInfo& info);

  SlotTable& slots_;
  runtime::Settings& settings_;
  runtime::Log& log_;
  ui::Window& window_;
  host::Clock& clock_;
  const runtime::RunFlags& flags_;
};

}  // namespace ports
