/*
 * Connects, disconnects and delivers punches for the SendKeys and ShellExec targets. Opening reads
 * the slot's template, writing its default when missing, and shows it in the chooser. Each punch
 * rereads the template, substitutes the punch's tokens and expands %NewLine%. It then either types
 * the text as keys or splits it into a program and parameters and runs it. Key errors and system
 * errors both go through CheckError, which decides whether the toggle shows failed or active.
 */
#include "connectors/simple_punch.h"

#include <cstdint>
#include <string>

#include "connectors/connector_services.h"
#include "connectors/send_keys.h"
#include "connectors/shell_exec.h"
#include "connectors/target_templates.h"
#include "ports/slot_table.h"
#include "runtime/error_reporting.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "ui/window.h"

namespace connectors {
namespace {

// Zero marks the slot as connected although no resource is held; CloseSimpleTarget sets
// ports::kNoHandle instead.
constexpr std::int64_t kNoResourceHandle = 0;

}  // namespace

void OpenSimpleTarget(ConnectorServices& services, int slot) {
  std::int32_t kind = services.slots.slot(slot).kind;
  std::string template_text = ReadTemplateAtConnect(services, slot, kind);
  services.slots.SetChooserText(slot, template_text);
  services.slots.slot(slot).handle = kNoResourceHandle;
}

void CloseSimpleTarget(ConnectorServices& services, int slot) {
  services.slots.slot(slot).handle = ports::kNoHandle;
}

bool SimplePunch(ConnectorServices& services, int slot, core::PunchRecord& record) {
  ports::PortSlot& port = services.slots.slot(slot);
  std::int32_t kind = port.kind;
  // Any other kind is reported and fails before a template is read.
  if (kind != ports::kind::kSendKeys && kind != ports::kind::kShellExec) {
    services.slots.ReportInvalidProtocol(slot, ".SimplePunch");
    return false;
  }
  // The template is read again for every punch, so an edit made while connected takes effect; it
  // is empty when the key is missing.
  std::string template_text = ReadTemplateForPunch(services, slot, kind);
  services.slots.SetChooserText(slot, template_text);
  std::string text = PunchText(services, template_text, record);
  if (kind == ports::kind::kSendKeys) {
    // This is logged before %NewLine% is expanded, so the log line shows the token rather than a
    // line break.
    services.log.LogMessage(port.name + ".SendKeys.SimplePunch: " + text, services.flags.debug,
                            runtime::colour::kNormal);
  }
  text = ExpandNewLines(text);

  // These stay 0 and empty when typing is skipped, so CheckError sees no error and the punch
  // counts as delivered.
  int number = 0;
  std::string message;
  int system_error = 0;
  if (kind == ports::kind::kSendKeys) {
    if (!services.window.IsForeground()) {
      SendKeysResult sent = SendKeys(services, text, true, slot);
      number = sent.number;
      message = sent.message;
    }
  } else {
    // As in the ShellExec default, the first part is the program and the rest are its parameters.
    CommandLine command = SplitCommandLine(text);
    system_error = ShellExecute(services, command.program, command.parameters);
  }

  if (services.errors.CheckError(port.name + ".SimplePunch", number, message, system_error)) {
    services.slots.SetColor(slot, ports::toggle_colour::kFailed, "last punch failed!");
    return false;
  }
  services.slots.SetColor(slot, ports::toggle_colour::kActive, "active, ready");
  return true;
}

}  // namespace connectors
