#include "connectors/odbc_target.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <deque>
#include <optional>
#include <string_view>
#include <utility>

#include "connectors/connector_services.h"
#include "connectors/odbc_display_text.h"
#include "connectors/odbc_settings.h"
#include "connectors/sql_tokens.h"
#include "connectors/web_answer_text.h"
#include "core/substitute_tokens.h"
#include "host/clock.h"
#include "host/date.h"
#include "host/sql_connection.h"
#include "host/worker_thread.h"
#include "ports/connection.h"
#include "ports/port_kind_table.h"
#include "ports/slot_table.h"
#include "runtime/error_reporting.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "ui/window.h"

namespace connectors {

namespace {

// The probe at connect: a database that answers with two result sets takes several
// statements per call.
constexpr char kMultiResultProbe[] = "SELECT 1; SELECT 2;";
constexpr std::size_t kProbeRows = 10;
// The slot's handle while connected: the target has no descriptor of its own.
constexpr std::int64_t kOdbcHandle = 0;
// The silence timer's period.
constexpr int kSilenceTickSeconds = 10;

// A text from the database as a log line may show it: control characters other than tab
// become "?" (carriage returns are dropped), so that a value cannot forge lines of its own.
std::string Printable(std::string_view text) {
  return AnswerForLog(text, "?");
}

struct ConnectOutcome {
  host::SqlStatus status;
  bool multi_result = false;
};

// What the worker did for one punch, in order, for the log.
struct OdbcStep {
  enum class Kind { kExecuted, kConnectionLost, kReopened, kReopenFailed };
  Kind kind = Kind::kExecuted;
  host::SqlExecution execution;  // kExecuted
  host::SqlStatus reopen;        // kReopenFailed
};

struct PunchOutcome {
  std::vector<OdbcStep> steps;
  OdbcFailure failure = OdbcFailure::kNone;
};

// Runs a punch's commands in order and stops at the first failure; a command that failed
// because the connection was lost reopens it, at most once per punch, and runs again.
void RunCommands(host::SqlConnection& db, const std::string& connect,
                 const std::vector<std::string>& commands, PunchOutcome& outcome) {
  bool reopened = false;
  for (const std::string& command : commands) {
    for (;;) {
      OdbcStep step;
      step.execution = db.Execute(command, kOdbcTimeoutSeconds, kOdbcRowsLogged);
      const host::SqlStatus status = step.execution.status;
      outcome.steps.push_back(std::move(step));
      if (status.ok) break;
      if (!status.connection_lost) {
        outcome.failure =
            IsPassingSqlFailure(status.diagnostic) ? OdbcFailure::kPassing : OdbcFailure::kOwn;
        return;
      }
      if (reopened) {
        outcome.failure = OdbcFailure::kConnectionLost;
        return;
      }
      reopened = true;
      outcome.steps.push_back({OdbcStep::Kind::kConnectionLost, {}, {}});
      db.Close();
      host::SqlStatus open = db.Open(connect, kOdbcTimeoutSeconds);
      if (!open.ok) {
        outcome.steps.push_back({OdbcStep::Kind::kReopenFailed, {}, std::move(open)});
        outcome.failure = OdbcFailure::kConnectionLost;
        return;
      }
      outcome.steps.push_back({OdbcStep::Kind::kReopened, {}, {}});
    }
  }
}

}  // namespace

bool IsPassingSqlFailure(const host::SqlDiagnostic& diagnostic) {
  const std::string& state = diagnostic.sqlstate;
  // Time-outs of the command or the connection (PostgreSQL cancels a command past its
  // time-out: 57014), and transactions the database chose to undo (serialization failure,
  // deadlock).
  for (std::string_view passing : {"HYT00", "HYT01", "57014", "40001", "40P01"}) {
    if (state == passing) return true;
  }
  // SQLite's driver gives the busy database as a general error with the engine's text.
  for (std::string_view text :
       {"database is locked", "database table is locked", "database is busy"}) {
    if (diagnostic.message.find(text) != std::string::npos) return true;
  }
  return false;
}

// One punch waiting in a slot or running on its worker.
struct OdbcPunch {
  core::PunchRecord record;           // handed back when a failure that may pass kept it out
  std::vector<std::string> commands;  // with the punch's tokens, one by one
  std::string what;                   // the punch as log lines name it (PunchSummary)
  // The dispatch logged "Punch sent!" when the punch was handed over.
  bool announced = false;
  // When it started on the worker (host::Clock::Now), and how often its silence was told.
  double started = 0;
  int silence_told = 0;
};

// A connected ODBC slot: its settings, its punches and its database connection, which only
// the jobs on its worker touch. The loop's side is touched on the loop's thread only.
struct OdbcSlot {
  OdbcSlot(int slot_index, std::string slot_name) : slot(slot_index), name(std::move(slot_name)) {}

