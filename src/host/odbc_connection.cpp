#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/odbc_diagnostics.h"
#include "host/sql_connection.h"

// The SQL connection through unixODBC: one environment and one connection handle per object,
// a fresh statement per command.
namespace host {
namespace {

// Values are read in pieces of this size, so that a long text arrives whole.
constexpr SQLLEN kPieceSize = 4096;

class StatementHandle {
 public:
  explicit StatementHandle(SQLHSTMT handle) : handle_(handle) {}
  ~StatementHandle() {
    if (handle_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
  }
  StatementHandle(const StatementHandle&) = delete;
  StatementHandle& operator=(const StatementHandle&) = delete;
  SQLHSTMT get() const { return handle_; }

 private:
  SQLHSTMT handle_;
};

// One value of the current row as text; nullopt for NULL.
SqlStatus ReadValue(SQLHSTMT statement, SQLUSMALLINT column, std::optional<std::string>& value) {
  std::string text;
  std::vector<char> piece(static_cast<std::size_t>(kPieceSize));
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(statement, column, SQL_C_CHAR, piece.data(), kPieceSize, &indicator);
    if (rc == SQL_NO_DATA) break;  // every piece has been read
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
      return OdbcStatus(rc, SQL_HANDLE_STMT, statement);
    if (indicator == SQL_NULL_DATA) {
      value.reset();
      return {};
    }
    // A piece fills the buffer but for its closing zero, unless it is the last one.
    SQLLEN room = kPieceSize - 1;
    SQLLEN size = indicator == SQL_NO_TOTAL ? room : std::min(indicator, room);
    text.append(piece.data(), static_cast<std::size_t>(std::max<SQLLEN>(size, 0)));
    if (rc == SQL_SUCCESS) break;  // the last piece (SQL_SUCCESS_WITH_INFO: 01004, more follows)
  }
  value = std::move(text);
  return {};
}

// The current result set of the statement; `columns` > 0.
SqlStatus ReadResultSet(SQLHSTMT statement, SQLSMALLINT columns, std::size_t max_rows,
                        SqlResultSet& set) {
  for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columns); ++column) {
    std::vector<SQLCHAR> name(256);
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLRETURN rc =
        SQLDescribeCol(statement, column, name.data(), static_cast<SQLSMALLINT>(name.size()),
                       &length, &type, &size, &digits, &nullable);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
      return OdbcStatus(rc, SQL_HANDLE_STMT, statement);
    std::size_t kept = std::min<std::size_t>(std::max<SQLSMALLINT>(length, 0), name.size() - 1);
    set.columns.emplace_back(reinterpret_cast<const char*>(name.data()), kept);
  }
  for (;;) {
    SQLRETURN rc = SQLFetch(statement);
    if (rc == SQL_NO_DATA) return {};
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
      return OdbcStatus(rc, SQL_HANDLE_STMT, statement);
    if (set.rows.size() >= max_rows) {
      ++set.rows_left_out;
      continue;
    }
    std::vector<std::optional<std::string>> row(static_cast<std::size_t>(columns));
    for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columns); ++column) {
      SqlStatus read = ReadValue(statement, column, row[column - 1]);
      if (!read.ok) return read;
    }
    set.rows.push_back(std::move(row));
  }
}

class OdbcConnection final : public SqlConnection {
 public:
  ~OdbcConnection() override {
    Close();
    if (environment_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, environment_);
  }

