#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/punch_record.h"

namespace host {
class SqlConnection;
struct SqlDiagnostic;
}  // namespace host
namespace ports {
class PortKindTable;
class Connection;
}  // namespace ports

namespace connectors {

struct ConnectorServices;
struct OdbcSlot;

// The ODBC target (kind 18): a fixed list of SQL commands run against a database for every
// punch, with the punch's tokens in them; result sets are written to the log.
//
// Section "ODBC" (a section "ODBC@Target2" overrides it for that slot):
//   Connect            the connection string ("Driver=SQLite3;Database=%AppPath%/punches.db");
//                      %AppPath% is the program folder (without a "/" at its end), user
//                      tokens apply
//   Command            a single command; when set, the only one
//   Command1..Command9 numbered commands, read in order up to the first missing one
// (values keep a "#": SQL and passwords may hold one).
//
// Database calls never hold the message loop: each slot has a worker thread that opens the
// connection, checks whether several statements may go in one call (then a punch's commands
// go as one), and runs a punch's commands, one punch at a time; later punches wait in order
// in the slot. Outcomes are logged, and set the slot's status, when they come back.
// Values substituted into a command where it stands inside quotes are written as SQL string
// content (quotes doubled). A command that fails because the connection was lost reopens it
// once and runs again before the punch counts as failed.
// A punch that failed for a reason that may pass (the connection lost again or not reopened,
// a time-out, a busy database, a transaction the database undid) is handed back to the slot
// (core::PortSlots::GiveBackPunch) with the punches waiting behind it, in order; after a lost
// connection the slot is disconnected as after a fault. Other failures are the punch's own.
// Punches the slot does not keep are named as not delivered, as without a queue.
// The most punches that wait in a slot behind the one running; beyond it the oldest is
// reported as not delivered.
inline constexpr std::size_t kOdbcMaxWaiting = 10000;
// The most rows of one result set written to the log; the rest are counted.
inline constexpr std::size_t kOdbcRowsLogged = 100;
// Bounds the connect and every command, in seconds.
inline constexpr int kOdbcTimeoutSeconds = 10;
// How long the end of the run waits for database calls still running (a punch's commands
// and the reopen of a lost connection, each bounded by the timeout above when the driver
// keeps it).
inline constexpr int kOdbcEndWaitSeconds = 3 * kOdbcTimeoutSeconds;
// A punch without an answer for this long is told about (a frozen server can outlast every
// timeout of the driver), and again each time as long again has passed.
inline constexpr int kOdbcSilenceSeconds = 30;

// Why a punch's commands failed.
enum class OdbcFailure {
  kNone,
  kOwn,             // the command itself (SQL error, constraint): trying again will not help
  kConnectionLost,  // the connection was lost again after its reopen, or the reopen failed
  kPassing,         // a time-out, a busy database, a serialization failure or deadlock
};
// Whether a failure may pass when the command is run again later (the connection stays):
// SQLSTATE HYT00/HYT01 (time-out), 57014 (PostgreSQL's command cancelled at its time-out),
// 40001 (serialization failure), 40P01 (deadlock), and SQLite's "database is locked"/busy.
bool IsPassingSqlFailure(const host::SqlDiagnostic& diagnostic);

class OdbcTargets {
 public:
  using ConnectionFactory = std::function<std::unique_ptr<host::SqlConnection>()>;

  // `make_connection` gives each connect its database connection (unixODBC in the program).
  OdbcTargets(ConnectorServices& services, ports::Connection& connection,
              ConnectionFactory make_connection);
  // Waits for database calls still running (each is bounded by its timeout).
  ~OdbcTargets();
  OdbcTargets(const OdbcTargets&) = delete;
  OdbcTargets& operator=(const OdbcTargets&) = delete;

  // Puts open, close, write_punch and backlog for kind 18 into the port kind table.
  void Register(ports::PortKindTable& table);

  // OdbcConnect: reads the settings, opens the slot ("connecting...") and starts the
  // connect on the slot's worker; a connect that fails gives the slot up (AbandonOpen).
  void OdbcConnect(int slot);
  // OdbcClose: punches still waiting in the slot are handed back (those the slot does not
  // keep are reported as not delivered); a call running finishes on its worker and its
  // outcome is logged when it comes.
  void OdbcClose(int slot);
  // OdbcExec: substitutes the punch into the commands and runs them after the punches
  // before it. False when the slot is not connected (reported): the punch was not taken.
  bool OdbcExec(int slot, core::PunchRecord& record);

  // Punches of the slot not yet finished (waiting, or running on the worker).
  std::size_t Waiting(int slot) const;
  // At the end of the run, after the slots were closed: waits for the database calls still
  // running and logs their outcomes while the log is open; after kOdbcEndWaitSeconds a
  // punch still running is named in a red line and its worker abandoned.
  void FinishAll(int wait_ms = kOdbcEndWaitSeconds * 1000);
  // A worker has a job whose outcome has not been handled yet (a connect, a punch or the
  // close of a slot).
  bool Busy() const;

 private:
  // The worker of `state` has finished jobs: their outcomes are handled, and a state that
  // has closed is dropped.
  void WorkerReady(const std::shared_ptr<OdbcSlot>& state);
  // The silence timer's tick: tells about punches that have waited long for their answer.
  void CountSilence();
  void ConnectDone(OdbcSlot& state);
  void StartNext(OdbcSlot& state);
  void PunchDone(OdbcSlot& state, OdbcFailure failure);
  // Hands the waiting punches back to the slot, in order, as long as it keeps them.
  void HandBackWaiting(OdbcSlot& state);
  // HandBackWaiting, then the punches still waiting are reported as not delivered.
  void ReportUndelivered(OdbcSlot& state);

  ConnectorServices& services_;
  ports::Connection& connection_;
  ConnectionFactory make_connection_;
  // Counts the seconds of the punches running while any slot is open (the window's timer).
  int silence_timer_ = 0;
  // Per slot while connected; slots closed with a call still running stay here until it
  // has come back.
  std::map<int, std::shared_ptr<OdbcSlot>> open_;
  std::vector<std::shared_ptr<OdbcSlot>> closing_;
};

}  // namespace connectors