  const int slot;
  const std::string name;
  std::string connect;
  std::vector<std::string> commands;
  // Still speaks for the slot (not closed); a closed slot's outcomes touch no colour.
  bool open = true;
  bool connect_pending = false;
  bool connected = false;  // the connect job succeeded
  bool multi_result = false;
  bool closed = false;  // the Close job has run: the state may go
  std::deque<OdbcPunch> waiting;
  std::optional<OdbcPunch> running;
  std::unique_ptr<host::SqlConnection> connection;
  // Declared last, so destroyed first: its destructor waits for the job using `connection`.
  std::unique_ptr<host::WorkerThread> worker;
};

OdbcTargets::OdbcTargets(ConnectorServices& services, ports::Connection& connection,
                         ConnectionFactory make_connection)
    : services_(services), connection_(connection), make_connection_(std::move(make_connection)) {}

OdbcTargets::~OdbcTargets() {
  if (silence_timer_ != 0) services_.window.StopTimer(silence_timer_);
  for (auto& [slot, state] : open_) services_.window.Unwatch(state->worker->fd());
  for (auto& state : closing_) services_.window.Unwatch(state->worker->fd());
}

void OdbcTargets::Register(ports::PortKindTable& table) {
  ports::KindHandlers handlers;
  handlers.open = [this](int slot) { OdbcConnect(slot); };
  handlers.close = [this](int slot) { OdbcClose(slot); };
  handlers.write_punch = [this](int slot, core::PunchRecord& record, std::string&) {
    return OdbcExec(slot, record);
  };
  handlers.backlog = [this](int slot) { return Waiting(slot); };
  table.Register(ports::kind::kODBC, std::move(handlers));
}

namespace {

void LogLine(ConnectorServices& services, const std::string& text, std::uint32_t colour) {
  services.log.LogMessage(text, true, colour);
}

void LogDebug(ConnectorServices& services, const std::string& text) {
  services.log.LogMessage(text, services.flags.debug, runtime::colour::kNormal);
}

// The failure reported once as "<context>.ERROR(Ext): 0x<native>=[SQLSTATE] text".
void ReportSqlError(ConnectorServices& services, const std::string& context,
                    const host::SqlStatus& status) {
  const host::SqlDiagnostic& diagnostic = status.diagnostic;
  int number = diagnostic.native_error != 0 ? diagnostic.native_error : 1;
  std::string message = Printable(diagnostic.message);
  if (!diagnostic.sqlstate.empty()) message = "[" + Printable(diagnostic.sqlstate) + "] " + message;
  if (message.empty()) message = "The database call failed";
  services.errors.CheckError(context, number, message);
}

void LogResultSets(ConnectorServices& services, const std::string& name,
                   const std::vector<host::SqlResultSet>& results) {
  const std::string context = name + ".OdbcRead: ";
  for (const host::SqlResultSet& set : results) {
    if (set.columns.empty()) continue;
    LogLine(services, context + "#" + Printable(fmt::format("{}", fmt::join(set.columns, ";"))),
            runtime::colour::kNormal);
    if (set.rows.empty() && set.rows_left_out == 0) {
      LogLine(services, context + "Empty RecordSet returned", runtime::colour::kNormal);
      continue;
    }
    std::size_t number = 0;
    for (const auto& row : set.rows) {
      std::string line = fmt::format("{}{}: ", context, ++number);
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += ';';
        line += row[i] ? Printable(*row[i]) : "(NULL)";
      }
      LogLine(services, line, runtime::colour::kNormal);
    }
    if (set.rows_left_out > 0) {
      LogLine(services, fmt::format("{}+ {} more rows not shown", context, set.rows_left_out),
              runtime::colour::kNormal);
    }
  }
}

}  // namespace

