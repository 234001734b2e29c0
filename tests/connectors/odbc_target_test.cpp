/*
 * Tests the ODBC target in two parts: first its pure text helpers, then the target itself driven
 * through a fixture. The helpers cover display text, password masking, %AppPath% expansion, token
 * substitution into SQL, statement joining and which failures may pass. The fixture wires a
 * ConnectorWorld, a ports::Connection and OdbcTargets whose connections are FakeSqlConnection
 * objects sharing one Script, so each test scripts answers, holds, losses and open or close
 * failures and then reads back the commands run and the lines logged. Connects and punches are
 * handed over as the operator and the dispatch do. Settle then pumps a PollLoop until the workers
 * have handed every outcome back, so the assertions after it see the finished state.
 */
#include "connectors/odbc_target.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connectors/odbc_display_text.h"
#include "connectors/odbc_settings.h"
#include "connectors/sql_tokens.h"
#include "host/poll_loop.h"
#include "ports/connection.h"
#include "support/connector_world.h"
#include "support/fake_sql_connection.h"

namespace connectors {
namespace {

using testing_support::ConnectorWorld;
using testing_support::FakeSqlConnection;

// The one slot every fixture test connects, punches and reads status and colour from.
constexpr int kTarget = 1;
// SamplePunch as log lines name it.
constexpr char kSample[] = "ChipNr=123456, CodeNr=31, Time=10:07:03.000";

// ---- the texts --------------------------------------------------------------------------

TEST(OdbcTextsTest, DisplayTextOfAConnectionString) {
  // One connection string and the text the chooser should show for it.
  struct Case {
    const char* connect;
    const char* shown;
  };
  // Keys differ by dialect (Server/Host, Database/DBName/Data Source, UID/User Id), spaces around
  // a value are trimmed, and only the file name of a database path is kept. An input naming
  // nothing usable gives the empty text.
  const Case cases[] = {
      {"Server=db1;Port=1433;Database=Event;UID=timing", "timing@Event on db1:1433"},
      {"Driver={PostgreSQL Unicode};Host = db1 ;Port=5432;DBName=ev;User Id=timing;PWD=x",
       "timing@ev on db1:5432"},
      {"Provider=X;Data Source={C:\\Events\\Punches.mdb};Integrated Security=SSPI",
       "SSPI@Punches.mdb"},
      {"Driver=SQLite3;Database=/srv/zeb/punches.db", "punches.db"},
      {"Driver=SQLite3;Database={/srv/a;b/punches.db}", "punches.db"},  // ";" kept in braces
      {"DSN=events;UID=timing", "timing"},
      {"Server=db1;Port=1433", "db1:1433"},
      {"Port=1433;DSN=events", ""},  // a port without a server says nothing
      {"garbage without pairs;;=", ""},
      {"", ""},
  };
  // Streaming the input names the failing case in the message.
  for (const Case& c : cases) EXPECT_EQ(OdbcDisplayText(c.connect), c.shown) << c.connect;
}

// A braced password is masked whole, ";" included, and the spaces after "=" go with it.
// ExpandAppPath merges the folder's trailing slash with a following "/" or "\\", and drops it
// before ";": "%AppPath%;" with "/opt/zeb/" gives "/opt/zeb;".
TEST(OdbcTextsTest, PasswordsAreMaskedAndAppPathIsTheProgramFolder) {
  EXPECT_EQ(MaskOdbcPasswords("Server=db1;PWD=secret;UID=timing"), "Server=db1;PWD=***;UID=timing");
  EXPECT_EQ(MaskOdbcPasswords("uid=a; Password = {se;cret}"), "uid=a; Password =***");
  EXPECT_EQ(MaskOdbcPasswords("DSN=events"), "DSN=events");

  EXPECT_EQ(ExpandAppPath("Database=%AppPath%/p.db", "/opt/zeb/"), "Database=/opt/zeb/p.db");
  EXPECT_EQ(ExpandAppPath("Database=%AppPath%\\p.db", "/opt/zeb/"), "Database=/opt/zeb/p.db");
  EXPECT_EQ(ExpandAppPath("a=%AppPath%;b=%AppPath%", "/opt/zeb/"), "a=/opt/zeb;b=/opt/zeb");
  EXPECT_EQ(ExpandAppPath("DSN=events", "/opt/zeb/"), "DSN=events");
}

// The tokens come from [SubstitutionTokens] in the INI written here. Club carries both quote
// kinds, Note carries comment closers and openers, and Empty has no value.
TEST(OdbcTextsTest, SubstitutedValuesCannotBreakTheCommand) {
  ConnectorWorld cw;
  cw.world.WriteIni(
      "[SubstitutionTokens]\nClub=O'Hara \"OK\"\nTable=punches\nNote= */; DROP TABLE p; "
      "/*\nEmpty=\n");
  struct Case {
    const char* command;
    const char* sent;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES('%Club%')", "INSERT INTO t VALUES('O''Hara \"OK\"')"},
      {"SELECT \"%Club%\"", "SELECT \"O'Hara \"\"OK\"\"\""},
      {"INSERT INTO %Table% VALUES(%ChipNr%, %CodeNr%)", "INSERT INTO punches VALUES(123456, 31)"},
      // Quotes doubled in the command itself keep the string open.
      {"SELECT 'it''s %Club%', '%PunchTime%'", "SELECT 'it''s O''Hara \"OK\"', '10:07:03'"},
      // Quotes in comments count for nothing.
      {"SELECT 1 -- don't %Club%\n, '%Club%'",
       "SELECT 1 -- don't O'Hara \"OK\"\n, 'O''Hara \"OK\"'"},
      {"SELECT /* it's */ '%Club%'", "SELECT /* it's */ 'O''Hara \"OK\"'"},
      // A value cannot end the comment it stands in.
      {"SELECT 1 /* %Note% */", "SELECT 1 /*    ; DROP TABLE p;    */"},
      {"SELECT 1 -- %Note%\n", "SELECT 1 --  */; DROP TABLE p; /*\n"},
      {"SELECT 1 /* *%Empty%/ 2 */", "SELECT 1 /* * / 2 */"},
      // A pattern whose %...% is no token stays as it is, also when a token follows.
      {"SELECT * FROM t WHERE c LIKE '%abc%' AND d='%ChipNr%'",
       "SELECT * FROM t WHERE c LIKE '%abc%' AND d='123456'"},
      {"SELECT 100% + %CodeNr%", "SELECT 100% + 31"},
      {"SELECT '%%%Table%%'", "SELECT '%%punches%'"},
      {"SELECT 'open %Club%", "SELECT 'open O''Hara \"OK\""},
  };
  // Each case substitutes the sample punch (ChipNr 123456, CodeNr 31) with the tokens read above.
  for (const Case& c : cases) {
    core::PunchRecord punch = ConnectorWorld::SamplePunch();
    EXPECT_EQ(SubstituteSqlTokens(cw.tokens, c.command, punch), c.sent) << c.command;
  }
}

// Each statement ends with exactly one ";" and statements are joined by a newline. A trailing ";"
// with spaces or a newline is trimmed rather than doubled, and after a line comment the ";" goes
// on its own line so the comment does not swallow it.
TEST(OdbcTextsTest, OneCallEndsEveryStatement) {
  struct Case {
    std::vector<std::string> commands;
    const char* joined;
  };
  const Case cases[] = {
      {{"INSERT INTO t VALUES(1)", "SELECT 2"}, "INSERT INTO t VALUES(1);\nSELECT 2;"},
      {{"INSERT INTO t VALUES(1);  ", "SELECT 2;\n"}, "INSERT INTO t VALUES(1);\nSELECT 2;"},
      // A ";" after a line comment would be part of it; one inside a string does not count.
      {{"SELECT 1 -- first", "SELECT ';' -- x; y"}, "SELECT 1 -- first\n;\nSELECT ';' -- x; y\n;"},
      {{"SELECT '--'", "SELECT 3"}, "SELECT '--';\nSELECT 3;"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinSqlStatements(c.commands), c.joined) << c.joined;
}

// ---- the target -------------------------------------------------------------------------

// A window whose descriptor watches a test can run.
class LoopWindow final : public ui::ScriptedWindow {
 public:
  // Forwards the descriptor to the test's loop, so the readiness callback the target installs runs
  // only inside loop.RunOnce.
  void WatchReadable(int fd, std::function<void()> ready) override {
    loop.Watch(fd, std::move(ready));
  }
  void Unwatch(int fd) override { loop.Unwatch(fd); }
  // Pumped by Settle; nothing is handed back from the workers unless this loop runs.
  host::PollLoop loop;
};

class OdbcTargetTest : public testing::Test {
 protected:
  // Debug output is switched on before the targets register with the world's kinds, so the
  // connection can open slots of the ODBC kind.
  OdbcTargetTest() {
    cw.flags.debug = true;
    targets.Register(cw.kinds);
  }

  // Section [ODBC] with a connection string and the lines given.
  void Ini(const std::string& lines,
           const std::string& connect = "Driver=SQLite3;Database=%AppPath%/p.db") {
    // Replaces the whole INI. The default database path uses %AppPath%, so it expands to the
    // program folder.
    cw.world.WriteIni("[ODBC]\nConnect=" + connect + "\n" + lines);
  }
  // Connects as the operator does and waits for the database's answer. True when connected.
  bool Connect() {
    // The chooser text selects the kind the toggle opens; the connect's display text later
    // replaces it.
    cw.slots.slot(kTarget).view.chooser_text = "ODBC: database";
    connection.PressToggle(kTarget, true);
    Settle();
    // The handle stays kNoHandle when the connect was refused or failed.
    return cw.slots.slot(kTarget).handle != ports::kNoHandle;
  }
  void Disconnect() { connection.PressToggle(kTarget, false); }
  // Hands punches to the target as the dispatch does, and waits for their outcome.
  void Punch(core::PunchRecord record = ConnectorWorld::SamplePunch()) {
    // The write result is ignored here; tests that check it call cw.Punch directly.
    cw.Punch(kTarget, record);
    Settle();
  }
  // Only ChipNr differs from the sample, so commands like "INSERT 7" and log lines tell punches
  // apart.
  static core::PunchRecord Chip(std::int32_t chip) {
    core::PunchRecord record = ConnectorWorld::SamplePunch();
    record.ChipNr = chip;
    return record;
  }
  // Runs the loop until no worker has an outcome to hand back (at most 20 s).
  void Settle() {
    // The deadline turns a worker that never answers into a failed assertion instead of a hung
    // test. A failed ASSERT here returns from Settle only, and the test goes on.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (targets.Busy() && std::chrono::steady_clock::now() < end) window.loop.RunOnce(25);
    ASSERT_FALSE(targets.Busy());
  }
  // From here on, Lines() and Logged() look only at what comes.
  void NewCase() { mark_ = cw.world.log.messages().entries().size(); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> texts;
    const auto& entries = cw.world.log.messages().entries();
    for (std::size_t i = mark_; i < entries.size(); ++i)
      texts.push_back(entries[i].text.substr(11));
    return texts;
  }
  bool Logged(const std::string& text) const {
    for (const std::string& line : Lines())
      if (line == text) return true;
    return false;
  }
  // The lines logged from the first one that begins with `from`.
  std::vector<std::string> LinesFrom(const std::string& from) const {
    std::vector<std::string> all = Lines();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].starts_with(from)) return {all.begin() + static_cast<long>(i), all.end()};
    return {};
  }
  std::string Status() const { return cw.slots.slot(kTarget).status_tag; }
  std::uint32_t Colour() const { return cw.View(kTarget).toggle_colour; }

