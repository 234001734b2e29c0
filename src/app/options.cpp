#include "app/options.h"

#include "host/files.h"
#include "host/system_info.h"

namespace app {

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--headless") {
      options.headless = true;
    } else if (argument == "--dir") {
      if (i + 1 >= arguments.size()) {
        options.error = "--dir needs a folder";
        return options;
      }
      options.folder = arguments[++i];
    } else if (argument.rfind("--dir=", 0) == 0) {
      options.folder = argument.substr(6);
    } else if (argument == "--help" || argument == "-h") {
      options.show_help = true;
    } else {
      options.error = "unknown option: " + argument;
      return options;
    }
  }
  return options;
}

std::string PrepareFolder(Options& options) {
  if (options.folder.empty() || host::IsDirectory(options.folder)) return {};
  int err = host::CreateFolders(options.folder);
  if (err != 0) {
    return "Zeb_Duvuv: the folder '" + options.folder + "' given by --dir cannot be made: " +
           host::SystemMessageText(err);
  }
  options.folder_created = true;
  return {};
}

std::string UsageText(const std::string& program) {
  return "Usage: " + program + " [--headless] [--dir DIR]\n"
         "  --headless  run in the terminal without a window; each input line is an operator\n"
         "              action (\":quit\" closes the program)\n"
         "  --dir DIR   keep the settings and log files in DIR instead of the program folder\n";
}

}  // namespace app