void OdbcTargets::OdbcConnect(int slot) {
  ports::PortSlot& port = services_.slots.slot(slot);
  if (open_.count(slot) > 0) OdbcClose(slot);

  std::string connect =
      ReadOdbcConnect(services_.settings, services_.paths, services_.tokens, slot);
  LogDebug(services_, port.name + ".OdbcConnect: " + MaskOdbcPasswords(connect));
  if (!OdbcValueDefined(connect)) {
    LogLine(services_,
            port.name +
                ".OdbcConnect.ERROR: No connection string defined (Connect= in section [ODBC])!",
            runtime::colour::kError);
    return;
  }

  std::vector<std::string> commands = ReadOdbcCommands(services_.settings, slot);
  if (commands.empty()) {
    LogLine(services_, port.name + ".ERROR: No commands to execute defined!",
            runtime::colour::kError);
    return;
  }
  LogDebug(services_, fmt::format("{}: Read {} command{} to be executed:", port.name,
                                  commands.size(), commands.size() == 1 ? "" : "s"));
  for (const std::string& command : commands) {
    core::PunchRecord none;
    LogDebug(services_, services_.tokens.SubstituteTokens(command, none, core::kUserTokens));
  }

  std::unique_ptr<host::SqlConnection> db = make_connection_ ? make_connection_() : nullptr;
  if (db == nullptr) {
    int number = 1;
    std::string message = "No database connection available";
    services_.errors.CheckError(port.name + ".OdbcCreate", number, message);
    return;
  }

  std::string display = OdbcDisplayText(connect);
  if (!display.empty()) services_.slots.SetChooserText(slot, display);

  auto state = std::make_shared<OdbcSlot>(slot, port.name);
  state->connect = std::move(connect);
  state->commands = std::move(commands);
  state->connection = std::move(db);
  state->worker = std::make_unique<host::WorkerThread>();
  services_.window.WatchReadable(state->worker->fd(), [this, weak = std::weak_ptr(state)] {
    if (std::shared_ptr<OdbcSlot> held = weak.lock()) WorkerReady(held);
  });

  port.handle = kOdbcHandle;
  services_.slots.UpdateStatus(slot, "connecting...");
  if (silence_timer_ == 0)
    silence_timer_ =
        services_.window.StartTimer(kSilenceTickSeconds * 1000, [this] { CountSilence(); });

  auto outcome = std::make_shared<ConnectOutcome>();
  OdbcSlot* raw = state.get();
  raw->connect_pending = true;
  state->worker->Post(
      [db = raw->connection.get(), connect = raw->connect, outcome] {
        outcome->status = db->Open(connect, kOdbcTimeoutSeconds);
        if (!outcome->status.ok) return;
        host::SqlExecution probe = db->Execute(kMultiResultProbe, kOdbcTimeoutSeconds, kProbeRows);
        outcome->multi_result =
            probe.status.ok && probe.results.size() >= 2 && !probe.results[1].columns.empty();
      },
      [this, raw, outcome] {
        raw->connect_pending = false;
        raw->connected = outcome->status.ok;
        raw->multi_result = outcome->multi_result;
        if (!raw->open) return;  // closed meanwhile: its Close job follows
        if (!outcome->status.ok) {
          ReportSqlError(services_, raw->name + ".OdbcOpen", outcome->status);
          ConnectDone(*raw);
          return;
        }
        LogLine(services_, raw->name + ": OK, checking for MultiResultset-capability",
                runtime::colour::kNormal);
        LogLine(services_,
                raw->name + ": MultiResultsets are " +
                    (raw->multi_result ? "supported" : "not supported"),
                runtime::colour::kNormal);
        ConnectDone(*raw);
      });
  open_[slot] = std::move(state);
}

void OdbcTargets::ConnectDone(OdbcSlot& state) {
  if (state.connected) {
    services_.slots.SetColor(state.slot, ports::toggle_colour::kReady, "connected, ready");
    StartNext(state);
    return;
  }
  ReportUndelivered(state);
  connection_.AbandonOpen(state.slot);
  // Where the connection did not take the slot down (it was not shown as connected), the
  // state goes all the same.
  auto it = open_.find(state.slot);
  if (it != open_.end() && it->second.get() == &state) OdbcClose(state.slot);
}

void OdbcTargets::OdbcClose(int slot) {
  ports::PortSlot& port = services_.slots.slot(slot);
  port.handle = ports::kNoHandle;
  auto it = open_.find(slot);
  if (it == open_.end()) return;
  std::shared_ptr<OdbcSlot> state = std::move(it->second);
  open_.erase(it);
  state->open = false;
  ReportUndelivered(*state);
  closing_.push_back(state);

  auto status = std::make_shared<host::SqlStatus>();
  OdbcSlot* raw = state.get();
  state->worker->Post([db = raw->connection.get(), status] { *status = db->Close(); },
                      [this, raw, status] {
                        if (!status->ok)
                          ReportSqlError(services_, raw->name + ".OdbcClose", *status);
                        raw->closed = true;
                      });
}

