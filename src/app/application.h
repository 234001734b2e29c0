#pragma once

#include <memory>
#include <string>

#include "app/options.h"
#include "host/clock.h"
#include "host/single_instance.h"
#include "runtime/app_paths.h"
#include "runtime/error_reporting.h"
#include "runtime/ini_file.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/startup_sequence.h"
#include "ui/window.h"

namespace app {

// The application object: owns what lives for the run, runs the start-up sequence, the
// window's loop and the shutdown sequence.
class Application : public ui::WindowEvents {
 public:
  Application(host::Clock& clock, ui::Window& window, Options options);

  // Start-up, the loop until the window closes, shutdown. Returns the exit code.
  int Run();

  bool CloseRequested() override;
  void OperatorLine(const std::string& line) override;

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
  void ReadPunchBeep();
  void Shutdown();

  host::Clock& clock_;
  ui::Window& window_;
  Options options_;
  runtime::AppPaths paths_;
  runtime::Log log_;
  runtime::ErrorReporting errors_;
  runtime::IniFile ini_;
  runtime::Settings settings_;
  runtime::StartupSequence startup_;
  std::unique_ptr<host::SingleInstance> instance_;

  bool debug_ = false;
  bool punch_beep_ = false;
  int targets_ = 1;
};

}  // namespace app
