/*
 * Turns an ODBC connection string into a short label and a loggable copy. SplitPairs scans it once
 * into pairs with their offsets; OdbcDisplayText keeps values of known keys, while
 * MaskOdbcPasswords uses the offsets to put "***" over password values.
 */
#include "connectors/odbc_display_text.h"

#include <cctype>
#include <vector>

namespace connectors {
namespace {

// begin, value_begin and end are offsets into the scanned string; end is the index of the closing
// ";" or the string's length.
struct Pair {
  std::size_t begin = 0;  // of the pair in the connection string
  std::size_t value_begin = 0;
  std::size_t end = 0;
  std::string key;  // without blanks, upper-cased
  std::string value;
};

std::string Trim(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The key=value pairs; a value in braces may hold ";" (ODBC's quoting of values).
std::vector<Pair> SplitPairs(std::string_view connect) {
  std::vector<Pair> pairs;
  std::size_t pos = 0;
  // "<=" lets the segment after the last ";" be read; once end reaches the size, pos becomes size
  // + 1 and the loop ends, so "" yields no pairs.
  while (pos <= connect.size()) {
    std::size_t equals = std::string_view::npos;
    std::size_t end = pos;
    bool braces = false;
    for (; end < connect.size(); ++end) {
      char c = connect[end];
      // Before any "=", a ";" ends a segment without a key, which is skipped.
      if (equals == std::string_view::npos) {
        if (c == '=')
          equals = end;
        else if (c == ';')
          break;
      } else if (c == '{' && !braces &&
                 Trim(connect.substr(equals + 1, end - equals - 1)).empty()) {
        // A "{" starts quoting only when nothing but blanks stands between "=" and it, so "a{b;c"
        // still splits at ";".
        braces = true;
      } else if (c == '}' && braces) {
        braces = false;
      } else if (c == ';' && !braces) {
        break;
      }
    }
    if (equals != std::string_view::npos) {
      Pair pair;
      pair.begin = pos;
      pair.value_begin = equals + 1;
      pair.end = end;
      // Blanks inside the key are dropped, so "User Id" matches "USERID".
      for (char c : connect.substr(pos, equals - pos)) {
        if (c != ' ' && c != '\t')
          pair.key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      pair.value = Trim(connect.substr(equals + 1, end - equals - 1));
      pairs.push_back(std::move(pair));
    }
    pos = end + 1;
  }
  return pairs;
}

std::string_view WithoutBraces(std::string_view value) {
  if (value.size() >= 2 && value.front() == '{' && value.back() == '}')
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::string OdbcDisplayText(std::string_view connect) {
  std::string database, server, port, user;
  for (const Pair& pair : SplitPairs(connect)) {
    const std::string& key = pair.key;
    // A key given twice keeps its last value.
    if (key == "DATABASE" || key == "DATASOURCE" || key == "DB" || key == "DBNAME") {
      database = pair.value;
    } else if (key == "SERVER" || key == "HOST") {
      server = pair.value;
    } else if (key == "PORT") {
      port = pair.value;
    } else if (key == "USER" || key == "USERID" || key == "UID" || key == "INTEGRATEDSECURITY") {
      user = pair.value;
    }
  }
  // Braces go before the path is cut: "{C:\data\event.mdb}" shows "event.mdb".
  std::string_view name = WithoutBraces(database);
  std::size_t separator = name.find_last_of("\\/");
  if (separator != std::string_view::npos) name = name.substr(separator + 1);

  std::string text = user;
  if (!name.empty()) text += (text.empty() ? "" : "@") + std::string(name);
  if (!server.empty()) {
    text += (text.empty() ? "" : " on ") + server;
    if (!port.empty()) text += ":" + port;
  }
  return text;
}

std::string MaskOdbcPasswords(std::string_view connect) {
  std::string masked;
  std::size_t copied = 0;
  for (const Pair& pair : SplitPairs(connect)) {
    if (pair.key != "PWD" && pair.key != "PASSWORD") continue;
    // Text up to just after "=" is kept, then the value and its blanks become "***": "UID=x;PWD=
    // {a;b} ;" gives "UID=x;PWD=***;".
    masked.append(connect.substr(copied, pair.value_begin - copied));
    masked += "***";
    copied = pair.end;
  }
  masked.append(connect.substr(copied));
  return masked;
}

}  // namespace connectors