bool OdbcTargets::OdbcExec(int slot, core::PunchRecord& record) {
  auto it = open_.find(slot);
  if (it == open_.end()) {
    LogLine(services_,
            services_.slots.slot(slot).name +
                ".OdbcExec.ERROR: Not connected, punch not delivered! (" +
                services_.tokens.PunchSummary(record) + ")",
            runtime::colour::kError);
    services_.slots.SetColor(slot, ports::toggle_colour::kFailed, "last punch failed!");
    return false;
  }
  OdbcSlot& state = *it->second;
  OdbcPunch punch;
  punch.record = record;
  for (const std::string& command : state.commands)
    punch.commands.push_back(SubstituteSqlTokens(services_.tokens, command, record));
  punch.what = services_.tokens.PunchSummary(record);
  // Nothing changes the slot's colour before the dispatch looks at it: outcomes come later.
  punch.announced = !services_.slots.HasErrorColour(slot);

  if (state.waiting.size() >= kOdbcMaxWaiting) {
    LogLine(
        services_,
        state.name + ".OdbcExec.ERROR: Punch not delivered! (" + state.waiting.front().what + ")",
        runtime::colour::kError);
    state.waiting.pop_front();
  }
  state.waiting.push_back(std::move(punch));
  StartNext(state);
  return true;
}

