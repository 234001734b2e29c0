#pragma once

#include <string>

namespace runtime {

// Where the program keeps its files, settled at start-up.
struct AppPaths {
  // The folder of the settings and log files, ending in "/".
  std::string program_folder;
  // The executable's file name without extension ("Zeb_Duvuv").
  std::string exe_name = "Zeb_Duvuv";
  // The executable itself.
  std::string exe_path;
  // The settings file.
  std::string ini_path;
};

// The product's own name, which the settings file and its template carry.
inline constexpr char kProductName[] = "Zeb_Duvuv";

}  // namespace runtime
