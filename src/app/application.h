#pragma once

#include <memory>
#include <string>

#include "app/options.h"
#include "core/delivery_queue.h"
#include "core/number_translation.h"
#include "core/operator_punches.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
#include "core/punch_ring.h"
#include "core/station_modes.h"
#include "duvuv/gateway_maintenance.h"
#include "duvuv/panel_actions.h"
#include "duvuv/microgate_decoder.h"
#include "duvuv/radio_registry.h"
#include "duvuv/source_decoders.h"
#include "duvuv/source_stream.h"
#include "duvuv/srr_ping_record.h"
#include "duvuv/tinymesh_decoder.h"
#include "core/substitute_tokens.h"
#include "host/clock.h"
#include "host/single_instance.h"
#include "net/socket_kinds.h"
#include "net/socket_layer.h"
#include "net/tcpip_source_receive.h"
#include "ports/connection.h"
#include "ports/port_kind_table.h"
#include "ports/port_requery.h"
#include "ports/port_timers.h"
#include "ports/slot_table.h"
#include "runtime/app_paths.h"
#include "runtime/error_reporting.h"
#include "runtime/ini_file.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "runtime/startup_sequence.h"
#include "si/chip_readout.h"
#include "si/serial_kinds.h"
#include "si/serial_line.h"
#include "si/si_messages.h"
#include "si/station_emulation.h"
#include "si/target_requests.h"
#include "ui/double_click_guard.h"
#include "ui/window.h"
#include "ui/zoom_ui.h"

namespace app {

// The host services the connectors need that tests may replace.
struct HostServices;
class KeyCommandRunner;
class RadioPanelFeed;

// The application object: owns what lives for the run, runs the start-up sequence, the
// window's loop and the shutdown sequence, and routes the operator's actions.
class Application : public ui::WindowEvents {
 public:
  Application(host::Clock& clock, ui::Window& window, Options options);
  ~Application() override;

  // Start-up, the loop until the window closes, shutdown. Returns the exit code.
  int Run();

  // ui::WindowEvents
  bool CloseRequested() override;
  void ChooserChosen(int slot, const std::string& text) override;
  void ConnectToggled(int slot, bool down) override;
  void TestClicked(int slot) override;
  void ResendClicked(int slot) override;
  void AddTargetClicked() override;
  void RemoveTargetClicked() override;
  void HeartbeatClicked() override;
  void RequeryClicked() override;
  void EntryBoxEnter(const std::string& text) override;
  void EntryBoxCancelled() override;
  void ChipViewToggled() override;
  void ChipViewClicked() override;
  void RadioPanelActed(const ui::RadioPanelLine& line, ui::RadioPanelAction action) override;
  void MessageViewMoved(std::size_t top_index, std::size_t visible_rows) override;
  void UnknownCommand(const std::string& line) override;
  // A warning line about an operator's action that did nothing.
  void ConsoleNote(const std::string& text) override;
  void InputLineRefused(std::size_t length, std::size_t limit) override;
  void ClosedBySignal(const std::string& signal_name) override;
  bool ClickAllowed(int slot, ui::GuardedButton button) override;
  bool KeyPressed(int key_code, int shift_state) override;
  void ScreenChanged() override;
  void RadioPanelWanted() override;

  std::string Title() const;

 private:
  void BuildStartupSequence();
  void GetPaths();
  void GetIni();
  void PrevInstance();
  void ReadTargets();
  void LogInit();
  void ReadDebug();
  void GetInfo();
  void Requery();
  void ConnectShownSlots();
  void ReadPunchBeep();
  void StartTimers();
  void Shutdown();
  void HandOnWaitingPunches();
  // A slot the operator can reach: its frame is shown.
  bool SlotShown(int slot, const char* action);
  // A connected target: its Test and Resend buttons work. Says why not otherwise.
  bool TargetConnected(int slot, const char* action, const char* what);

  host::Clock& clock_;
  ui::Window& window_;
  Options options_;
  runtime::AppPaths paths_;
  runtime::RunFlags flags_;
  runtime::Log log_;
  runtime::ErrorReporting errors_;
  runtime::IniFile ini_;
  runtime::Settings settings_;
  runtime::StartupSequence startup_;
  std::unique_ptr<host::SingleInstance> instance_;

  ports::PortKindTable kinds_;
  ports::SlotTable slots_;
  ports::Connection connection_;
  ports::PortTimers timers_;
  ports::PortRequery requery_;
  duvuv::RadioRegistry registry_;
  core::StationModes modes_;
  core::TokenSubstitution tokens_;
  core::NumberTranslation translation_;
  core::PunchDispatch dispatch_;
  // Outlives the connectors (host_services_), which hand back punches until they are gone.
  core::DeliveryQueue queue_;
  core::PunchRing ring_;
  core::PunchIntake intake_;
  core::OperatorPunches operator_punches_;
  // Refers to the serial line and the SI messages constructed after it.
  duvuv::TinyMeshDecoder decoders_;
  // ComRead's decoders: the TinyMesh decoder and the Microgate decoder.
  duvuv::MicrogateDecoder microgate_decoder_;
  duvuv::SourceDecoders source_decoders_;
  si::SerialLine serial_line_;
  duvuv::SourceStream source_stream_;
  si::ChipReadout chip_readout_;
  si::StationEmulation station_emulation_;
  si::TargetRequests target_requests_;
  si::SiMessages si_messages_;
  duvuv::SrrPingRecords srr_ping_records_;
  duvuv::RadioPanelActions radio_panel_actions_;
  duvuv::GatewayMaintenance gateway_maintenance_;
  si::SerialKindServices serial_kind_services_;
  net::SocketLayer socket_layer_;
  net::TcpIpSourceReceive tcpip_receive_;
  net::SocketKindServices socket_kind_services_;
  std::unique_ptr<HostServices> host_services_;
  ui::ZoomUI zoom_;
  ui::DoubleClickGuard click_guard_;
  // The keyboard commands and the entry box's editors (key_command_runner.h).
  std::unique_ptr<KeyCommandRunner> key_commands_;
  std::unique_ptr<RadioPanelFeed> radio_panel_;

  int targets_ = 1;
  bool timers_started_ = false;
  // The close confirmation is waiting for the operator.
  bool close_question_open_ = false;
};

}  // namespace app
