/*
 * Reads an ODBC slot's connection string and command list from the settings; only the connection
 * string gets %AppPath% and the user's tokens replaced.
 */
#include "connectors/odbc_settings.h"

#include <fmt/format.h>

#include "core/punch_record.h"
#include "core/substitute_tokens.h"
#include "runtime/app_paths.h"
#include "runtime/settings.h"
#include "runtime/text.h"

namespace connectors {
namespace {

constexpr char kSection[] = "ODBC";
constexpr char kUndefined[] = "UNDEFINED";
constexpr int kMaxCommands = 9;

}  // namespace

std::string ExpandAppPath(std::string_view text, std::string_view program_folder) {
  std::string_view folder = program_folder;
  // A lone "/" is kept, so the root folder still expands to "/".
  if (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  // "%AppPath%\name" as written on Windows names the same file here.
  std::string slashed = runtime::ReplaceAll(text, "%AppPath%\\", std::string(folder) + "/");
  return runtime::ReplaceAll(slashed, "%AppPath%", folder);
}

bool OdbcValueDefined(std::string_view value) {
  return !value.empty() && value != kUndefined;
}

std::string ReadOdbcConnect(runtime::Settings& settings, const runtime::AppPaths& paths,
                            core::TokenSubstitution& tokens, int slot) {
  std::string connect =
      settings.ReadINI(kSection, "Connect", kUndefined, {.write_if_missing = true, .slot = slot});
  core::PunchRecord none;
  return tokens.SubstituteTokens(ExpandAppPath(connect, paths.program_folder), none,
                                 core::kUserTokens);
}

std::vector<std::string> ReadOdbcCommands(runtime::Settings& settings, int slot) {
  std::vector<std::string> commands;
  std::string single = settings.ReadINI(kSection, "Command", kUndefined, {.slot = slot});
  // A set Command shuts out Command1 to Command9.
  if (OdbcValueDefined(single)) {
    commands.push_back(std::move(single));
    return commands;
  }
  // Reading stops at the first gap: with Command1 and Command3 set, only Command1 is returned.
  for (int n = 1; n <= kMaxCommands; ++n) {
    std::string command = settings.ReadINI(kSection, fmt::format("Command{}", n), kUndefined,
                                           {.write_if_missing = n == 1, .slot = slot});
    if (!OdbcValueDefined(command)) break;
    commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace connectors
