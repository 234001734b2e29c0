#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A connection to an SQL database reached by a connection string of key=value pairs (ODBC).
// One object is used by one thread at a time; every call blocks until the database answers
// or its timeout passes, so callers run it off the message loop (host::WorkerThread).
namespace host {

// What the database or the driver said about a failure.
struct SqlDiagnostic {
  std::string sqlstate;  // five characters, "08S01"; empty when there was none
  int native_error = 0;
  std::string message;  // the driver's text, records joined with "; "
};

struct SqlStatus {
  bool ok = true;
  SqlDiagnostic diagnostic;
  // The failure came from a connection that is gone (SQLSTATE class 08, or the driver
  // reports the connection dead): reopening it may help.
  bool connection_lost = false;
};

// One result set of a command. A statement without one (an INSERT) gives none.
struct SqlResultSet {
  std::vector<std::string> columns;
  // Values as text; nullopt for NULL.
  std::vector<std::vector<std::optional<std::string>>> rows;
  // Rows past the caller's limit: counted, not kept.
  std::size_t rows_left_out = 0;
};

struct SqlExecution {
  SqlStatus status;
  // Every result set the command returned, in order (also those before a failure).
  std::vector<SqlResultSet> results;
};

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // Connects with the connection string; `timeout_seconds` bounds the login and every later
  // call of the connection. Any connection open before is closed first.
  virtual SqlStatus Open(const std::string& connection_string, int timeout_seconds) = 0;
  // Runs a command (which may hold several statements) and collects every result set, at
  // most `max_rows` rows of each; `timeout_seconds` bounds the command.
  virtual SqlExecution Execute(const std::string& command, int timeout_seconds,
                               std::size_t max_rows) = 0;
  // Closes the connection (nothing when none is open).
  virtual SqlStatus Close() = 0;
  virtual bool IsOpen() const = 0;
};

// The connection through unixODBC's driver manager (SQLDriverConnect without prompt).
std::unique_ptr<SqlConnection> MakeOdbcConnection();

}  // namespace host
