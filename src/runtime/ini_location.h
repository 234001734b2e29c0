#pragma once

#include <string>

namespace runtime {

// The settings file of a program folder (ending in "/") for the executable's base name:
// "<name>.ini", else "Zeb_Duvuv.ini"; a missing file is made from its ".template.ini"
// by renaming it. Errors of these file operations are ignored.
std::string LocateIniFile(const std::string& program_folder, const std::string& exe_name);

}  // namespace runtime
