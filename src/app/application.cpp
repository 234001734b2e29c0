/*
 * Builds the relay's services, wires them together and runs the program from startup to shutdown.
 * The constructor creates every service from references to shared state such as settings, log,
 * clock, flags and port slots. Its body then adds the host-side connectors and links services
 * through callbacks. Run executes a named startup sequence, hands control to the window's event
 * loop, which calls back into the event methods below, and then runs Shutdown. Console and window
 * events check that a slot is shown, and for Test and Resend connected, before delegating;
 * Shutdown hands on waiting punches, closes ports and ends outstanding web and database calls.
 */
#include "app/application.h"
#include "app/update_check.h"
#include "app/key_command_runner.h"
#include "app/radio_panel_feed.h"
#include "app/window_placement.h"

#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>

#include "host/files.h"
#include "host/system_info.h"
#include "connectors/connector_services.h"
#include "connectors/curl_http_get.h"
#include "connectors/http_get_rules.h"
#include "connectors/odbc_target.h"
#include "connectors/register_connectors.h"
#include "connectors/web_sources.h"
#include "duvuv/network_map.h"
#include "duvuv/radio_list_text.h"
#include "duvuv/stream_recogniser.h"
#include "host/key_sender.h"
#include "host/process_launcher.h"
#include "host/sql_connection.h"
#include "ports/target_rows.h"
#include "runtime/ini_location.h"
#include "runtime/text.h"

