#include "connectors/file_target.h"

#include <fmt/format.h>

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

// The open file of a FILE slot and the path it was opened by, which the punches follow.
struct FileResource final : ports::PortResource {
  host::RecordFile file;
  std::string path;
};

// The error line of a file operation, followed by the file it concerns.
void ReportFileError(ConnectorServices& services, const std::string& context, int err,
                     const std::string& path) {
  services.errors.CheckError(context, err);
  services.log.LogMessage("+, file '" + path + "'", true, runtime::colour::kError);
}

// Makes sure the punch goes to the file the path names now: a file deleted, renamed or
// replaced (or its folder) since it was opened is opened again, created where it is missing.
// False when that failed (reported).
bool FollowPath(ConnectorServices& services, const std::string& name, FileResource& resource) {
  using PathState = host::RecordFile::PathState;
  if (resource.file.IsOpen()) {
    PathState state = resource.file.CheckPath();
    if (state == PathState::kSameFile || state == PathState::kUnknown) return true;
  }
  const bool existed = host::StatFile(resource.path).exists;
  resource.file.Close();
  int err = resource.file.Open(resource.path);
  if (err != 0) {
    ReportFileError(services, name + ".FileOpen", err, resource.path);
    return false;
  }
  services.log.LogMessage(
      fmt::format("{}.FilePunch.WARNING: File '{}' {}", name, resource.path,
                  existed ? "was replaced by another file: writing to that one now"
                          : "was deleted or moved away: created it again"),
      true, runtime::colour::kWarning);
  return true;
}

}  // namespace

std::string ResolveFilePath(const std::string& file_path, const std::string& folder,
                            const std::string& today) {
  std::string path = runtime::ReplaceAll(file_path, "%AppPath%", folder);
  path = runtime::ReplaceAll(path, "%PunchDate%", today);
  if (!path.starts_with('/')) path = folder + path;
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

  // The chooser names the file, also when it failed to open (the connect line shows it).
  services.slots.SetChooserText(slot, path);
  auto resource = std::make_unique<FileResource>();
  resource->path = path;
  int err = resource->file.Open(path);
  if (err != 0) {
    ReportFileError(services, port.name + ".FileOpen", err, path);
    FileClose(services, slot);
    return;
  }
  port.resource = std::move(resource);
  port.handle = kFileHandle;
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

bool FilePunch(ConnectorServices& services, int slot, core::PunchRecord& record) {
  ports::PortSlot& port = services.slots.slot(slot);
  std::string text =
      PunchText(services, ReadTemplateForPunch(services, slot, ports::kind::kFILE), record);
  services.log.LogMessage(port.name + ".FILE.FilePunch: " + text, services.flags.debug,
                          runtime::colour::kNormal);
  text = ExpandNewLines(text);

  auto* resource = dynamic_cast<FileResource*>(port.resource.get());
  bool written = false;
  if (resource == nullptr) {
    services.errors.CheckError(port.name + ".FilePunch", EBADF);
  } else if (FollowPath(services, port.name, *resource)) {
    // One write per punch, so that other writers of the file never tear its lines; what
    // the file could not take whole is taken out again.
    int err = resource->file.AppendRecord(text);
    if (err != 0) ReportFileError(services, port.name + ".FilePunch", err, resource->path);
    written = err == 0;
  }
  if (written) {
    services.slots.SetColor(slot, ports::toggle_colour::kActive, "active, ready");
  } else {
    services.slots.SetColor(slot, ports::toggle_colour::kFailed, "last punch failed!");
  }
  return written;
}

}  // namespace connectors
