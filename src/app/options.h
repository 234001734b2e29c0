#pragma once

#include <string>
#include <vector>

namespace app {

struct Options {
  bool headless = false;
  // Used in place of the program folder for the settings and log files.
  std::string folder;
  bool show_help = false;
  // Set when the command line could not be understood.
  std::string error;
};

Options ParseOptions(const std::vector<std::string>& arguments);
std::string UsageText(const std::string& program);

}  // namespace app
