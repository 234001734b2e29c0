#include "host/odbc_diagnostics.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

namespace host {
namespace {

// A driver that keeps adding records (one per row of a failed batch) is not read to the end.
constexpr SQLSMALLINT kMaxRecords = 20;

// A message on one line: a run of blanks that holds a line break or a tab (psqlODBC writes
// "...;\nError while executing the query", libpq "\n\tIs the server running ...") becomes one
// blank; the blanks at the ends go.
std::string OneLine(std::string_view text) {
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!std::isspace(static_cast<unsigned char>(text[at]))) {
      line += text[at++];
      continue;
    }
    std::size_t end = at;
    bool breaks = false;
    while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end]))) {
      breaks = breaks || text[end] != ' ';
      ++end;
    }
    if (!line.empty() && end < text.size())
      line += breaks ? std::string(" ") : std::string(text.substr(at, end - at));
    at = end;
  }
  return line;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  auto lower = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  auto hit = std::search(text.begin(), text.end(), part.begin(), part.end(),
                         [&](char a, char b) { return lower(a) == lower(b); });
  return hit != text.end();
}

}  // namespace

SqlStatus OdbcStatus(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle) {
  SqlStatus status;
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA) return status;
  status.ok = false;
  if (rc == SQL_INVALID_HANDLE || handle == SQL_NULL_HANDLE) {
    status.diagnostic.message = "invalid ODBC handle";
    return status;
  }
  std::vector<std::string> messages;
  for (SQLSMALLINT record = 1; record <= kMaxRecords; ++record) {
    std::array<SQLCHAR, 6> state{};
    SQLINTEGER native = 0;
    std::vector<SQLCHAR> text(SQL_MAX_MESSAGE_LENGTH + 1);
    SQLSMALLINT length = 0;
    SQLRETURN got = SQLGetDiagRec(handle_type, handle, record, state.data(), &native, text.data(),
                                  static_cast<SQLSMALLINT>(text.size()), &length);
    if (got == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
      // The message is longer than the buffer: ask again with room for all of it.
      text.assign(static_cast<std::size_t>(length) + 1, 0);
      got = SQLGetDiagRec(handle_type, handle, record, state.data(), &native, text.data(),
                          static_cast<SQLSMALLINT>(text.size()), &length);
    }
    if (got != SQL_SUCCESS && got != SQL_SUCCESS_WITH_INFO) break;
    std::size_t size = std::min<std::size_t>(std::max<SQLSMALLINT>(length, 0), text.size() - 1);
    std::string message =
        OneLine(std::string_view(reinterpret_cast<const char*>(text.data()), size));
    if (messages.empty()) {
      status.diagnostic.sqlstate = reinterpret_cast<const char*>(state.data());
      status.diagnostic.native_error = static_cast<int>(native);
    }
    if (!message.empty()) messages.push_back(std::move(message));
  }
  for (const auto& message : messages) {
    if (!status.diagnostic.message.empty()) status.diagnostic.message += "; ";
    status.diagnostic.message += message;
  }
  if (status.diagnostic.message.empty())
    status.diagnostic.message = "the ODBC call failed without a diagnostic";
  status.connection_lost = TellsOfLostConnection(status.diagnostic);
  return status;
}

SqlStatus OdbcFailure(std::string sqlstate, std::string message) {
  SqlStatus status;
  status.ok = false;
  status.diagnostic.sqlstate = std::move(sqlstate);
  status.diagnostic.message = std::move(message);
  status.connection_lost = TellsOfLostConnection(status.diagnostic);
  return status;
}

bool TellsOfLostConnection(const SqlDiagnostic& diagnostic) {
  const std::string& state = diagnostic.sqlstate;
  if (state.rfind("08", 0) == 0) return true;
  // The server shut the session down (administrator command, crash, restart).
  if (state == "57P01" || state == "57P02" || state == "57P03") return true;
  static constexpr std::string_view kLostTexts[] = {
      "server closed the connection",
      "no connection to the server",
      "the connection is down",
      "the connection has been lost",
      "connection not open",
      "could not send data to server",
      "could not receive data from server",
      "terminating connection due to administrator command"};
  for (auto text : kLostTexts) {
    if (ContainsNoCase(diagnostic.message, text)) return true;
  }
  return false;
}

}  // namespace host
