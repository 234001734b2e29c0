#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/options.h"
#include "host/clock.h"
#include "host/files.h"
#include "ui/console/console_window.h"

#ifdef ZEB_HAVE_QT
#include <QApplication>

#include "ui/qt/qt_window.h"
#endif

namespace {

#ifdef ZEB_HAVE_QT
// A display to open the window on (or a Qt platform chosen, such as offscreen).
bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}
#endif

int RunInTerminal(const app::Options& options) {
  host::SystemClock clock;
  ui::ConsoleWindow window(STDIN_FILENO, STDOUT_FILENO);
  app::Application application(clock, window, options);
  return application.Run();
}

}  // namespace

int main(int argc, char** argv) {
  // A stdout reader that went away or a file size limit must not end the relay: the writes
  // fail and are reported (a FILE target's punch fails visibly).
  host::FailWritesInsteadOfSignals();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  app::Options options = app::ParseOptions(arguments);
  if (!options.error.empty() || options.show_help) {
    std::fputs(app::UsageText(argv[0]).c_str(), options.error.empty() ? stdout : stderr);
    if (!options.error.empty()) std::fprintf(stderr, "%s\n", options.error.c_str());
    return options.error.empty() ? 0 : 2;
  }
  if (std::string refusal = app::PrepareFolder(options); !refusal.empty()) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return 2;
  }
  if (options.headless) return RunInTerminal(options);
#ifdef ZEB_HAVE_QT
  if (!HasDisplay()) {
    std::fputs("No display (DISPLAY, WAYLAND_DISPLAY): running in the terminal.\n", stderr);
    return RunInTerminal(options);
  }
  // SIGINT and SIGTERM are blocked before Qt starts its threads, so that they all leave
  // the signals to the window's descriptor.
  auto termination = std::make_unique<host::TerminationSignals>();
  QApplication qt_application(argc, argv);
  QApplication::setStyle("Fusion");
  QApplication::setApplicationName("Zeb_Duvuv");
  QApplication::setDesktopFileName("zeb_duvuv");
  host::SystemClock clock;
  ui::qt::QtWindow window(std::move(termination));
  app::Application application(clock, window, options);
  return application.Run();
#else
  std::fputs("This build has no window: running in the terminal.\n", stderr);
  return RunInTerminal(options);
#endif
}