  SqlStatus Open(const std::string& connection_string, int timeout_seconds) override {
    Close();
    // The driver would read the text only up to the NUL: another database than the one asked.
    if (connection_string.find('\0') != std::string::npos) {
      return OdbcFailure("HY090", "the connection string holds a NUL character");
    }
    if (environment_ == SQL_NULL_HENV) {
      SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment_);
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        environment_ = SQL_NULL_HENV;
        return OdbcFailure("HY001", "unixODBC gave no environment handle");
      }
      rc = SQLSetEnvAttr(environment_, SQL_ATTR_ODBC_VERSION,
                         reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
        return OdbcStatus(rc, SQL_HANDLE_ENV, environment_);
    }
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, environment_, &connection_);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      connection_ = SQL_NULL_HDBC;
      return OdbcStatus(rc, SQL_HANDLE_ENV, environment_);
    }
    auto timeout = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(timeout_seconds, 0)));
    // Drivers that do not know an attribute say so with a warning or an error; the
    // connection is tried all the same.
    SQLSetConnectAttr(connection_, SQL_ATTR_LOGIN_TIMEOUT, timeout, 0);
    SQLSetConnectAttr(connection_, SQL_ATTR_CONNECTION_TIMEOUT, timeout, 0);
    // The SQLite driver waits for a database locked by another program up to its own busy
    // timeout (100 s unless the connection string sets Timeout=, in ms), at connect, once
    // when a command is prepared and once when it runs, and knows no query timeout: a punch,
    // and the program's end behind it, would wait minutes. Unless the user set a Timeout,
    // the connection gets one that keeps a command's two waits within `timeout_seconds`
    // (a command then fails with "database is locked"). A data source name hides the driver
    // until it is connected: then the connection is made again with the Timeout.
    const std::string bounded =
        connection_string + ";Timeout=" + std::to_string(std::max(timeout_seconds, 1) * 1000 / 2);
    const bool own_timeout = KeyValue(connection_string, "TIMEOUT").has_value();
    if (!own_timeout &&
        UpperCase(KeyValue(connection_string, "DRIVER").value_or("")).find("SQLITE") !=
            std::string::npos) {
      rc = DriverConnect(bounded);
    } else {
      rc = DriverConnect(connection_string);
      if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && !own_timeout && IsSqlite()) {
        SQLDisconnect(connection_);
        rc = DriverConnect(bounded);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) rc = DriverConnect(connection_string);
      }
    }
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      SqlStatus status = OdbcStatus(rc, SQL_HANDLE_DBC, connection_);
      SQLFreeHandle(SQL_HANDLE_DBC, connection_);
      connection_ = SQL_NULL_HDBC;
      return status;
    }
    open_ = true;
    return {};
  }

  SqlExecution Execute(const std::string& command, int timeout_seconds,
                       std::size_t max_rows) override {
    SqlExecution execution;
    if (!open_) {
      execution.status = OdbcFailure("08003", "no connection open");
      return execution;
    }
    // Drivers stop reading at a NUL: the rest of the command would silently not run.
    if (command.find('\0') != std::string::npos) {
      execution.status = OdbcFailure("HY090", "the command holds a NUL character");
      return execution;
    }
    SQLHSTMT raw = SQL_NULL_HSTMT;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, connection_, &raw);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      execution.status = Checked(OdbcStatus(rc, SQL_HANDLE_DBC, connection_));
      return execution;
    }
    StatementHandle statement(raw);
    SQLSetStmtAttr(statement.get(), SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(timeout_seconds, 0))),
                   0);
    rc = SQLExecDirect(statement.get(),
                       reinterpret_cast<SQLCHAR*>(const_cast<char*>(command.c_str())),
                       static_cast<SQLINTEGER>(command.size()));
    // SQL_NO_DATA: a statement that touched no row, which is no failure.
    if (rc == SQL_NO_DATA) return execution;
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      execution.status = Checked(OdbcStatus(rc, SQL_HANDLE_STMT, statement.get()));
      return execution;
    }
    for (;;) {
      SQLSMALLINT columns = 0;
      rc = SQLNumResultCols(statement.get(), &columns);
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        execution.status = Checked(OdbcStatus(rc, SQL_HANDLE_STMT, statement.get()));
        return execution;
      }
      if (columns > 0) {
        SqlResultSet set;
        SqlStatus read = ReadResultSet(statement.get(), columns, max_rows, set);
        // The rows read before a failure are kept with it.
        execution.results.push_back(std::move(set));
        if (!read.ok) {
          execution.status = Checked(std::move(read));
          return execution;
        }
      }
      rc = SQLMoreResults(statement.get());
      if (rc == SQL_NO_DATA) return execution;
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        execution.status = Checked(OdbcStatus(rc, SQL_HANDLE_STMT, statement.get()));
        return execution;
      }
    }
  }

  SqlStatus Close() override {
    if (connection_ == SQL_NULL_HDBC) return {};
    SqlStatus status;
    if (open_) {
      SQLRETURN rc = SQLDisconnect(connection_);
      status = OdbcStatus(rc, SQL_HANDLE_DBC, connection_);
      // A connection that will not end cleanly (a transaction open, a server gone) is
      // still given up: the handle is freed all the same.
      if (!status.ok) {
        SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_ROLLBACK);
        SQLDisconnect(connection_);
      }
    }
    SQLFreeHandle(SQL_HANDLE_DBC, connection_);
    connection_ = SQL_NULL_HDBC;
    open_ = false;
    return status;
  }

  bool IsOpen() const override { return open_; }

 private:
  SQLRETURN DriverConnect(const std::string& connection_string) {
    SQLSMALLINT out_length = 0;
    return SQLDriverConnect(
        connection_, nullptr,
        reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())), SQL_NTS, nullptr,
        0, &out_length, SQL_DRIVER_NOPROMPT);
  }

  bool IsSqlite() const {
    SQLCHAR name[64] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetInfo(connection_, SQL_DBMS_NAME, name, sizeof name, &length);
    return (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) &&
           std::string_view(reinterpret_cast<const char*>(name)) == "SQLite";
  }

  static std::string UpperCase(std::string_view text) {
    std::string upper;
    for (const char c : text)
      upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }

  // The value of the connection string's pair with this key (blanks and case ignored).
  static std::optional<std::string> KeyValue(std::string_view connect, std::string_view key) {
    std::size_t start = 0;
    while (start <= connect.size()) {
      const std::size_t end = std::min(connect.find(';', start), connect.size());
      const std::string_view pair = connect.substr(start, end - start);
      const std::size_t equals = pair.find('=');
      if (equals != std::string_view::npos) {
        std::string name;
        for (const char c : pair.substr(0, equals)) {
          if (c != ' ' && c != '\t') name += c;
        }
        if (UpperCase(name) == key) return std::string(pair.substr(equals + 1));
      }
      start = end + 1;
    }
    return std::nullopt;
  }

  // A failure also counts as a lost connection when the driver says the connection is dead.
  SqlStatus Checked(SqlStatus status) const {
    if (status.ok || status.connection_lost) return status;
    SQLUINTEGER dead = SQL_CD_FALSE;
    SQLRETURN rc = SQLGetConnectAttr(connection_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && dead == SQL_CD_TRUE)
      status.connection_lost = true;
    return status;
  }

  SQLHENV environment_ = SQL_NULL_HENV;
  SQLHDBC connection_ = SQL_NULL_HDBC;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<SqlConnection> MakeOdbcConnection() {
  return std::make_unique<OdbcConnection>();
}

}  // namespace host
