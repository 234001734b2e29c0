#pragma once

#include <functional>
#include <optional>
#include <string>

#include "duvuv/key_commands.h"

namespace host {
class KeySender;
class ProcessLauncher;
}  // namespace host
namespace runtime {
class Settings;
class Log;
class ErrorReporting;
struct RunFlags;
struct AppPaths;
}  // namespace runtime
namespace core {
class OperatorPunches;
}
namespace ports {
class SlotTable;
class Connection;
class PortTimers;
}  // namespace ports
namespace si {
class SiMessages;
class ChipReadout;
}  // namespace si
namespace duvuv {
class RadioRegistry;
class GatewayMaintenance;
}  // namespace duvuv
namespace ui {
class Window;
class ZoomUI;
}  // namespace ui

namespace app {

struct KeyCommandServices {
  runtime::Settings& settings;
  runtime::Log& log;
  runtime::ErrorReporting& errors;
  runtime::RunFlags& flags;
  const runtime::AppPaths& paths;
  ui::Window& window;
  ports::SlotTable& slots;
  ports::Connection& connection;
  ports::PortTimers& timers;
  si::SiMessages& si_messages;
  si::ChipReadout& chip_readout;
  core::OperatorPunches& operator_punches;
  duvuv::RadioRegistry& registry;
  duvuv::GatewayMaintenance& gateway;
  ui::ZoomUI& zoom;
  host::ProcessLauncher& processes;
  host::KeySender& keys;
  // "Requery ports".
  std::function<void()> requery;
  // The update check; the argument says whether Shift was held.
  std::function<void(bool)> update_check;
  // The program's own window title.
  std::function<std::string()> own_title;
};

// Runs the operator's keyboard commands (the table of duvuv::CommandForKey) and owns what
// they leave behind: which editor the entry box was opened for, the custom title waiting
// for the wall-clock tick, the always-on-top state.
class KeyCommandRunner {
 public:
  explicit KeyCommandRunner(KeyCommandServices services);

  // A key pressed in the window: true when it was a command.
  bool KeyPressed(int key_code, int shift_state);
  void Run(const duvuv::KeyCommand& command, int shift_state);

  // Enter in the entry box: the text goes to the editor that opened the box (a typed punch
  // unless the SourceBuffer editor or the gateway's calibration did).
  void EntryBoxEnter(const std::string& text);
  // The box closed without Enter: the editor that opened it is done (an open calibration
  // question ends as at its time limit), and the next Enter is a typed punch again.
  void EntryBoxCancelled();
  // The wall-clock tick: a changed window title takes effect.
  void WallclockTick();

 private:
  enum class Editor { kManualEntry, kSourceBuffer, kCalibration };

  duvuv::KeyContext Context() const;
  bool SourceConnected() const;
  // The source connected with a kind that reads a byte stream (serial, SIRAPv2, TcpIp).
  bool SourceHasBuffer() const;
  void ProcessPendingInput();
  void TogglePunchBeep();
  void ToggleDebug();
  void Copy(duvuv::CopySource what);
  void Heartbeat(bool to_tinymesh, int shift_state);
  void Open(const std::string& path, const char* what);
  void OpenLog();
  void ManualEntry();
  void SourceBufferEditor();
  void ReplaceSourceBuffer(const std::string& text);
  void ToggleAlwaysOnTop();
  void SwitchProtocol(int slot);
  void SourceConnectOrPing(bool to_tinymesh, int shift_state);
  void TargetAction(int slot);
  void CustomTitle();
  void ShowTargets(int count);
  void Warn(const std::string& text);

  KeyCommandServices s_;
  Editor editor_ = Editor::kManualEntry;
  // SourceBuffer as the editor showed it.
  std::string editor_snapshot_;
  std::optional<std::string> pending_title_;
  bool always_on_top_ = false;
  int end_key_timer_ = 0;
};

}  // namespace app
