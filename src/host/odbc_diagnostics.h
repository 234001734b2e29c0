#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "host/sql_connection.h"

// What unixODBC and its driver report about a call that did not succeed, read into the
// connection's own terms. Used only inside host/ (the ODBC headers stay here).
namespace host {

// The status of a call that returned `rc` on the handle: ok for SQL_SUCCESS,
// SQL_SUCCESS_WITH_INFO and SQL_NO_DATA; otherwise the handle's diagnostic records (the
// SQLSTATE and native error of the first, every message on one line, joined with "; ").
SqlStatus OdbcStatus(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle);

// A failure of our own making (no driver call behind it).
SqlStatus OdbcFailure(std::string sqlstate, std::string message);

// Whether a diagnostic tells of a connection that is gone: SQLSTATE class 08, a server that
// ended the session (57P01..57P03), or the texts psqlODBC gives when its socket is closed.
bool TellsOfLostConnection(const SqlDiagnostic& diagnostic);

}  // namespace host
