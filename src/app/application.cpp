#include "app/application.h"

#include <cstdlib>
#include <stdexcept>

#include "host/files.h"
#include "host/system_info.h"
#include "runtime/ini_location.h"
#include "runtime/text.h"

namespace app {
namespace {

constexpr char kVersion[] = ZEB_VERSION;
constexpr char kDescription[] = "Punch relay for orienteering timing";
constexpr char kComponents[] =
    "SPORTident, TinyMesh, Microgate, SIRAP, TCP/IP, files, keystrokes, shell, SQL, HTTP";
constexpr int kMaxTargets = 9;

}  // namespace

Application::Application(host::Clock& clock, ui::Window& window, Options options)
    : clock_(clock),
      window_(window),
      options_(std::move(options)),
      log_(clock_, window_, paths_),
      errors_(log_, window_, runtime::ProductInfo{runtime::kProductName, kVersion, {}}),
      ini_(""),
      settings_(ini_, log_, errors_) {}

std::string Application::Title() const {
  std::string title = std::string(runtime::kProductName) + " v" + kVersion;
  if (paths_.exe_name != runtime::kProductName) title += " [" + paths_.exe_name + "]";
  return title;
}

void Application::BuildStartupSequence() {
  startup_.Add("GetPaths", [this] { GetPaths(); });
  startup_.Add("GetIni", [this] { GetIni(); });
  startup_.Add("PrevInstance", [this] { PrevInstance(); });
  startup_.Add("Targets", [this] { ReadTargets(); });
  startup_.Add("FormTitle", [this] { window_.SetTitle(Title()); });
  startup_.Add("LogInit", [this] { LogInit(); });
  startup_.Add("Debug", [this] { ReadDebug(); });
  startup_.Add("GetInfo", [this] { GetInfo(); });
  startup_.Add("CheckForUpdate", [this] {
    settings_.ReadINI("Config", "CheckForUpdate", "NEVER", {.write_if_missing = true});
    std::srand(static_cast<unsigned>(clock_.Now() * 86400));
  });
  startup_.Add("PunchBeep", [this] { ReadPunchBeep(); });
  startup_.Add("READY", [this] { log_.LogMessage("READY"); });
}

int Application::Run() {
  BuildStartupSequence();
  startup_.Run(errors_, paths_.exe_name);
  // A second instance that handed over to the first ends here, before any log line.
  if (startup_.stopped()) return 0;
  int code = window_.Run(*this);
  Shutdown();
  return code;
}

void Application::GetPaths() {
  std::string exe = host::ExecutablePath();
  paths_.exe_path = exe;
  paths_.exe_name = host::BaseNameWithoutExtension(exe);
  if (paths_.exe_name.empty()) paths_.exe_name = runtime::kProductName;
  std::string folder = options_.folder.empty() ? host::FolderOf(exe) : options_.folder;
  paths_.program_folder = host::AbsoluteFolder(folder);
}

void Application::GetIni() {
  paths_.ini_path = runtime::LocateIniFile(paths_.program_folder, paths_.exe_name);
  ini_.set_path(paths_.ini_path);
}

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

void Application::ReadTargets() {
  long long count = runtime::LeadingInteger(
      settings_.ReadINI("Config", "Targets", "1", {.write_if_missing = true, .strip_comment = true}));
  if (count > kMaxTargets) count = kMaxTargets;
  if (count < 0) count = 0;
  targets_ = static_cast<int>(count);
}

void Application::LogInit() {
  log_.LogMessage("*** " + window_.Title() + " ***\n(" + kDescription + ", " + kComponents + ")",
                  true, runtime::colour::kInfo);
}

void Application::ReadDebug() {
  debug_ = settings_.ReadBool("Config", "Debug", "NO");
  log_.LogMessage(debug_ ? "Activated debug output" : "Deactivated debug output", true,
                  runtime::colour::kSuccess);
}

void Application::GetInfo() {
  log_.LogMessage("LocaleInfo=" + host::LocaleText());
  host::OsInfo os = host::OperatingSystem();
  std::string line = "User=" + host::UserName() + "; Host=" + host::ComputerName();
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
  punch_beep_ = settings_.ReadBool("Config", "PunchBeep",
                                   "NO # Issue a short beep for each received punch?");
  log_.LogMessage(punch_beep_ ? "Activated punch beep" : "Deactivated punch beep", true,
                  runtime::colour::kSuccess);
  if (punch_beep_) window_.PlayTone(1000, 75);
}

bool Application::CloseRequested() {
  log_.LogMessage("Shutting down...", true, runtime::colour::kSuccess);
  return true;
}

void Application::OperatorLine(const std::string& line) {
  if (!line.empty() && line.front() == ':')
    log_.LogMessage("Console: unknown command \"" + line + "\"", true, runtime::colour::kWarning);
}

void Application::Shutdown() {
  std::string stored = settings_.ReadINI("Config", "Targets", "1", {.strip_comment = true});
  if (runtime::LeadingInteger(stored) != targets_)
    settings_.WriteSetting("Config", "Targets", std::to_string(targets_));
  settings_.WriteSetting("Config", "hWnd", "");
  log_.LogMessage("QUIT");
  log_.Close();
}

}  // namespace app
