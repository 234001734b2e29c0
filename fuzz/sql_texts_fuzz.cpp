// libFuzzer target: the SQL texts of the ODBC target (SubstituteSqlTokens, JoinSqlStatements,
// OdbcDisplayText and MaskOdbcPasswords).
//
// Input: the command template, then after a NUL the value of user token "A", after another
// NUL the value of user token "B" (the values go into the settings file as the user would
// write them; the value the substitution uses is asked of it). Built-in tokens
// (%ChipNr%, %PunchTime%, ...) come with a fixed punch.
//
// A run fails when
// - the text between the tokens is not the template's, or a value comes out other than as
//   itself (inside '...' or "..." with its quotes doubled, inside a comment with what could
//   end it blanked, in code as it is);
// - a value substituted inside quotes or a comment ends it: the result, scanned with the
//   quote rules, is in the same quote state after each such value as the template was where
//   the token stood (checked for every quoted value until a value outside quotes has been
//   put in, since that one may change the state by the user's choice);
// - a statement joined for one call that ends outside quotes and comments is not followed
//   by a ";" that the quote rules see as code, or the statements' texts are not kept.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/odbc_display_text.h"
#include "connectors/sql_tokens.h"
#include "core/punch_record.h"
#include "core/station_modes.h"
#include "core/station_registry.h"
#include "core/substitute_tokens.h"
#include "fuzz_temp_folder.h"
#include "host/fake_clock.h"
#include "runtime/app_paths.h"
#include "runtime/error_reporting.h"
#include "runtime/ini_file.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "ui/scripted_window.h"

namespace {

enum class Where { kCode, kSingle, kDouble, kLineComment, kBlockComment };

const char* Name(Where where) {
  switch (where) {
    case Where::kCode:
      return "code";
    case Where::kSingle:
      return "'...'";
    case Where::kDouble:
      return "\"...\"";
    case Where::kLineComment:
      return "-- comment";
    case Where::kBlockComment:
      return "/* comment */";
  }
  return "?";
}

// The quote rules, written out on their own: '...' and "..." with a doubled quote inside,
// outside them "--" to the line's end and /* ... */ as comments. Scans text[from, to) from
// the state `where`; returns the state at `to`. A pair that straddles `to` is taken whole,
// so the scan may end past `to`: `*end` says where.
Where Scan(std::string_view text, std::size_t from, std::size_t to, Where where,
           std::size_t* end = nullptr) {
  std::size_t i = from;
  while (i < to) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (where == Where::kCode) {
      if (c == '\'')
        where = Where::kSingle;
      else if (c == '"')
        where = Where::kDouble;
      else if (c == '-' && next == '-')
        where = Where::kLineComment, ++i;
      else if (c == '/' && next == '*')
        where = Where::kBlockComment, ++i;
    } else if (where == Where::kSingle || where == Where::kDouble) {
      const char quote = where == Where::kSingle ? '\'' : '"';
      if (c == quote) {
        if (next == quote)
          ++i;
        else
          where = Where::kCode;
      }
    } else if (where == Where::kLineComment) {
      if (c == '\n' || c == '\r') where = Where::kCode;
    } else if (c == '*' && next == '/') {
      where = Where::kCode;
      ++i;
    }
    ++i;
  }
  if (end != nullptr) *end = i;
  return where;
}

[[noreturn]] void Fail(const std::string& what, std::string_view command, std::string_view sent) {
  std::fprintf(stderr, "sql_texts_fuzz: %s\n  template: [%.*s]\n  result:   [%.*s]\n", what.c_str(),
               static_cast<int>(command.size()), command.data(), static_cast<int>(sent.size()),
               sent.data());
  std::abort();
}

struct World {
  World() : ini(folder.path + "Zeb_Duvuv.ini") {
    clock.Set(45415.5);
    paths.program_folder = folder.path;
    log.KeepInMemory();
  }

  fuzz_support::TempFolder folder{"sql_texts_fuzz"};
  host::FakeClock clock;
  ui::ScriptedWindow window;
  runtime::AppPaths paths;
  runtime::Log log{clock, window, paths};
  runtime::ErrorReporting errors{log, window, runtime::ProductInfo{}};
  runtime::IniFile ini;
  runtime::Settings settings{ini, log, errors};
  core::EmptyStationRegistry registry;
  core::StationModes modes{settings, window, registry};
  core::TokenSubstitution tokens{settings, modes, clock};
};

World& TheWorld() {
  static World world;
  return world;
}

core::PunchRecord Punch() {
  core::PunchRecord punch;
  punch.ChipNr = 123456;
  punch.CodeNr = 31;
  punch.PunchTime = 45415.421562;
  return punch;
}

