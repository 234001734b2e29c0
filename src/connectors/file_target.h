#pragma once

#include <string>

#include "core/punch_record.h"

namespace connectors {

struct ConnectorServices;

// The FILE target (kind 15): every punch appends its text to one file, kept open while the
// target is connected.
//
// Section "FILE", read with the slot so that a "FILE@<slot name>" section applies:
//   FilePath  the file; "%AppPath%" is the program folder, "%PunchDate%" today's date
//             (yyyy-mm-dd); a relative path lies in the program folder.
//   Output    the text per punch (tokens of the punch and the user's, "%NewLine%" = CR LF).

// The file a FilePath value names: `folder` is the program folder (ending in "/"),
// `today` the date text for "%PunchDate%".
std::string ResolveFilePath(const std::string& file_path, const std::string& folder,
                            const std::string& today);

// Opens the file of the slot; success leaves a handle other than -1 in the slot. The chooser
// shows the file's full path (also after a failure, for the connect error line).
void FileOpen(ConnectorServices& services, int slot);
// Releases the file; the handle is -1 afterwards.
void FileClose(ConnectorServices& services, int slot);
// The open operation of the kind: FileOpen, then the template (written when missing).
void OpenFileTarget(ConnectorServices& services, int slot);
// Appends the punch's text to the file in one write and shows the outcome in the slot's
// toggle. The file the path names now gets it: a file deleted, renamed or replaced since
// the connect is opened again (created where missing), with a warning. False when the text
// could not be written (reported): the punch was not delivered.
bool FilePunch(ConnectorServices& services, int slot, core::PunchRecord& record);

}  // namespace connectors
