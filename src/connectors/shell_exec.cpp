/*
 * Splits a command line into program and parameters, and logs a command before starting it.
 */
#include "connectors/shell_exec.h"

#include "connectors/connector_services.h"
#include "host/process_launcher.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace connectors {

CommandLine SplitCommandLine(std::string_view line) {
  std::size_t separator = std::string_view::npos;
  if (!line.empty() && line.front() == '"') {
    std::size_t quote = line.find('"', 1);
    // Without a closing quote, separator stays npos and the whole line is the program.
    if (quote != std::string_view::npos) separator = quote + 1;
  } else {
    separator = line.find(' ');
  }
  // A quoted program with nothing after it puts the separator at the line's end, which also leaves
  // the parameters empty.
  if (separator == std::string_view::npos || separator >= line.size())
    return {std::string(line), ""};
  // For "run.exe  -x", the program is "run.exe" and the parameters are "-x".
  std::string_view rest = line.substr(separator);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return {runtime::TrimTrailingBlanks(line.substr(0, separator)), std::string(rest)};
}

int ShellExecute(ConnectorServices& services, std::string_view program,
                 std::string_view parameters) {
  std::string line = "ShellExecute: Command=" + std::string(program);
  if (!parameters.empty()) line += ", Parameters=" + std::string(parameters);
  services.log.LogMessage(line, true, runtime::colour::kNormal);
  return services.processes.Launch(program, parameters);
}

}  // namespace connectors