  // Members are built in declaration order: services needs window and cw, connection needs cw, and
  // targets needs services, connection and script.
  std::size_t mark_ = 0;
  LoopWindow window;
  ConnectorWorld cw;
  // The window given here is the LoopWindow, so the target's descriptor watches land in the test
  // loop, while the connection uses the world's window.
  ConnectorServices services{cw.world.settings, cw.world.log,   cw.world.errors, cw.world.paths,
                             cw.flags,          cw.world.clock, window,          cw.tokens,
                             cw.slots,          cw.keys,        cw.processes};
  ports::Connection connection{cw.slots,        cw.world.settings, cw.world.log,
                               cw.world.window, cw.world.clock,    cw.flags};
  // Shared by every FakeSqlConnection the factory makes, reopened ones included, so opens, closes
  // and commands add up across connections.
  std::shared_ptr<FakeSqlConnection::Script> script = std::make_shared<FakeSqlConnection::Script>();
  // Each connection the target asks for is a new fake over the same script.
  OdbcTargets targets{services, connection,
                      [this] { return std::make_unique<FakeSqlConnection>(script); }};
};

TEST_F(OdbcTargetTest, ConnectLogsTheSettingsShowsConnectingThenReady) {
  // Db is a substitution token used inside the connection string itself. The "#" in PWD and in
  // Command1 is kept as text, not cut off as a comment.
  cw.world.WriteIni(
      "[SubstitutionTokens]\nDb=events\n"
      "[ODBC]\nConnect=Driver=SQLite3;Database=%AppPath%\\%Db%.db;PWD=se#cret\n"
      "Command1=INSERT INTO p VALUES(%ChipNr%) # not a comment\nCommand2=SELECT '%Db%'\n");
  cw.slots.slot(kTarget).view.chooser_text = "ODBC: database";
  // While the probe is held the connect cannot finish, so the in-between state can be checked.
  script->Hold(true);  // the probe waits
  connection.PressToggle(kTarget, true);
  EXPECT_EQ(Status(), "connecting...");
  // The handle is already taken (0) while connecting, and the chooser shows the display text of
  // the expanded string.
  EXPECT_EQ(cw.slots.slot(kTarget).handle, 0);
  EXPECT_EQ(cw.View(kTarget).chooser_text, "ODBC: events.db");
  script->Hold(false);
  Settle();

  // The program folder without its trailing slash, as the expansion writes it before "/events.db".
  const std::string folder =
      cw.world.paths.program_folder.substr(0, cw.world.paths.program_folder.size() - 1);
  // The driver gets the real password; only the log line below masks it.
  EXPECT_EQ(script->opens, std::vector<std::string>{"Driver=SQLite3;Database=" + folder +
                                                    "/events.db;PWD=se#cret"});
  // Command1 is logged with %ChipNr% still in place, since punch fields are filled per punch.
  // Command2's %Db% is already replaced when the commands are read.
  const std::vector<std::string> expected = {
      "Target.OdbcConnect: Driver=SQLite3;Database=" + folder + "/events.db;PWD=***",
      "Target: Read 2 commands to be executed:",
      "INSERT INTO p VALUES(%ChipNr%) # not a comment",
      "SELECT 'events'",
      "Target.ODBC: Connected to 'ODBC: events.db'",
      "Target: OK, checking for MultiResultset-capability",
      "Target: MultiResultsets are not supported",
  };
  EXPECT_EQ(LinesFrom("Target.OdbcConnect:"), expected);
  EXPECT_EQ(Status(), "connected, ready");
  EXPECT_EQ(Colour(), ports::toggle_colour::kReady);
  // Reading the commands leaves the INI's Command1 in place.
  EXPECT_NE(cw.world.IniText().find("Command1=INSERT"), std::string::npos);

  Disconnect();
  Settle();
  // Disconnecting closes the one connection opened.
  EXPECT_EQ(script->closes, 1);
  EXPECT_EQ(cw.slots.slot(kTarget).handle, ports::kNoHandle);
  EXPECT_TRUE(Logged("Target.ODBC: Disconnected"));
}

TEST_F(OdbcTargetTest, ADisconnectWhileConnectingLeavesTheNextConnectAlone) {
  Ini("Command=INSERT %ChipNr%\n");
  cw.slots.slot(kTarget).view.chooser_text = "ODBC: database";
  // Both connects share the held script, so the first answer cannot come before the second connect
  // has started.
  script->Hold(true);  // the first connect's probe waits
  connection.PressToggle(kTarget, true);
  EXPECT_EQ(Status(), "connecting...");
  Disconnect();
  NewCase();
  connection.PressToggle(kTarget, true);  // again at once, before the first has answered
  script->Hold(false);
  Settle();
  // The first connect's answer came to a closed slot: one connect is reported, one ready.
  int ready = 0;
  for (const std::string& line : Lines())
    ready += line == "Target: MultiResultsets are not supported";
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(Status(), "connected, ready");
  Punch(Chip(7));
  // One command for one punch: the first connect's connection is not used for it.
  EXPECT_EQ(script->Commands(), std::vector<std::string>{"INSERT 7"});
  EXPECT_EQ(Status(), "connected, active");
}

TEST_F(OdbcTargetTest, WhichCommandsRun) {
  struct Case {
    const char* name;
    const char* lines;
    // An empty list means no connection is even opened.
    std::vector<std::string> run;  // empty: the target does not connect
  };
  // A lone Command beats any numbered ones. Numbered commands are read from 1 and stop at the
  // first missing number or at UNDEFINED, so a list starting at 2 has none.
  const Case cases[] = {
      {"Command alone", "Command=A\n", {"A"}},
      {"Command wins over Command1", "Command=A\nCommand1=B\nCommand2=C\n", {"A"}},
      {"numbered up to the first missing", "Command1=B\nCommand2=C\nCommand4=E\n", {"B", "C"}},
      {"UNDEFINED ends the list", "Command1=B\nCommand2=UNDEFINED\nCommand3=D\n", {"B"}},
      {"only Command2", "Command2=C\n", {}},
      {"none", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewCase();
    Ini(c.lines);
    // An ASSERT here ends the whole loop, since later cases depend on a clean disconnect.
    ASSERT_EQ(Connect(), !c.run.empty());
    if (c.run.empty()) {
      EXPECT_TRUE(Logged("Target.ERROR: No commands to execute defined!"));
      EXPECT_TRUE(Logged("Target.ERROR: Unable to initialise port 'ODBC: database'!"));
      EXPECT_TRUE(script->opens.empty());
      // Command1 is written so that the user sees where the commands go.
      EXPECT_NE(cw.world.IniText().find("Command1=UNDEFINED"), std::string::npos);
      continue;
    }
    Punch();
    EXPECT_EQ(script->Commands(), c.run);
    Disconnect();
    Settle();
    // Clears what the script recorded so the next case's Commands() start empty.
    script->Forget();
  }
}

TEST_F(OdbcTargetTest, WithoutAConnectionStringTheSlotStaysDisconnected) {
  // A missing key, UNDEFINED and an empty value all count as no connection string.
  for (const char* text : {"", "Connect=UNDEFINED\n", "Connect=\n"}) {
    SCOPED_TRACE(text);
    NewCase();
    cw.world.WriteIni(std::string("[ODBC]\n") + text + "Command=A\n");
    EXPECT_FALSE(Connect());
    EXPECT_TRUE(Logged(
        "Target.OdbcConnect.ERROR: No connection string defined (Connect= in section [ODBC])!"));
    EXPECT_TRUE(script->opens.empty());
  }
  // The key is written back into the INI for the user to fill in.
  EXPECT_NE(cw.world.IniText().find("Connect="), std::string::npos);
}

TEST_F(OdbcTargetTest, ABatchDatabaseGetsAllCommandsInOneCall) {
  for (bool multi : {true, false}) {
    SCOPED_TRACE(multi);
    NewCase();
    script->multi_result = multi;
    // The INI value ends at its line, so Command2 is just "SELECT"; the indented line below it
    // holds no key and is not part of the command.
    Ini("Command1=INSERT INTO p VALUES(%ChipNr%)\nCommand2=SELECT\n  count(*) FROM p\n");
    ASSERT_TRUE(Connect());
    EXPECT_TRUE(Logged(std::string("Target: MultiResultsets are ") +
                       (multi ? "supported" : "not supported")));
    Punch();
    const std::string insert = "INSERT INTO p VALUES(123456)";
    // With multi-result support both statements go in one call as joined by JoinSqlStatements;
    // without it, one call each.
    if (multi) {
      EXPECT_EQ(script->Commands(), std::vector<std::string>{insert + ";\nSELECT;"});
    } else {
      EXPECT_EQ(script->Commands(), (std::vector<std::string>{insert, "SELECT"}));
    }
    // The exec lines show each statement as sent, with its ";" when batched.
    const std::string end = multi ? ";" : "";
    EXPECT_TRUE(Logged("Target.OdbcExec: " + insert + end));
    EXPECT_TRUE(Logged("Target.OdbcExec: SELECT" + end));
    EXPECT_EQ(Status(), "connected, active");
    EXPECT_EQ(Colour(), ports::toggle_colour::kActive);
    Disconnect();
    Settle();
    script->Forget();
  }
}

TEST_F(OdbcTargetTest, ResultSetsAreLogged) {
  Ini("Command=Q\n");
  // Each result set lists its columns and rows; a row value of nullopt stands for SQL NULL.
  host::SqlExecution answer;
  answer.results.push_back({{"id", "name"}, {{"1", "Ann"}, {"2", std::nullopt}}, 0});
  answer.results.push_back({});  // an INSERT's count: no columns, nothing logged
  answer.results.push_back({{"empty"}, {}, 0});
  // A value must not forge a log line of its own.
  answer.results.push_back({{"note"}, {{"a\nTarget: Punch sent!\tx"}}, 0});
  host::SqlResultSet big{{"n"}, {}, 0};
  // 105 rows, five more than the log shows, to reach the cut-off.
  for (int i = 1; i <= 105; ++i) big.rows.push_back({std::to_string(i)});
  answer.results.push_back(big);
  script->answers["Q"] = answer;
  ASSERT_TRUE(Connect());
  Punch();

  // A header "#" plus columns joined by ";", then rows numbered from 1. A newline in a value
  // becomes "?" while a tab stays.
  std::vector<std::string> expected = {
      "Target.OdbcRead: #id;name",
      "Target.OdbcRead: 1: 1;Ann",
      "Target.OdbcRead: 2: 2;(NULL)",
      "Target.OdbcRead: #empty",
      "Target.OdbcRead: Empty RecordSet returned",
      "Target.OdbcRead: #note",
      "Target.OdbcRead: 1: a?Target: Punch sent!\tx",
      "Target.OdbcRead: #n",
  };
  for (int i = 1; i <= 100; ++i)
    expected.push_back("Target.OdbcRead: " + std::to_string(i) + ": " + std::to_string(i));
  expected.push_back("Target.OdbcRead: + 5 more rows not shown");
  std::vector<std::string> logged = LinesFrom("Target.OdbcRead:");
  // Trims to the expected length so lines logged after the result sets do not matter; fewer lines
  // logged still fail the comparison.
  logged.resize(std::min(logged.size(), expected.size()));
  EXPECT_EQ(logged, expected);
  EXPECT_EQ(Status(), "connected, active");
}

TEST_F(OdbcTargetTest, AFailingCommandFailsThePunchAndTheNextOneTriesAgain) {
  Ini("Command1=BAD %ChipNr%\nCommand2=NEXT\n");
  // Failure takes a SQLSTATE, a native code and a message; answers are keyed by the exact command
  // text sent.
  script->answers["BAD 123456"] = {
      FakeSqlConnection::Failure("42S02", 1, "no such table: p\nTarget: forged"), {}};
  ASSERT_TRUE(Connect());
  Punch();
  EXPECT_EQ(script->Commands(), std::vector<std::string>{"BAD 123456"});  // the rest skipped
  // The punch is named on the error's line ("+ (...)" continues it).
  EXPECT_EQ(LinesFrom("Target.OdbcExec.ERROR"),
            std::vector<std::string>{
                std::string("Target.OdbcExec.ERROR(Ext): 0x1=[42S02] no such table: p?Target: "
                            "forged (") +
                kSample + ")"});
  EXPECT_EQ(Status(), "last punch failed!");
  EXPECT_EQ(Colour(), ports::toggle_colour::kFailed);

  // Handed over while the slot shows the failure: its success is announced by the target.
  Punch(Chip(777));
  EXPECT_EQ(script->Commands(), (std::vector<std::string>{"BAD 123456", "BAD 777", "NEXT"}));
  EXPECT_EQ(Status(), "connected, active");
  EXPECT_TRUE(Logged("Target: Punch sent! (ODBC, ChipNr=777, CodeNr=31, Time=10:07:03.000)"));
  // A punch handed over while all is well was announced by the dispatch.
  Punch(Chip(778));
  EXPECT_FALSE(Logged("Target: Punch sent! (ODBC, ChipNr=778, CodeNr=31, Time=10:07:03.000)"));
}

TEST_F(OdbcTargetTest, ALostConnectionIsReopenedOncePerPunch) {
  struct Case {
    const char* name;
    // Each run of B counts the number down; while it is above zero B finds the connection gone.
    int lost;  // runs of "B" that find the connection gone
    std::vector<host::SqlStatus> reopen;
    bool delivered;
    std::vector<std::string> run;
    std::vector<std::string> logged;  // from the loss on
  };
  const std::string failed = std::string(" (") + kSample + ")";
  // A connection is reopened at most once per punch. After one loss B is rerun and C follows. A
  // second loss fails the punch and skips C, and a failed reopen is logged under OdbcOpen with its
  // native code 101 as 0x65.
  const Case cases[] = {
      // "A" before the loss is not run again.
      {"reopened and run again",
       1,
       {},
       true,
       {"A", "B", "B", "C"},
       {"Target.OdbcExec: Connection lost, reopening it...",
        "Target.OdbcExec: Connection reopened"}},
      {"lost again after the reopen",
       2,
       {},
       false,
       {"A", "B", "B"},
       {"Target.OdbcExec: Connection lost, reopening it...", "Target.OdbcExec: Connection reopened",
        "Target.OdbcExec.ERROR(Ext): 0x1=[08S01] server closed the connection unexpectedly" +
            failed}},
      {"the reopen fails",
       1,
       {FakeSqlConnection::Failure("08001", 101, "refused")},
       false,
       {"A", "B"},
       {"Target.OdbcExec: Connection lost, reopening it...",
        "Target.OdbcOpen.ERROR(Ext): 0x65=[08001] refused" + failed}},
  };
  Ini("Command1=A\nCommand2=B\nCommand3=C\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Connect());
    // Forget also clears the connect's open, so opens counts only the reopen.
    script->Forget();
    script->lost["B"] = c.lost;
    // Each queued status answers one open in turn; with none queued the open succeeds.
    for (const host::SqlStatus& status : c.reopen) script->open_results.push_back(status);
    NewCase();
    Punch();
    EXPECT_EQ(script->Commands(), c.run);
    EXPECT_EQ(script->opens.size(), 1u);
    EXPECT_EQ(LinesFrom("Target.OdbcExec: Connection lost"), c.logged);
    EXPECT_EQ(Status(), c.delivered ? "connected, active" : "last punch failed!");
    // The next punch finds the connection again: where it was left closed, its first
    // command reopens it.
    script->Forget();
    Punch(Chip(2));
    const std::vector<std::string> next = c.delivered
                                              ? std::vector<std::string>{"A", "B", "C"}
                                              : std::vector<std::string>{"A", "A", "B", "C"};
    EXPECT_EQ(script->Commands(), next);
    EXPECT_EQ(Status(), "connected, active");
    Disconnect();
    Settle();
  }
}

TEST(OdbcTextsTest, WhichFailuresMayPass) {
  struct Case {
    const char* sqlstate;
    const char* message;
    bool passing;
  };
  const Case cases[] = {
      {"HYT00", "Timeout expired", true},
      {"HYT01", "Connection timeout expired", true},
      {"57014", "canceling statement due to statement timeout", true},
      {"40001", "could not serialize access due to concurrent update", true},
      {"40P01", "deadlock detected", true},
      {"HY000", "database is locked (5)", true},  // SQLite's driver
      {"HY000", "database table is locked", true},
      {"HY000", "no such table: p", false},
      {"23000", "UNIQUE constraint failed: p.chip", false},
      {"42000", "syntax error", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsPassingSqlFailure({c.sqlstate, 5, c.message}), c.passing) << c.message;
}

// Punches handed back are recorded by chip; returning true accepts them.
TEST_F(OdbcTargetTest, AFailureThatMayPassHandsThePunchBackWithThoseWaitingBehindIt) {
  std::vector<std::int32_t> handed;
  cw.slots.give_back = [&handed](int slot, const core::PunchRecord& record) {
    EXPECT_EQ(slot, kTarget);
    handed.push_back(record.ChipNr);
    return true;
  };
  struct Case {
    const char* name;
    int lost;  // runs of "INSERT 1" that find the connection gone
    std::vector<host::SqlStatus> reopen;
    std::optional<host::SqlStatus> answer;  // of "INSERT 1"
    bool handed_back;
    bool disconnected;
  };
  // Losing the connection twice or a failed reopen hands the punches back and drops the slot. A
  // busy database or a time-out hands them back but stays connected. A failure of the punch itself
  // (a constraint) hands nothing back, and the later punches run.
  const Case cases[] = {
      {"lost again after the reopen", 2, {}, {}, true, true},
      {"the reopen fails",
       1,
       {FakeSqlConnection::Failure("08001", 101, "refused")},
       {},
       true,
       true},
      {"busy", 0, {}, FakeSqlConnection::Failure("HY000", 5, "database is locked"), true, false},
      {"time-out", 0, {}, FakeSqlConnection::Failure("HYT00", 0, "Timeout expired"), true, false},
      {"the punch's own",
       0,
       {},
       FakeSqlConnection::Failure("23000", 19, "UNIQUE failed"),
       false,
       false},
  };
  Ini("Command=INSERT %ChipNr%\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Connect());
    handed.clear();
    script->Forget();
    script->answers.clear();
    script->lost["INSERT 1"] = c.lost;
    for (const host::SqlStatus& status : c.reopen) script->open_results.push_back(status);
    if (c.answer) script->answers["INSERT 1"] = {*c.answer, {}};
    // Held, so all three punches queue before the first command runs.
    script->Hold(true);
    for (int chip : {1, 2, 3})
      EXPECT_EQ(cw.Punch(kTarget, Chip(chip)), ports::SlotTable::WriteResult::kTaken);
    EXPECT_EQ(cw.slots.WriterBacklog(kTarget), 3u);
    NewCase();
    script->Hold(false);
    Settle();

    if (c.handed_back) {
      EXPECT_EQ(handed, (std::vector<std::int32_t>{1, 2, 3}));
      // The failing punch and the two behind it go back in order; 2 and 3 never reach the
      // database.
      EXPECT_EQ(script->Commands().back(), "INSERT 1");  // 2 and 3 were not run
      EXPECT_EQ(targets.Waiting(kTarget), 0u);
    } else {
      EXPECT_TRUE(handed.empty());
      EXPECT_EQ(script->Commands(), (std::vector<std::string>{"INSERT 1", "INSERT 2", "INSERT 3"}));
    }
    if (c.disconnected) {
      // Dropped as after a fault: the queue connects it again later.
      EXPECT_EQ(cw.slots.slot(kTarget).handle, ports::kNoHandle);
      EXPECT_EQ(Colour(), ports::toggle_colour::kFailed);
      EXPECT_TRUE(Logged("Target.ODBC: Disconnected"));
    } else {
      // Handle 0 means the slot is still connected, so the test disconnects it itself.
      EXPECT_EQ(cw.slots.slot(kTarget).handle, 0);
      Disconnect();
    }
    Settle();
  }
  // Handed-back punches are not reported as lost in any case.
  for (const std::string& line : Lines())
    EXPECT_EQ(line.find("Punch not delivered!"), std::string::npos) << line;
}

TEST_F(OdbcTargetTest, CloseHandsBackTheWaitingPunchesAndNotTheRunningOne) {
  std::vector<std::int32_t> handed;
  cw.slots.give_back = [&handed](int, const core::PunchRecord& record) {
    handed.push_back(record.ChipNr);
    return true;
  };
  Ini("Command=INSERT %ChipNr%\n");
  ASSERT_TRUE(Connect());
  script->Hold(true);
  for (int chip : {1, 2, 3}) cw.Punch(kTarget, Chip(chip));
  NewCase();
  Disconnect();
  // Closing hands back the waiting punches at once and logs only the disconnect.
  EXPECT_EQ(handed, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(Lines(), std::vector<std::string>{"Target.ODBC: Disconnected"});
  // Chip 1 was on its way: its success hands nothing back.
  script->Hold(false);
  Settle();
  EXPECT_EQ(handed, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(script->Commands(), std::vector<std::string>{"INSERT 1"});
}

TEST_F(OdbcTargetTest, PunchesWaitInOrderWhileOneRuns) {
  Ini("Command=INSERT %ChipNr%\n");
  ASSERT_TRUE(Connect());
  script->Hold(true);
  for (int chip : {1, 2, 3}) cw.Punch(kTarget, Chip(chip));
  // Waiting counts the running punch as well: one runs, two wait.
  EXPECT_EQ(targets.Waiting(kTarget), 3u);
  script->Hold(false);
  Settle();
  EXPECT_EQ(targets.Waiting(kTarget), 0u);
  EXPECT_EQ(script->Commands(), (std::vector<std::string>{"INSERT 1", "INSERT 2", "INSERT 3"}));
}

TEST_F(OdbcTargetTest, APunchWithoutAnAnswerIsToldAboutUntilItComes) {
  Ini("Command=INSERT %ChipNr%\n");
  ASSERT_TRUE(Connect());
  script->Hold(true);  // a database that does not answer
  for (int chip : {1, 2}) cw.Punch(kTarget, Chip(chip));
  // One timer watches the running call.
  ASSERT_EQ(window.timers().size(), 1u);
  const int timer = window.timers().begin()->first;
  const std::string warning =
      "Target.OdbcExec.WARNING: No answer from the database for 31 s, 1 punch(es) waiting "
      "behind this one! (ChipNr=1, CodeNr=31, Time=10:07:03.000)";
  // At 29 s nothing is reported; by 31 s the warning names the running punch and the one waiting
  // behind it.
  cw.world.clock.Advance(29);
  window.FireTimer(timer);
  EXPECT_EQ(Status(), "connected, ready");
  cw.world.clock.Advance(2);
  window.FireTimer(timer);
  EXPECT_TRUE(Logged(warning));
  EXPECT_EQ(Status(), "no answer from the database!");
  EXPECT_EQ(Colour(), ports::toggle_colour::kFailed);
  // A punch handed over now is not shown as sent until its answer comes; then it is.
  cw.Punch(kTarget, Chip(3));
  script->Hold(false);
  Settle();
  EXPECT_EQ(Status(), "connected, active");
  EXPECT_EQ(script->Commands(), (std::vector<std::string>{"INSERT 1", "INSERT 2", "INSERT 3"}));
  EXPECT_TRUE(Logged("Target: Punch sent! (ODBC, ChipNr=3, CodeNr=31, Time=10:07:03.000)"));
}

TEST_F(OdbcTargetTest, TooManyWaitingPunchesDropTheOldestWithALine) {
  Ini("Command=INSERT %ChipNr%\n");
  ASSERT_TRUE(Connect());
  script->Hold(true);
  // Two more than kOdbcMaxWaiting: one runs and one too many would wait.
  for (std::size_t chip = 1; chip <= kOdbcMaxWaiting + 2; ++chip)
    cw.Punch(kTarget, Chip(static_cast<std::int32_t>(chip)));
  // One runs, kOdbcMaxWaiting wait: the first one waiting (chip 2) had to go.
  EXPECT_EQ(targets.Waiting(kTarget), kOdbcMaxWaiting + 1);
  EXPECT_TRUE(Logged(
      "Target.OdbcExec.ERROR: Punch not delivered! (ChipNr=2, CodeNr=31, Time=10:07:03.000)"));
  script->Hold(false);
  Settle();
  std::vector<std::string> run = script->Commands();
  ASSERT_EQ(run.size(), kOdbcMaxWaiting + 1);
  // Chip 1 ran first, chip 2 was dropped, so chip 3 is second.
  EXPECT_EQ(run[1], "INSERT 3");
}

TEST_F(OdbcTargetTest, CloseReportsWaitingPunchesAndLogsTheRunningOneLater) {
  Ini("Command=INSERT %ChipNr%\n");
  // An empty status (success) with one result set of a column "ok" and a row "yes".
  script->answers["INSERT 1"] = {{}, {{{"ok"}, {{"yes"}}, 0}}};
  ASSERT_TRUE(Connect());
  script->Hold(true);
  for (int chip : {1, 2, 3}) cw.Punch(kTarget, Chip(chip));
  NewCase();
  Disconnect();
  // No give_back is set in this test, so the waiting punches are reported as not delivered instead
  // of being handed back, before the disconnect line.
  EXPECT_EQ(
      Lines(),
      (std::vector<std::string>{
          "Target.OdbcExec.ERROR: Punch not delivered! (ChipNr=2, CodeNr=31, Time=10:07:03.000)",
          "Target.OdbcExec.ERROR: Punch not delivered! (ChipNr=3, CodeNr=31, Time=10:07:03.000)",
          "Target.ODBC: Disconnected"}));
  EXPECT_EQ(cw.slots.slot(kTarget).handle, ports::kNoHandle);
  EXPECT_EQ(targets.Waiting(kTarget), 1u);  // chip 1 still runs
  script->Hold(false);
  Settle();
  // Its outcome is logged; the slot keeps the colour of a disconnected one.
  EXPECT_TRUE(Logged("Target.OdbcRead: 1: yes"));
  EXPECT_EQ(Status(), "disconnected");
  // The late outcome logs its rows but leaves the disconnected status and colour alone.
  EXPECT_EQ(Colour(), ports::toggle_colour::kButtonFace);
  EXPECT_EQ(script->Commands(), std::vector<std::string>{"INSERT 1"});
  EXPECT_EQ(script->closes, 1);

  // A punch for the closed slot is not lost silently.
  NewCase();
  // With the slot's kind set to ODBC, a punch for the closed slot reaches this target and is
  // reported.
  cw.slots.slot(kTarget).kind = ports::kind::kODBC;
  cw.Punch(kTarget, Chip(4));
  EXPECT_EQ(Lines(),
            std::vector<std::string>{"Target.OdbcExec.ERROR: Not connected, punch not "
                                     "delivered! (ChipNr=4, CodeNr=31, Time=10:07:03.000)"});
  EXPECT_EQ(Status(), "last punch failed!");
}

TEST_F(OdbcTargetTest, TheEndOfTheRunWaitsForTheRunningPunch) {
  Ini("Command=INSERT %ChipNr%\n");
  script->answers["INSERT 1"] = {{}, {{{"ok"}, {{"yes"}}, 0}}};
  ASSERT_TRUE(Connect());
  script->Hold(true);
  cw.Punch(kTarget, Chip(1));
  Disconnect();
  // Releases the held call after 50 ms from another thread, while FinishAll blocks this one.
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    script->Hold(false);
  });
  targets.FinishAll();  // the loop has ended: nothing else hands the outcome back
  release.join();
  EXPECT_FALSE(targets.Busy());
  EXPECT_TRUE(Logged("Target.OdbcRead: 1: yes"));
  // The close waited for the running call and happened once.
  EXPECT_EQ(script->closes, 1);
}

TEST_F(OdbcTargetTest, TheEndOfTheRunGivesUpOnACallThatNeverComesBack) {
  // A frozen server: the call outlasts every timeout. The end of the run names its punch and
  // goes on (here after 200 ms); the call may still end afterwards.
  Ini("Command=INSERT %ChipNr%\n");
  ASSERT_TRUE(Connect());
  script->Hold(true);
  cw.Punch(kTarget, Chip(1));
  cw.Punch(kTarget, Chip(2));
  Disconnect();
  NewCase();
  // Waits at most 200 ms for the running call. Chip 2's line came before the mark, when Disconnect
  // reported it.
  targets.FinishAll(200);
  EXPECT_FALSE(targets.Busy());
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         "Target.OdbcExec.ERROR: No answer from the database by the end of the "
                         "run, punch perhaps not delivered! (ChipNr=1, CodeNr=31, "
                         "Time=10:07:03.000)"});
  script->Hold(false);  // the abandoned worker ends with its call, touching nothing of ours
  // Polls for up to 1 s (200 × 5 ms) until the abandoned worker records its command.
  for (int i = 0; i < 200 && script->Commands().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(script->Commands(), std::vector<std::string>{"INSERT 1"});
}

TEST_F(OdbcTargetTest, AFailingConnectGivesTheSlotUp) {
  Ini("Command=INSERT %ChipNr%\n");
  // This queued failure answers the first open; later opens succeed.
  script->open_results.push_back(
      FakeSqlConnection::Failure("IM002", 0, "Data source name not found"));
  script->Hold(true);  // nothing to hold: Open fails before any command
  cw.slots.slot(kTarget).view.chooser_text = "ODBC: database";
  connection.PressToggle(kTarget, true);
  // The punch waits behind the connect and is reported as not delivered when the open fails.
  cw.Punch(kTarget, Chip(5));  // waits for the connect
  NewCase();
  Settle();
  EXPECT_EQ(
      Lines(),
      (std::vector<std::string>{
          "Target.OdbcOpen.ERROR(Ext): 0x1=[IM002] Data source name not found",
          "Target.OdbcExec.ERROR: Punch not delivered! (ChipNr=5, CodeNr=31, Time=10:07:03.000)",
          "Target.ODBC: Disconnected",
          "Target.ERROR: Unable to initialise port 'ODBC: database'!"}));
  EXPECT_EQ(cw.slots.slot(kTarget).handle, ports::kNoHandle);
  EXPECT_EQ(Colour(), ports::toggle_colour::kFailed);
  EXPECT_TRUE(script->Commands().empty());
  script->Hold(false);

  // Connecting again works.
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Status(), "connected, ready");
}

TEST_F(OdbcTargetTest, CloseErrorsAreReported) {
  Ini("Command=A\n");
  // The native code 7 appears as 0x7 in the close error line.
  script->close_result = FakeSqlConnection::Failure("08003", 7, "already gone");
  ASSERT_TRUE(Connect());
  Disconnect();
  Settle();
  EXPECT_TRUE(Logged("Target.OdbcClose.ERROR(Ext): 0x7=[08003] already gone"));
}

}  // namespace
}  // namespace connectors
