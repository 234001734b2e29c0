#pragma once

#include <string>
#include <vector>

namespace app {

struct Options {
  bool headless = false;
  // Used in place of the program folder for the settings and log files.
  std::string folder;
  // The folder did not exist and was made at start (PrepareFolder).
  bool folder_created = false;
  bool show_help = false;
  // Set when the command line could not be understood.
  std::string error;
};

Options ParseOptions(const std::vector<std::string>& arguments);
// Makes the --dir folder, with its parents, when it does not exist yet. Returns the one line
// that refuses the start when it cannot be made, else "".
std::string PrepareFolder(Options& options);
std::string UsageText(const std::string& program);

}  // namespace app
