#include "connectors/sql_tokens.h"

#include "core/substitute_tokens.h"
#include "runtime/text.h"

namespace connectors {
namespace {

enum class Where { kCode, kSingleQuoted, kDoubleQuoted, kLineComment, kBlockComment };

// The value as it goes where the token stood: inside quotes as the content of that string
// or name; inside a comment without what could end it (line breaks in a "--" comment, "*" and
// "/" in a /* */ one, which become blanks); in code as it is.
void AppendValue(std::string& out, const std::string& value, Where where) {
  // An empty value would join a "*" before the token and a "/" after it into the comment's end.
  if (where == Where::kBlockComment && value.empty()) {
    out += ' ';
    return;
  }
  const char quote = where == Where::kSingleQuoted   ? '\''
                     : where == Where::kDoubleQuoted ? '"'
                                                     : '\0';
  for (const char c : value) {
    if (where == Where::kLineComment && (c == '\n' || c == '\r')) {
      out += ' ';
    } else if (where == Where::kBlockComment && (c == '*' || c == '/')) {
      out += ' ';
    } else {
      out += c;
      if (quote != '\0' && c == quote) out += quote;
    }
  }
}

// Moves the scan over the character at `i` (two for "--", "/*", "*/" and a doubled quote);
// returns how many it took.
std::size_t Advance(Where& where, std::string_view text, std::size_t i) {
  const char c = text[i];
  const char next = i + 1 < text.size() ? text[i + 1] : '\0';
  switch (where) {
    case Where::kCode:
      if (c == '\'') {
        where = Where::kSingleQuoted;
      } else if (c == '"') {
        where = Where::kDoubleQuoted;
      } else if (c == '-' && next == '-') {
        where = Where::kLineComment;
        return 2;
      } else if (c == '/' && next == '*') {
        where = Where::kBlockComment;
        return 2;
      }
      return 1;
    case Where::kSingleQuoted:
    case Where::kDoubleQuoted: {
      const char quote = where == Where::kSingleQuoted ? '\'' : '"';
      if (c != quote) return 1;
      if (next == quote) return 2;  // a quote inside the string or name
      where = Where::kCode;
      return 1;
    }
    case Where::kLineComment:
      if (c == '\n' || c == '\r') where = Where::kCode;
      return 1;
    case Where::kBlockComment:
      if (c == '*' && next == '/') {
        where = Where::kCode;
        return 2;
      }
      return 1;
  }
  return 1;
}

}  // namespace

std::string SubstituteSqlTokens(core::TokenSubstitution& tokens, std::string_view command,
                                core::PunchRecord& record) {
  std::string out;
  out.reserve(command.size() + 16);
  Where where = Where::kCode;
  std::size_t i = 0;
  while (i < command.size()) {
    const char c = command[i];
    if (c == '%') {
      std::size_t close = command.find('%', i + 1);
      if (close != std::string_view::npos && close > i + 1) {
        std::string_view candidate = command.substr(i, close - i + 1);
        std::string value = tokens.SubstituteTokens(candidate, record, core::kAllTokens);
        if (value != candidate) {
          AppendValue(out, value, where);
          i = close + 1;
          continue;
        }
      }
      out += c;
      ++i;
      continue;
    }
    const std::size_t take = Advance(where, command, i);
    out.append(command.substr(i, take));
    i += take;
  }
  return out;
}

std::string JoinSqlStatements(const std::vector<std::string>& commands) {
  std::string joined;
  for (const std::string& command : commands) {
    std::string statement = runtime::TrimTrailingBlanks(command);
    while (!statement.empty() &&
           (statement.back() == '\n' || statement.back() == '\r' || statement.back() == '\t'))
      statement.pop_back();
    if (!joined.empty()) joined += '\n';
    joined += statement;
    if (statement.empty() || statement.back() == ';') continue;
    Where where = Where::kCode;
    for (std::size_t i = 0; i < statement.size();) i += Advance(where, statement, i);
    // A ";" at the end of a line comment would be part of the comment.
    joined += where == Where::kLineComment ? "\n;" : ";";
  }
  return joined;
}

}  // namespace connectors
