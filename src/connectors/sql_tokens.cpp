#include "connectors/sql_tokens.h"

#include "core/substitute_tokens.h"

namespace connectors {
namespace {

enum class Where { kCode, kSingleQuoted, kDoubleQuoted, kLineComment, kBlockComment };

// The value as it goes where the token stood: inside quotes as the content of that string
// or name, elsewhere (code, comments) as it is.
void AppendValue(std::string& out, const std::string& value, Where where) {
  const char quote = where == Where::kSingleQuoted   ? '\''
                     : where == Where::kDoubleQuoted ? '"'
                                                     : '\0';
  for (const char c : value) {
    out += c;
    if (quote != '\0' && c == quote) out += quote;
  }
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
    const char next = i + 1 < command.size() ? command[i + 1] : '\0';
    std::size_t take = 1;
    switch (where) {
      case Where::kCode:
        if (c == '\'') {
          where = Where::kSingleQuoted;
        } else if (c == '"') {
          where = Where::kDoubleQuoted;
        } else if (c == '-' && next == '-') {
          where = Where::kLineComment;
          take = 2;
        } else if (c == '/' && next == '*') {
          where = Where::kBlockComment;
          take = 2;
        }
        break;
      case Where::kSingleQuoted:
      case Where::kDoubleQuoted: {
        const char quote = where == Where::kSingleQuoted ? '\'' : '"';
        if (c == quote) {
          if (next == quote) {
            take = 2;  // a quote inside the string or name
          } else {
            where = Where::kCode;
          }
        }
        break;
      }
      case Where::kLineComment:
        if (c == '\n') where = Where::kCode;
        break;
      case Where::kBlockComment:
        if (c == '*' && next == '/') {
          where = Where::kCode;
          take = 2;
        }
        break;
    }
    out.append(command.substr(i, take));
    i += take;
  }
  return out;
}

}  // namespace connectors
