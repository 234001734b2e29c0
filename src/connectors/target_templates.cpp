/*
 * Maps a target kind to its template key and default, reads the slot's template and turns it into
 * a punch's text. Reads at connect write the default into the settings when the key is missing.
 * Reads for a punch pass an empty default and write nothing. PunchText leaves %NewLine% in place
 * for ExpandNewLines, which callers apply as a separate step.
 */
#include "connectors/target_templates.h"

#include "connectors/connector_services.h"
#include "core/substitute_tokens.h"
#include "ports/port_kind.h"
#include "runtime/app_paths.h"
#include "runtime/settings.h"
#include "runtime/text.h"

namespace connectors {

std::string_view TemplateKey(std::int32_t kind) {
  // Every kind but ShellExec uses Output, FILE included.
  return kind == ports::kind::kShellExec ? "Command" : "Output";
}

std::string_view TemplateDefault(std::int32_t kind) {
  switch (kind) {
    case ports::kind::kFILE:
      return kFileOutputDefault;
    case ports::kind::kSendKeys:
      return kSendKeysOutputDefault;
    case ports::kind::kShellExec:
      return kShellExecCommandDefault;
    default:
      // Kinds without a template get an empty default.
      return "";
  }
}

std::string ReadTemplateAtConnect(ConnectorServices& services, int slot, std::int32_t kind) {
  runtime::ReadOptions options;
  options.write_if_missing = true;
  options.slot = slot;
  return services.settings.ReadINI(ports::KindName(kind), TemplateKey(kind), TemplateDefault(kind),
                                   options);
}

std::string ReadTemplateForPunch(ConnectorServices& services, int slot, std::int32_t kind) {
  runtime::ReadOptions options;
  options.slot = slot;
  return services.settings.ReadINI(ports::KindName(kind), TemplateKey(kind), "", options);
}

std::string PunchText(ConnectorServices& services, std::string_view template_text,
                      core::PunchRecord& record) {
  std::string text = services.tokens.SubstituteTokens(template_text, record, core::kAllTokens);
  return runtime::ReplaceAll(text, "%AppPath%", services.paths.program_folder);
}

std::string ExpandNewLines(std::string_view text) {
  return runtime::ReplaceAll(text, "%NewLine%", "\r\n");
}

}  // namespace connectors
