#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/options.h"
#include "host/clock.h"
#include "host/files.h"
#include "ui/console/console_window.h"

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
  if (!options.headless)
    std::fputs("No window front end is built yet: running in the terminal.\n", stderr);

  host::SystemClock clock;
  ui::ConsoleWindow window(STDIN_FILENO, STDOUT_FILENO);
  app::Application application(clock, window, options);
  return application.Run();
}
