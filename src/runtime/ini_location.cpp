#include "runtime/ini_location.h"

#include "host/files.h"
#include "runtime/app_paths.h"

namespace runtime {
namespace {

std::string TemplateOf(const std::string& ini_path) {
  return ini_path.substr(0, ini_path.size() - 4) + ".template.ini";
}

// Renames a shipped template into place; true when the file exists afterwards.
bool ExistsOrFromTemplate(const std::string& path) {
  if (host::FileExists(path)) return true;
  std::string template_path = TemplateOf(path);
  if (host::FileExists(template_path)) host::RenameFile(template_path, path);
  return host::FileExists(path);
}

}  // namespace

std::string LocateIniFile(const std::string& program_folder, const std::string& exe_name) {
  std::string own = program_folder + exe_name + ".ini";
  if (host::FileExists(own)) return own;
  if (exe_name == kProductName) {
    ExistsOrFromTemplate(own);
    return own;
  }
  std::string product = program_folder + kProductName + ".ini";
  if (ExistsOrFromTemplate(product)) return product;
  return own;
}

}  // namespace runtime
