#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/punch_record.h"

namespace connectors {

struct ConnectorServices;

// The text templates of the FILE, SendKeys and ShellExec targets: section = the kind's name,
// key "Command" for ShellExec and "Output" otherwise.
inline constexpr std::string_view kFileOutputDefault =
    "%PunchDate% %PunchTime%: ChipNr %ChipNr% punched CodeNr %CodeNr%.%NewLine%";
inline constexpr std::string_view kSendKeysOutputDefault =
    "%PunchDate% %PunchTime%: ChipNr %ChipNr% punched CodeNr %CodeNr%.{ENTER}";
// Shows the punch and waits 3 seconds: program, blank, parameters.
inline constexpr std::string_view kShellExecCommandDefault =
    "sh -c 'echo ChipNr=%ChipNr%, CodeNr=%CodeNr%, Time=%PunchTime%; sleep 3'";

std::string_view TemplateKey(std::int32_t kind);
std::string_view TemplateDefault(std::int32_t kind);

// At connect: the template of the slot's kind, its default written into the file when the
// key is missing. For a punch: the template as it is now (empty when missing).
std::string ReadTemplateAtConnect(ConnectorServices& services, int slot, std::int32_t kind);
std::string ReadTemplateForPunch(ConnectorServices& services, int slot, std::int32_t kind);

// The punch's text of a template: the tokens of the punch and the user's tokens replaced,
// and "%AppPath%" replaced by the program folder. "%NewLine%" stays.
std::string PunchText(ConnectorServices& services, std::string_view template_text,
                      core::PunchRecord& record);

// "%NewLine%" replaced by CR LF.
std::string ExpandNewLines(std::string_view text);

}  // namespace connectors
