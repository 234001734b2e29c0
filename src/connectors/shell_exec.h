#pragma once

#include <string>
#include <string_view>

namespace connectors {

struct ConnectorServices;

struct CommandLine {
  std::string program;
  std::string parameters;
  bool operator==(const CommandLine&) const = default;
};

// Splits a command line into program and parameters: a line that begins with a double quote
// has the program up to and including the next double quote, any other line up to its first
// blank. The program is right-trimmed, the parameters left-trimmed; a line without a
// separator is all program.
CommandLine SplitCommandLine(std::string_view line);

// Logs "ShellExecute: Command=<program>[, Parameters=<parameters>]" and starts the program
// without waiting for it. Returns 0, or the errno of the failure.
int ShellExecute(ConnectorServices& services, std::string_view program,
                 std::string_view parameters);

}  // namespace connectors
