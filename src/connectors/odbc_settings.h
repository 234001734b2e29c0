#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace core {
class TokenSubstitution;
}
namespace runtime {
class Settings;
struct AppPaths;
}  // namespace runtime

namespace connectors {

// What an ODBC slot reads at connect from section "ODBC" ("ODBC@Target2" overrides it).
// No comment is cut off the values: SQL and passwords may hold "#".

// Connect (written as "UNDEFINED" when missing) with %AppPath% and the user's tokens
// replaced.
std::string ReadOdbcConnect(runtime::Settings& settings, const runtime::AppPaths& paths,
                            core::TokenSubstitution& tokens, int slot);
// Whether a connection string or command is set: not empty and not "UNDEFINED".
bool OdbcValueDefined(std::string_view value);
// Command alone when it is set; else Command1 (written as "UNDEFINED" when missing) ..
// Command9 up to the first one not set.
std::vector<std::string> ReadOdbcCommands(runtime::Settings& settings, int slot);

// "%AppPath%" replaced by the program folder without its trailing "/"; a "\" right after
// the token is taken as "/" ("%AppPath%\punches.db").
std::string ExpandAppPath(std::string_view text, std::string_view program_folder);

}  // namespace connectors
