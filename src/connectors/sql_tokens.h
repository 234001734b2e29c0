#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/punch_record.h"

namespace core {
class TokenSubstitution;
}

namespace connectors {

// The punch's tokens and the user's substituted into an SQL command so that a value cannot
// change the command: inside '...' every ' of the value is doubled, inside "..." every ".
// Inside a comment a value cannot end it: its line breaks ("--") or its "*" and "/" (/* */)
// become blanks (an empty value one blank). In code a value stands as it is (a user token
// may name a table). Quotes inside comments count for nothing; a "--" comment ends at a line
// feed or carriage return. Backslashes are literal (standard SQL). A "%" that does not begin
// a token the substitution knows is plain text ("LIKE '%abc%'").
std::string SubstituteSqlTokens(core::TokenSubstitution& tokens, std::string_view command,
                                core::PunchRecord& record);

// A punch's commands as one call for a database that takes several statements at once:
// one per line, each ended by ";" where it has none (a database that needs the separator,
// PostgreSQL, would otherwise read the lines as one statement).
std::string JoinSqlStatements(const std::vector<std::string>& commands);

}  // namespace connectors