namespace app {
namespace {

// Used in the title, the first log line, the HTTP user agent and the update check.
constexpr char kVersion[] = ZEB_VERSION;
constexpr char kDescription[] = "Punch relay for orienteering timing";
constexpr char kComponents[] =
    "SPORTident, TinyMesh, Microgate, SIRAP, TCP/IP, files, keystrokes, shell, SQL, HTTP";
// Upper bound applied to Config/Targets in ReadTargets; the lower bound there is 1.
constexpr int kMaxTargets = 9;
constexpr char kLegalNotice[] = "Copyright the Zeb_Duvuv developers";

}  // namespace

// The host services and connector wiring that live for the run.
struct HostServices {
  // Created with the services and passed by reference into ConnectorServices and the key command
  // runner, so it must outlive both.
  std::unique_ptr<host::KeySender> keys = host::MakeXdoKeySender();
  // Held by value and passed by reference to the connectors and the key command runner.
  host::SpawnProcessLauncher processes;
  // Set in the Application constructor body; its http pointer is filled only after CurlHttpGet
  // exists.
  std::unique_ptr<connectors::ConnectorServices> connectors;
  // Built last in the constructor body because it takes the HTTP getter by reference.
  std::unique_ptr<connectors::WebSources> web_sources;
  // Destroyed second: waits for its database calls, whose outcomes use the connectors' services.
  std::unique_ptr<connectors::OdbcTargets> odbc;
  // Destroyed first: the callbacks of its requests use the connectors' services.
  std::unique_ptr<connectors::CurlHttpGet> http;
};

// C++ builds members in the order the class declares them, not in this list's order. Passing a
// reference to a member is fine before it exists, but a constructor that calls into another member
// needs that member declared earlier. Each lambda here captures this and reaches other members
// only when called, so those members just need to exist by then.
Application::Application(host::Clock& clock, ui::Window& window, Options options)
    : clock_(clock),
      window_(window),
      options_(std::move(options)),
      log_(clock_, window_, paths_),
      errors_(log_, window_, runtime::ProductInfo{runtime::kProductName, kVersion, {}}),
      ini_(""),
      settings_(ini_, log_, errors_),
      slots_(log_, window_, kinds_),
      connection_(slots_, settings_, log_, window_, clock_, flags_),
      timers_(slots_, settings_, log_, errors_, window_, clock_, flags_),
      requery_({settings_, log_, flags_, window_, slots_}),
      registry_(clock_),
      modes_(settings_, window_, registry_),
      tokens_(settings_, modes_, clock_),
      translation_(settings_, log_),
      dispatch_(settings_, log_, clock_, tokens_, slots_),
      queue_({settings_, log_, clock_, window_, tokens_, dispatch_, slots_}),
      intake_(log_, clock_, window_, flags_, tokens_, translation_, queue_, ring_, slots_),
      operator_punches_({settings_, log_, clock_, window_, tokens_, modes_, translation_, dispatch_,
                         intake_, ring_, slots_}),
      decoders_({registry_, log_, flags_, clock_, settings_, slots_, connection_, serial_line_,
                 si_messages_, window_,
                 [this](const std::string& url, bool refresh, bool async,
                        std::function<void(const std::string&)> done) {
                   // Only reached when a decoder asks for a page; host_services_->http is assigned
                   // in the constructor body, so no decoder may issue a GET before that body has
                   // run.
                   connectors::HttpCall call;
                   call.url = url;
                   call.refresh = refresh;
                   call.async = async;
                   host_services_->http->HttpGet(call, std::move(done));
                 }}),
      microgate_decoder_({registry_, log_, flags_, clock_, slots_, intake_}),
      source_decoders_(decoders_, microgate_decoder_),
      serial_line_({settings_, log_, errors_, flags_, clock_, slots_, connection_,
                    [] { return host::MakeTermiosSerialDevice(); }}),
      source_stream_({log_, errors_, flags_, clock_, slots_, connection_, source_decoders_}),
      chip_readout_({settings_, log_, flags_, clock_, window_, slots_, serial_line_, intake_}),
      station_emulation_({settings_, log_, flags_, clock_, slots_, serial_line_, chip_readout_,
                          [this](int slot, std::int32_t kind) {
                            // Lets station emulation tell the SI message handler which protocol a
                            // slot now speaks.
                            si_messages_.SetPortProtocol(slot, kind);
                          }}),
      target_requests_({log_, errors_, flags_, clock_, slots_, connection_}),
      si_messages_({settings_, log_, flags_, clock_, window_, slots_, serial_line_, intake_, modes_,
                    registry_, chip_readout_, station_emulation_,
                    [this](int slot, int socket) {
                      // A target's requests are never waited for: a punch must not be.
                      if (slot != 0) return target_requests_.Next(slot);
                      // The push flag ComRead reports is not used by the message handler's read.
                      bool push_flag = false;
                      // The source's read goes through the stream, which passes its bytes to the
                      // source decoders.
                      return source_stream_.ComRead(slot, true, push_flag, socket, 19);
                    }}),
      srr_ping_records_({registry_, log_, flags_, clock_}),
      radio_panel_actions_({registry_, log_, slots_, si_messages_}),
      gateway_maintenance_({log_, flags_, clock_, window_, slots_, serial_line_, source_stream_,
                            decoders_, registry_, chip_readout_, [this] { timers_.PollingTick(); },
                            [this] { timers_.WallclockTick(); }}),
      serial_kind_services_{settings_, log_, clock_, slots_, serial_line_, si_messages_, registry_},
      socket_layer_({settings_, log_, errors_, flags_, clock_, slots_, connection_, registry_}),
      tcpip_receive_({log_, flags_, clock_, slots_, registry_,
                      [this](int socket) {
                        // Each TCP/IP receive handles at most si::kMessagesPerTick waiting
                        // messages for the source slot on that socket.
                        si_messages_.HandleWaitingMessages(0, si::kMessagesPerTick, socket);
                      }}),
      socket_kind_services_{settings_, log_,   flags_,    clock_,       slots_,
                            socket_layer_, intake_, tokens_, registry_, serial_line_,
                            si_messages_,  tcpip_receive_},
      host_services_(std::make_unique<HostServices>()),
      zoom_(settings_, log_, window_, flags_),
      click_guard_(clock_, log_, flags_) {
  // Gives the connectors the shared services plus the key sender and process launcher that
  // HostServices owns.
  host_services_->connectors = std::make_unique<connectors::ConnectorServices>(
      connectors::ConnectorServices{settings_, log_, errors_, paths_, flags_, clock_, window_, tokens_,
                                    slots_, *host_services_->keys, host_services_->processes});
  // The user agent combines product name, version, legal notice and description.
  host_services_->http = std::make_unique<connectors::CurlHttpGet>(connectors::CurlHttpGetServices{
      settings_, log_, flags_, clock_, window_,
      connectors::UserAgent(runtime::kProductName, kVersion, kLegalNotice, kDescription), {}});
  // Must precede RegisterConnectors, so connectors that make HTTP calls find the getter.
  host_services_->connectors->http = host_services_->http.get();
  // Registration adds connector kinds to kinds_, which the port slots consult by kind.
  connectors::RegisterConnectors(kinds_, *host_services_->connectors);
  // Needs the connector services built above; it registers its own kinds separately.
  host_services_->odbc = std::make_unique<connectors::OdbcTargets>(
      *host_services_->connectors, connection_, [] { return host::MakeOdbcConnection(); });
  host_services_->odbc->Register(kinds_);
  // Takes *host_services_->http, so it must come after the getter is created.
  host_services_->web_sources = std::make_unique<connectors::WebSources>(connectors::WebSourceServices{
      settings_, log_, errors_, flags_, clock_, window_, slots_, connection_, intake_, registry_,
      *host_services_->http});
  host_services_->web_sources->Register(kinds_);
  // Serial and socket kinds are registered last, after the connector kinds.
  si::RegisterSerialKinds(kinds_, serial_kind_services_);
  net::RegisterSocketKinds(kinds_, socket_kind_services_);
  // What the serial line writes toward sockets goes to the source's peers through the socket
  // layer.
  serial_line_.write_to_sockets = [this](std::string_view bytes, int socket) {
    socket_layer_.WriteToSourcePeers(bytes, socket);
  };
  // The registry names station modes through the mode table, which reads settings.
  registry_.SetModeNamer(
      [this](std::int32_t mode, std::int32_t code) { return modes_.GetStationModeName(mode, code); });
  connection_.network_map = [this] { return duvuv::NetworkMapText(registry_); };
  // Only a TinyMesh source has an identification; other kinds give an empty text. A gateway id
  // "12AB" becomes "#12AB", while "#12AB" and "" stay as they are.
  connection_.source_identification = [this](std::int32_t kind) -> std::string {
    if (kind != ports::kind::kTinyMesh) return {};
    std::string gateway = duvuv::GatewayIdText(registry_);
    return gateway.empty() || gateway.starts_with('#') ? gateway : "#" + gateway;
  };
  // A source disconnect lets gateway maintenance reset what it tracks for the gateway.
  connection_.source_disconnected = [this] { gateway_maintenance_.SourceDisconnected(); };
  connection_.target_connected = [this](int slot) { queue_.TargetConnected(slot); };
  // by_fault tells the queue whether the target dropped by failure rather than by request.
  connection_.target_disconnected = [this](int slot, bool by_fault) {
    queue_.TargetDisconnected(slot, by_fault);
  };
  // A slot hands a punch back to the queue, which decides the result.
  slots_.give_back = [this](int slot, const core::PunchRecord& record) {
    return queue_.GiveBack(slot, record);
  };
  // The queue reconnects a target by pressing its toggle down, as the operator would.
  queue_.reconnect = [this](int slot) { connection_.PressToggle(slot, true); };
  registry_.SetNoteSink([this](const std::string& text) { log_.LogMessage(text); });
  registry_.SetPingRecordHandler(
      [this](std::string_view record, int socket) { srr_ping_records_.Decode(record, socket); });
  // Every punch heard tells the registry which station code and mode are active.
  slots_.station_heard = [this](const core::PunchRecord& record) {
    registry_.StationHeard(record.CodeNr, record.StationMode);
  };
  // Caps the bytes the source buffer may hold.
  slots_.source_buffer_capacity = duvuv::kSourceBufferLimit;
  // Built after HostServices is filled, since it takes the key sender and process launcher; the
  // update check it can start uses the HTTP getter.
  key_commands_ = std::make_unique<KeyCommandRunner>(KeyCommandServices{
      settings_, log_, errors_, flags_, paths_, window_, slots_, connection_, timers_,
      si_messages_, chip_readout_, operator_punches_, registry_, gateway_maintenance_, zoom_,
      host_services_->processes, *host_services_->keys, [this] { RequeryClicked(); },
      [this](bool) { CheckForUpdate({settings_, log_, clock_, *host_services_->http}, kVersion); },
      [this] { return Title(); }});
  // Feeds the radio panel from the registry; pushed on each wall-clock tick and on request.
  radio_panel_ = std::make_unique<RadioPanelFeed>(registry_, window_);
  // Once a minute the decoders check whether the gateway's heartbeat is still arriving.
  timers_.on_minute = [this] { decoders_.CheckGatewayHeartbeat(); };
  // The radio panel's gateway command is sent by the decoders on the given socket.
  radio_panel_actions_.gateway_command_11 = [this](int socket) {
    decoders_.SendGatewayCommand(socket);
  };
  // Key commands tick before the panel is pushed, so the panel shows their effects on the same
  // tick.
  timers_.on_wallclock = [this] {
    key_commands_->WallclockTick();
    radio_panel_->Push();
  };
}

// Defined here so HostServices and the other members held by unique_ptr are complete when
// destroyed.
Application::~Application() = default;

// An exe named differently from the product adds its name; with product "P", version "2.1" and exe
// "relay" the title is "P v2.1 [relay]".
std::string Application::Title() const {
  std::string title = std::string(runtime::kProductName) + " v" + kVersion;
  if (paths_.exe_name != runtime::kProductName) title += " [" + paths_.exe_name + "]";
  return title;
}

// Steps run in the order added. GetPaths feeds GetIni and PrevInstance; FormTitle precedes
// LogInit, which logs the window title. The first "Targets" step only reads the count; the second
// connects slots after Requery has filled the choosers and the queue file has been loaded.
void Application::BuildStartupSequence() {
  startup_.Add("GetPaths", [this] { GetPaths(); });
  startup_.Add("GetIni", [this] { GetIni(); });
  startup_.Add("PrevInstance", [this] { PrevInstance(); });
  startup_.Add("Targets", [this] { ReadTargets(); });
  startup_.Add("ZoomUI", [this] {
    // A front end without a screen (the console) has nothing to zoom and keeps the setting.
    if (window_.Screen().width > 0) zoom_.Start();
  });
  startup_.Add("FormMove", [this] { RestoreWindowPlacement(settings_, log_, window_); });
  startup_.Add("FormTitle", [this] { window_.SetTitle(Title()); });
  startup_.Add("LogInit", [this] {
    LogInit();
    zoom_.LogHeldLines();
  });
  startup_.Add("Debug", [this] { ReadDebug(); });
  startup_.Add("GetInfo", [this] { GetInfo(); });
  startup_.Add("Requery", [this] { Requery(); });
  startup_.Add("WaitingPunches",
               [this] { queue_.Load(paths_.program_folder + paths_.exe_name + ".queue"); });
  startup_.Add("Targets", [this] { ConnectShownSlots(); });
  startup_.Add("CheckForUpdate", [this] {
    CheckForUpdate({settings_, log_, clock_, *host_services_->http}, kVersion);
  });
  startup_.Add("PunchBeep", [this] { ReadPunchBeep(); });
  startup_.Add("READY", [this] { log_.LogMessage("READY"); });
  startup_.Add("Timers", [this] { StartTimers(); });
}

int Application::Run() {
  BuildStartupSequence();
  // A throwing step is reported through errors_ with the exe name.
  startup_.Run(errors_, paths_.exe_name);
  // A second instance that handed over to the first ends here, before any log line.
  if (startup_.stopped()) return 0;
  // The window runs its event loop with this object as its handler; Shutdown runs only after the
  // loop returns.
  int code = window_.Run(*this);
  Shutdown();
  return code;
}

void Application::GetPaths() {
  // With an empty base name the product name stands in; --dir overrides the exe's folder.
  std::string exe = host::ExecutablePath();
  paths_.exe_path = exe;
  paths_.exe_name = host::BaseNameWithoutExtension(exe);
  if (paths_.exe_name.empty()) paths_.exe_name = runtime::kProductName;
  std::string folder = options_.folder.empty() ? host::FolderOf(exe) : options_.folder;
  paths_.program_folder = host::AbsoluteFolder(folder);
}

void Application::GetIni() {
  // The ini file is located from the program folder and exe name, so GetPaths must run first.
  paths_.ini_path = runtime::LocateIniFile(paths_.program_folder, paths_.exe_name);
  ini_.set_path(paths_.ini_path);
}

// The holder of the single-instance lock listens for activation requests from later starts. A
// later start asks whether to activate the holder unless the stored hWnd is its own. Yes stops
// startup before logging; No continues and overwrites hWnd.
void Application::PrevInstance() {
  instance_ = std::make_unique<host::SingleInstance>(paths_.program_folder, paths_.exe_name);
  if (instance_->Acquire()) {
    int fd = instance_->Listen();
    if (fd >= 0) {
      window_.WatchReadable(fd, [this] {
        if (instance_->TakeActivationRequest()) window_.Activate();
      });
    }
  } else {
    std::string stored = settings_.ReadINI("Config", "hWnd", "0");
    if (stored != std::to_string(window_.Handle())) {
      ui::Dialog question;
      question.title = Title();
      question.text =
          "Another instance is already running!\n\nWould you like to activate that one instead?";
      question.buttons = ui::DialogButtons::kYesNo;
      question.icon = ui::DialogIcon::kQuestion;
      question.default_result = ui::DialogResult::kYes;
      if (window_.ShowDialog(question) == ui::DialogResult::kYes) {
        instance_->ActivateRunningInstance();
        startup_.Stop();
        return;
      }
    }
  }
  settings_.WriteSetting("Config", "hWnd", std::to_string(window_.Handle()));
}

// "3 # comment" reads as 3; the count is clamped to 1..9, so "12" gives 9 and "0" or text gives 1.
// A missing key is written with "1".
void Application::ReadTargets() {
  long long count = runtime::LeadingInteger(
      settings_.ReadINI("Config", "Targets", "1", {.write_if_missing = true, .strip_comment = true}));
  if (count > kMaxTargets) count = kMaxTargets;
  if (count < 1) count = 1;
  targets_ = static_cast<int>(count);
  ports::ShowTargets(slots_, targets_);
}

void Application::Requery() {
  // Each slot's chooser offers the port it last connected to, also a hidden target's, so
  // that it is there when the target is shown.
  requery_.Requery();
  // Starts watching for port changes after the first listing.
  requery_.StartMonitor();
  ring_.index = core::PunchRing::kSize - 1;
}

void Application::RequeryClicked() { requery_.Requery(); }

// Covers the source (slot 0) and every target up to the last.
void Application::ConnectShownSlots() {
  for (int slot = 0; slot <= core::PortSlots::kLastTarget; ++slot) {
    const ports::PortSlot& s = slots_.slot(slot);
    // A slot with nothing remembered and nothing chosen stays disconnected quietly.
    if (s.view.shown && !s.view.chooser_text.empty()) connection_.PressToggle(slot, true);
  }
}

void Application::StartTimers() {
  // Wall-clock ticks fall on whole seconds.
  float start = clock_.Timer();
  while (static_cast<long>(clock_.Timer()) == static_cast<long>(start)) clock_.Sleep(10);
  timers_.Start();
  // Marks that the timers now run.
  timers_started_ = true;
}

// Uses the window title FormTitle set.
void Application::LogInit() {
  log_.LogMessage("*** " + window_.Title() + " ***\n(" + kDescription + ", " + kComponents + ")",
                  true, runtime::colour::kInfo);
  // Only when --dir created the folder.
  if (options_.folder_created)
    log_.LogMessage("Created the folder " + paths_.program_folder + " (--dir)", true,
                    runtime::colour::kInfo);
}

void Application::ReadDebug() {
  // The Debug setting defaults to NO.
  flags_.debug = settings_.ReadBool("Config", "Debug", "NO");
  runtime::AnnounceDebug(log_, flags_);
}

void Application::GetInfo() {
  log_.LogMessage("LocaleInfo=" + host::LocaleText());
  host::OsInfo os = host::OperatingSystem();
  std::string line = "User=" + host::UserName() + "; Host=" + host::ComputerName();
  // An empty OS caption means the system query failed; user and host are still logged.
  if (os.caption.empty()) {
    log_.LogMessage(line);
    log_.LogMessage("WARNING: Setting up WMI object failed!", true, runtime::colour::kWarning);
  } else {
    log_.LogMessage(line + "; OS=" + runtime::TrimTrailingBlanks(os.caption) + ", v." + os.version);
  }
  log_.LogMessage("AppEXE=" + paths_.exe_path + "\nIniFile=" + paths_.ini_path +
                  "\nLogFile=" + log_.path());
}

void Application::ReadPunchBeep() {
  // The default written carries a note for whoever edits the ini file.
  flags_.punch_beep = settings_.ReadBool("Config", "PunchBeep",
                                   "NO # Issue a short beep for each received punch?");
  runtime::AnnouncePunchBeep(log_, window_, flags_);
}

// Asks only while the source slot has a kind, with No as the default and a 10 second limit; any
// answer but Yes cancels the close. close_question_open_ tells ClosedBySignal that "Shutting
// down..." was already logged.
bool Application::CloseRequested() {
  log_.LogMessage("Shutting down...", true, runtime::colour::kSuccess);
  if (slots_.Kind(0) != ports::kind::kInvalid) {
    ui::Dialog question;
    question.title = window_.Title();
    question.text = "WARNING: There are still ports connected!\n\nDo you really wish to quit?";
    question.buttons = ui::DialogButtons::kYesNo;
    question.icon = ui::DialogIcon::kQuestion;
    question.default_result = ui::DialogResult::kNo;
    question.timeout_seconds = 10;
    close_question_open_ = true;
    const ui::DialogResult answer = window_.ShowDialog(question);
    close_question_open_ = false;
    if (answer != ui::DialogResult::kYes) {
      log_.LogMessage("+ aborted", true, 0);
      return false;
    }
  }
  return true;
}

// Accepts slots 0..kLastTarget that are shown; otherwise logs a console warning naming the action.
bool Application::SlotShown(int slot, const char* action) {
  if (slot >= 0 && slot <= core::PortSlots::kLastTarget && slots_.slot(slot).view.shown)
    return true;
  log_.LogMessage(std::string("Console: ") + action + ": slot " + std::to_string(slot) +
                      " is not shown (\":add\" shows the next target)",
                  true, runtime::colour::kWarning);
  return false;
}

void Application::ClosedBySignal(const std::string& signal_name) {
  // Inside the close confirmation "Shutting down..." is already the newest line.
  if (!close_question_open_) log_.LogMessage("Shutting down...", true, runtime::colour::kSuccess);
  log_.LogMessage("+ (closed by signal " + signal_name + ")", true, 0);
}

void Application::ConsoleNote(const std::string& text) {
  log_.LogMessage("Console: " + text, true, runtime::colour::kWarning);
}

void Application::ChooserChosen(int slot, const std::string& text) {
  if (!SlotShown(slot, "connect")) return;
  ports::PortSlot& s = slots_.slot(slot);
  // chooser_locked is set while connected, so a console choice cannot change a live slot's port.
  if (s.view.chooser_locked) return;  // a connected slot keeps its port
  s.view.chooser_text = text;
  s.view.chooser_tooltip = text;
  slots_.Refresh(slot);
}

// Refuses, with a note, connecting a connected slot, disconnecting a disconnected one, or
// connecting with an empty port text (after control characters are trimmed). The example port
// depends on whether the slot is the source or a target.
void Application::ConnectToggled(int slot, bool down) {
  if (!SlotShown(slot, down ? "connect" : "disconnect")) return;
  const ports::PortSlot& s = slots_.slot(slot);
  if (down && s.view.toggle_down) {
    ConsoleNote(fmt::format("connect: {} is already connected to '{}' (\":disconnect {}\" first)",
                            s.name, s.view.chooser_text, slot));
    return;
  }
  if (!down && !s.view.toggle_down) {
    ConsoleNote(fmt::format("disconnect: {} is not connected", s.name));
    return;
  }
  if (down && runtime::TrimControl(s.view.chooser_text).empty()) {
    ConsoleNote(fmt::format("connect: {} has no port chosen and none remembered: name one, for "
                            "example \":connect {} {}\"",
                            s.name, slot,
                            slot == 0 ? "/dev/ttyUSB0" : "FILE: Write punches to a file"));
    return;
  }
  connection_.PressToggle(slot, down);
}

// The Test and Resend buttons exist on the targets' frames only, and work while connected.
bool Application::TargetConnected(int slot, const char* action, const char* what) {
  // test_enabled serves as the connected state of a target's frame.
  if (slot == 0) {
    ConsoleNote(fmt::format("{}: slot 0 is the source; {} a target (1 to 9)", action, what));
    return false;
  }
  if (!SlotShown(slot, action)) return false;
  if (!slots_.slot(slot).view.test_enabled) {
    ConsoleNote(fmt::format("{}: {} is not connected", action, slots_.slot(slot).name));
    return false;
  }
  return true;
}

void Application::TestClicked(int slot) {
  if (!TargetConnected(slot, "test", "a test punch goes to")) return;
  operator_punches_.TestPunch(slot);
}

void Application::ResendClicked(int slot) {
  if (!TargetConnected(slot, "resend", "punches are resent to")) return;
  // Shift and Alt held at the click choose how the resend works.
  operator_punches_.Resend(slot, window_.IsKeyDown(ui::Key::kShift),
                           window_.IsKeyDown(ui::Key::kAlt));
}

void Application::AddTargetClicked() { ports::AddTarget(slots_, log_); }

void Application::RemoveTargetClicked() { ports::RemoveTarget(slots_, log_); }

void Application::HeartbeatClicked() { timers_.HeartbeatClick(window_.IsKeyDown(ui::Key::kAlt)); }

void Application::EntryBoxEnter(const std::string& text) { key_commands_->EntryBoxEnter(text); }
void Application::EntryBoxCancelled() { key_commands_->EntryBoxCancelled(); }

// Each button has its own double-click window; Shift is passed to the guard with it.
bool Application::ClickAllowed(int slot, ui::GuardedButton button) {
  return !click_guard_.Ignore(slot, button, ui::DoubleClickGuard::SecondsFor(button),
                              window_.IsKeyDown(ui::Key::kShift));
}

bool Application::KeyPressed(int key_code, int shift_state) {
  return key_commands_->KeyPressed(key_code, shift_state);
}

void Application::ScreenChanged() { zoom_.ScreenChanged(); }

void Application::RadioPanelWanted() { radio_panel_->Push(); }

void Application::ChipViewToggled() { chip_readout_.ToggleChipView(); }

void Application::ChipViewClicked() { chip_readout_.ActivateChipMerge(); }

void Application::RadioPanelActed(const ui::RadioPanelLine& line, ui::RadioPanelAction action) {
  // Number keys are parsed from their leading digits, so "42 radio" keys as 42.
  duvuv::RegistryKey key{line.key};
  if (line.number_key) key = std::int64_t{runtime::LeadingInteger(line.key)};
  if (action == ui::RadioPanelAction::kDelete) {
    radio_panel_actions_.Delete(key);
  } else {
    radio_panel_actions_.Ping(key);
  }
  radio_panel_->Push();
}

void Application::MessageViewMoved(std::size_t top_index, std::size_t visible_rows) {
  // The log's message view follows what the window shows.
  log_.messages().set_top_index(top_index);
  log_.messages().set_visible_rows(visible_rows);
}

void Application::UnknownCommand(const std::string& line) {
  log_.LogMessage("Console: unknown command \"" + line + "\" (\":help\" lists the commands)", true,
                  runtime::colour::kWarning);
}

// The refused line is not run; only a note is logged.
void Application::InputLineRefused(std::size_t length, std::size_t limit) {
  ConsoleNote(fmt::format("an input line of {} bytes is refused: lines are limited to {} bytes, "
                          "nothing was done",
                          length, limit));
}

// Nothing is read from the source while a question waits (the close confirmation, say): the
// punches the station sent meanwhile are in the line and are handed on before the ports close.
// Reads do not wait; it ends at the first round without a new punch. A source that never
// pauses is left after a bounded number of rounds, with a line that says so.
void Application::HandOnWaitingPunches() {
  // One polling tick per round. If punches arrive in rounds 0 to 2 and round 3 brings none, it
  // returns after four ticks. After 40 rounds that still bring punches it logs a warning and
  // stops. A disconnected source ends the loop at once.
  constexpr int kMaxRounds = 40;
  for (int round = 0; slots_.Kind(0) != ports::kind::kInvalid; ++round) {
    if (round == kMaxRounds) {
      log_.LogMessage(slots_.Name(0) + ".WARNING: The source was still sending at the close: "
                                       "what it sent from now on is not read!",
                      true, runtime::colour::kWarning);
      return;
    }
    const std::int32_t received = slots_.received_count;
    timers_.PollingTick();
    if (slots_.received_count == received) return;
  }
}

void Application::Shutdown() {
  HandOnWaitingPunches();
  slots_.StopPolling();
  slots_.StopHeartbeat();
  int shown = slots_.ShownTargets();
  // Config/Targets is rewritten only when the shown count differs from what is stored.
  std::string stored = settings_.ReadINI("Config", "Targets", "1", {.strip_comment = true});
  if (runtime::LeadingInteger(stored) != shown)
    settings_.WriteSetting("Config", "Targets", std::to_string(shown));
  // What waits for a target stays in the queue file for the next start; nothing is asked.
  queue_.Closing();
  // Targets close from the last down to the source in slot 0.
  for (int slot = core::PortSlots::kLastTarget; slot >= 0; --slot)
    connection_.PressToggle(slot, false);
  // What the panel showed, kept in the log.
  const std::string radios = duvuv::RadioListText(registry_);
  // Each line of the radio list is logged separately: "a\nb" gives two lines, "a" and "b".
  std::size_t start = 0;
  while (start <= radios.size()) {
    std::size_t end = radios.find('\n', start);
    if (end == std::string::npos) end = radios.size();
    log_.LogMessage("ControlList.Dump: " + radios.substr(start, end - start), false,
                    runtime::colour::kNormal);
    start = end + 1;
  }
  // Web requests still running get their outcome now, while the log is open.
  host_services_->http->EndAll("the program ended before the answer came");
  host_services_->odbc->FinishAll();
  slots_.StopPolling();
  // Window placement is saved before the log closes, which is the last step.
  SaveWindowPlacement(settings_, window_);
  settings_.WriteSetting("Config", "hWnd", "");
  log_.LogMessage("QUIT");
  log_.Close();
}

}  // namespace app
