#include "connectors/file_target.h"

#include <cerrno>
#include <memory>

#include "connectors/connector_services.h"
#include "connectors/target_templates.h"
#include "host/clock.h"
#include "host/date.h"
#include "host/files.h"
#include "ports/slot_table.h"
#include "runtime/app_paths.h"
#include "runtime/error_reporting.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "runtime/text.h"

namespace connectors {
namespace {

constexpr char kFilePathDefault[] = "%PunchDate% punches.txt";
// The slot's handle while its file is open (the file itself is the slot's resource).
constexpr std::int64_t kFileHandle = 1;

// The open file of a FILE slot.
struct FileResource final : ports::PortResource {
  host::AppendFile file;
};

}  // namespace

std::string ResolveFilePath(const std::string& file_path, const std::string& folder,
                            const std::string& today) {
  std::string path = runtime::ReplaceAll(file_path, "%AppPath%", folder);
  path = runtime::ReplaceAll(path, "%PunchDate%", today);
  if (path.find('/') == std::string::npos) path = folder + path;
  return path;
}

void FileOpen(ConnectorServices& services, int slot) {
  ports::PortSlot& port = services.slots.slot(slot);
  runtime::ReadOptions options;
  options.strip_comment = true;  // "FilePath = x.txt  # note" names x.txt
  options.slot = slot;
  std::string setting = services.settings.ReadINI("FILE", "FilePath", kFilePathDefault, options);
  const std::string& folder = services.paths.program_folder;
  std::string path = ResolveFilePath(setting, folder, host::FormatYmd(services.clock.Now()));

  auto resource = std::make_unique<FileResource>();
  int err = resource->file.Open(path);
  if (err != 0) {
    services.errors.CheckError(port.name + ".FileOpen", err);
    FileClose(services, slot);
    return;
  }
  port.resource = std::move(resource);
  port.handle = kFileHandle;
  std::string shown = path;
  if (!folder.empty() && shown.starts_with(folder))
    shown = "%AppPath%" + shown.substr(folder.size());
  services.slots.SetChooserText(slot, shown);
}

void FileClose(ConnectorServices& services, int slot) {
  ports::PortSlot& port = services.slots.slot(slot);
  port.resource.reset();
  port.handle = ports::kNoHandle;
}

void OpenFileTarget(ConnectorServices& services, int slot) {
  FileOpen(services, slot);
  ports::PortSlot& port = services.slots.slot(slot);
  if (port.handle == ports::kNoHandle) return;
  std::string output = ReadTemplateAtConnect(services, slot, ports::kind::kFILE);
  services.log.LogMessage(port.name + ".FILE: Output=" + output, services.flags.debug,
                          runtime::colour::kNormal);
}

void FilePunch(ConnectorServices& services, int slot, core::PunchRecord& record) {
  ports::PortSlot& port = services.slots.slot(slot);
  std::string text =
      PunchText(services, ReadTemplateForPunch(services, slot, ports::kind::kFILE), record);
  services.log.LogMessage(port.name + ".FILE.FilePunch: " + text, services.flags.debug,
                          runtime::colour::kNormal);
  text = ExpandNewLines(text);

  auto* resource = dynamic_cast<FileResource*>(port.resource.get());
  int err = resource != nullptr ? resource->file.Append(text) : EBADF;
  if (err != 0) {
    services.errors.CheckError(port.name + ".FilePunch", err);
    services.slots.SetColor(slot, ports::toggle_colour::kFailed, "last punch failed!");
  } else {
    services.slots.SetColor(slot, ports::toggle_colour::kActive, "active, ready");
  }
}

}  // namespace connectors