void OdbcTargets::StartNext(OdbcSlot& state) {
  if (!state.open || !state.connected || state.running || state.waiting.empty()) return;
  state.running = std::move(state.waiting.front());
  state.waiting.pop_front();
  state.running->started = services_.clock.Now();

  std::vector<std::string> commands = state.running->commands;
  if (state.multi_result && commands.size() > 1) commands = {JoinSqlStatements(commands)};
  for (const std::string& command : commands) {
    std::size_t start = 0;
    for (;;) {
      std::size_t end = command.find('\n', start);
      LogDebug(services_, state.name + ".OdbcExec: " + command.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }

  auto outcome = std::make_shared<PunchOutcome>();
  OdbcSlot* raw = &state;
  state.worker->Post(
      [db = state.connection.get(), connect = state.connect, commands = std::move(commands),
       outcome] { RunCommands(*db, connect, commands, *outcome); },
      [this, raw, outcome] {
        const std::vector<OdbcStep>& steps = outcome->steps;
        for (std::size_t i = 0; i < steps.size(); ++i) {
          const OdbcStep& step = steps[i];
          switch (step.kind) {
            case OdbcStep::Kind::kExecuted: {
              LogResultSets(services_, raw->name, step.execution.results);
              const bool retried =
                  i + 1 < steps.size() && steps[i + 1].kind == OdbcStep::Kind::kConnectionLost;
              if (!step.execution.status.ok && !retried)
                ReportSqlError(services_, raw->name + ".OdbcExec", step.execution.status);
              break;
            }
            case OdbcStep::Kind::kConnectionLost:
              LogLine(services_, raw->name + ".OdbcExec: Connection lost, reopening it...",
                      runtime::colour::kWarning);
              break;
            case OdbcStep::Kind::kReopened:
              LogLine(services_, raw->name + ".OdbcExec: Connection reopened",
                      runtime::colour::kNormal);
              break;
            case OdbcStep::Kind::kReopenFailed:
              ReportSqlError(services_, raw->name + ".OdbcOpen", step.reopen);
              break;
          }
        }
        PunchDone(*raw, outcome->failure);
      });
}

void OdbcTargets::PunchDone(OdbcSlot& state, OdbcFailure failure) {
  OdbcPunch punch = std::move(*state.running);
  state.running.reset();
  if (failure == OdbcFailure::kNone) {
    if (state.open)
      services_.slots.SetColor(state.slot, ports::toggle_colour::kActive, "connected, active");
    if (!punch.announced) {
      LogLine(services_, state.name + ": Punch sent! (ODBC, " + punch.what + ")",
              runtime::colour::kNormal);
    }
    StartNext(state);
    return;
  }
  LogLine(services_, "+ (" + punch.what + ")", runtime::colour::kError);
  if (state.open)
    services_.slots.SetColor(state.slot, ports::toggle_colour::kFailed, "last punch failed!");
  // A failure that may pass: the punch goes back to the slot to be tried again, and the
  // punches waiting behind it with it, so that they keep their order.
  const bool may_pass = failure == OdbcFailure::kConnectionLost || failure == OdbcFailure::kPassing;
  if (!may_pass || !services_.slots.GiveBackPunch(state.slot, punch.record)) {
    StartNext(state);
    return;
  }
  HandBackWaiting(state);
  if (failure == OdbcFailure::kConnectionLost && state.open) {
    // The database cannot be reached even after the reopen: the slot is dropped as after a
    // fault, so that it is connected again later. Where the connection did not take the slot
    // down (it was not shown as connected), the state goes all the same.
    connection_.ForceDisconnect(state.slot);
    auto it = open_.find(state.slot);
    if (it != open_.end() && it->second.get() == &state) OdbcClose(state.slot);
    return;
  }
  StartNext(state);  // the punches the slot did not keep, if any
}

void OdbcTargets::HandBackWaiting(OdbcSlot& state) {
  while (!state.waiting.empty() &&
         services_.slots.GiveBackPunch(state.slot, state.waiting.front().record))
    state.waiting.pop_front();
}

void OdbcTargets::ReportUndelivered(OdbcSlot& state) {
  HandBackWaiting(state);
  for (const OdbcPunch& punch : state.waiting) {
    LogLine(services_, state.name + ".OdbcExec.ERROR: Punch not delivered! (" + punch.what + ")",
            runtime::colour::kError);
  }
  state.waiting.clear();
}

void OdbcTargets::WorkerReady(const std::shared_ptr<OdbcSlot>& state) {
  state->worker->RunFinished();
  if (!state->closed) return;
  services_.window.Unwatch(state->worker->fd());
  std::erase(closing_, state);
}

std::size_t OdbcTargets::Waiting(int slot) const {
  std::size_t count = 0;
  auto it = open_.find(slot);
  if (it != open_.end()) count += it->second->waiting.size() + (it->second->running ? 1 : 0);
  for (const auto& state : closing_) {
    if (state->slot == slot && state->running) ++count;
  }
  return count;
}

void OdbcTargets::FinishAll(int wait_ms) {
  constexpr int kPollMilliseconds = 10;
  int waited = 0;
  while (Busy()) {
    std::vector<std::shared_ptr<OdbcSlot>> states = closing_;
    for (const auto& [slot, state] : open_) states.push_back(state);
    for (const auto& state : states) WorkerReady(state);
    if (!Busy()) return;
    if (waited >= wait_ms) break;
    // Waits on one worker with a call running; only the waits that ran out count.
    bool finished = false;
    for (const auto& state : states) {
      if (state->worker->Pending() == 0) continue;
      finished = state->worker->WaitFinished(kPollMilliseconds);
      break;
    }
    if (!finished) waited += kPollMilliseconds;
  }
  // A database that stopped answering (its server frozen, the network gone silent) can hold
  // a call past every timeout of the driver: its punch is named and the program ends
  // without it; the worker is left to end on its own with what the call uses.
  std::vector<std::shared_ptr<OdbcSlot>> states = std::move(closing_);
  closing_.clear();
  for (auto& [slot, state] : open_) states.push_back(state);
  open_.clear();
  for (const auto& state : states) {
    if (state->running) {
      LogLine(services_,
              state->name +
                  ".OdbcExec.ERROR: No answer from the database by the end of the "
                  "run, punch perhaps not delivered! (" +
                  state->running->what + ")",
              runtime::colour::kError);
    }
    services_.window.Unwatch(state->worker->fd());
    state->worker->Abandon(std::shared_ptr<host::SqlConnection>(std::move(state->connection)));
  }
}

void OdbcTargets::CountSilence() {
  for (auto& [slot, state] : open_) {
    if (!state->running) continue;
    OdbcPunch& punch = *state->running;
    const double silent = (services_.clock.Now() - punch.started) * host::kSecondsPerDay;
    if (silent < static_cast<double>(kOdbcSilenceSeconds) * (punch.silence_told + 1)) continue;
    ++punch.silence_told;
    LogLine(services_,
            fmt::format("{}.OdbcExec.WARNING: No answer from the database for {:.0f} s, {} "
                        "punch(es) waiting behind this one! ({})",
                        state->name, silent, state->waiting.size(), punch.what),
            runtime::colour::kWarning);
    services_.slots.SetColor(slot, ports::toggle_colour::kFailed, "no answer from the database!");
  }
}

bool OdbcTargets::Busy() const {
  if (!closing_.empty()) return true;
  for (const auto& [slot, state] : open_) {
    if (state->connect_pending || state->running) return true;
  }
  return false;
}

}  // namespace connectors