// SubstituteSqlTokens against the template scanned on its own.
void CheckSubstitution(World& world, std::string_view command) {
  core::PunchRecord record = Punch();
  const std::string sent = connectors::SubstituteSqlTokens(world.tokens, command, record);

  std::size_t at = 0;  // in `sent`
  Where template_where = Where::kCode;
  Where sent_where = Where::kCode;
  bool states_comparable = true;  // no value outside quotes put in yet
  std::size_t i = 0;              // in `command`
  std::size_t scanned = 0;        // `command` scanned up to here (a pair may run past i)
  while (i < command.size()) {
    std::size_t close = command[i] == '%' ? command.find('%', i + 1) : std::string_view::npos;
    std::string value;
    bool token = false;
    if (close != std::string_view::npos && close > i + 1) {
      const std::string candidate(command.substr(i, close - i + 1));
      core::PunchRecord again = Punch();
      value = world.tokens.SubstituteTokens(candidate, again, core::kAllTokens);
      token = value != candidate;
    }
    if (!token) {
      if (at >= sent.size() || sent[at] != command[i]) Fail("template text changed", command, sent);
      ++at;
      ++i;
      continue;
    }
    // The template's state where the token stands.
    if (scanned < i) template_where = Scan(command, scanned, i, template_where, &scanned);
    // No pair of the rules holds a "%", so none runs past the token.
    if (scanned != i) Fail("the scan ran past a token", command, sent);
    const bool quoted = template_where == Where::kSingle || template_where == Where::kDouble;
    const bool line_comment = template_where == Where::kLineComment;
    const bool block_comment = template_where == Where::kBlockComment;
    // A value inside quotes or a comment must leave the state as it found it.
    const bool guarded = quoted || line_comment || block_comment;
    if (guarded && states_comparable) {
      std::size_t sent_scanned = 0;
      sent_where = Scan(sent, 0, at, Where::kCode, &sent_scanned);
      if (sent_scanned != at || sent_where != template_where)
        Fail(std::string("state before a value is ") + Name(sent_where) + ", the template's " +
                 Name(template_where),
             command, sent);
    }
    const char quote = template_where == Where::kSingle ? '\'' : '"';
    std::string expected;
    if (block_comment && value.empty()) expected = " ";
    for (const char c : value) {
      if ((line_comment && (c == '\n' || c == '\r')) || (block_comment && (c == '*' || c == '/'))) {
        expected += ' ';
        continue;
      }
      expected += c;
      if (quoted && c == quote) expected += c;
    }
    if (sent.compare(at, expected.size(), expected) != 0)
      Fail("value \"" + value + "\" not put in as itself", command, sent);
    if (guarded) {
      std::size_t end = 0;
      const Where after = Scan(sent, at, at + expected.size(), template_where, &end);
      if (after != template_where || end != at + expected.size())
        Fail(std::string("value \"") + value + "\" inside " + Name(template_where) +
                 " leaves the scan in " + Name(after),
             command, sent);
    } else {
      states_comparable = false;
    }
    at += expected.size();
    i = close + 1;
    scanned = i;  // the token's name holds no quote: the state goes on as it was
  }
  if (at != sent.size()) Fail("text after the template's end", command, sent);
}

void CheckJoin(const std::vector<std::string>& commands) {
  const std::string joined = connectors::JoinSqlStatements(commands);
  std::string_view rest = joined;
  // Each statement as it was (blanks and line ends at its end dropped), then where it ends
  // outside quotes and comments a ";" the scan sees as code.
  for (std::size_t n = 0; n < commands.size(); ++n) {
    std::string statement = commands[n];
    while (!statement.empty() && statement.back() == ' ') statement.pop_back();
    while (!statement.empty() &&
           (statement.back() == '\t' || statement.back() == '\n' || statement.back() == '\r'))
      statement.pop_back();
    if (rest.size() < joined.size()) {  // a line feed after what came before
      if (rest.empty() || rest.front() != '\n')
        Fail("statements not one per line", statement, joined);
      rest.remove_prefix(1);
    }
    if (rest.substr(0, statement.size()) != statement) Fail("statement changed", statement, joined);
    rest.remove_prefix(statement.size());
    if (statement.empty() || statement.back() == ';') continue;
    const Where where = Scan(statement, 0, statement.size(), Where::kCode);
    if (where == Where::kCode || where == Where::kLineComment) {
      const std::string_view end = where == Where::kCode ? ";" : "\n;";
      if (rest.substr(0, end.size()) != end)
        Fail("statement not ended by \";\"", statement, joined);
      rest.remove_prefix(end.size());
    } else if (!rest.empty() && rest.front() == ';') {
      rest.remove_prefix(1);  // inside an open string or comment the ";" does no harm
    }
  }
  if (!rest.empty()) Fail("text after the last statement", "", joined);
}

void CheckConnectTexts(std::string_view connect) {
  const std::string shown = connectors::OdbcDisplayText(connect);
  // The text is made of parts of the connection string and at most three joiners.
  if (shown.size() > connect.size() + 6) Fail("display text longer than its parts", connect, shown);
  const std::string masked = connectors::MaskOdbcPasswords(connect);
  if (masked.size() > connect.size() + 3 * (connect.size() / 2 + 1))
    Fail("masked text too long", connect, masked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (int n = 0; n < 2; ++n) {
    const std::size_t nul = input.find('\0', start);
    if (nul == std::string_view::npos) break;
    parts.push_back(input.substr(start, nul - start));
    start = nul + 1;
  }
  parts.push_back(input.substr(start));
  while (parts.size() < 3) parts.emplace_back();
  const std::string_view command = parts[0];

  World& world = TheWorld();
  // Settings lines hold no NUL; a line feed makes a continuation line (a value over lines).
  world.ini.WriteString("SubstitutionTokens", "A", parts[1]);
  world.ini.WriteString("SubstitutionTokens", "B", parts[2]);

  CheckSubstitution(world, command);
  CheckJoin({std::string(command), std::string(parts[1]), std::string(parts[2])});
  CheckConnectTexts(command);
  return 0;
}
