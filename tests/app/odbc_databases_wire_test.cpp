// The ODBC target in the running program against real databases: a SQLite file through the
// SQLite3 ODBC driver, and a throwaway PostgreSQL server through psqlODBC. Punches are typed on
// the console; the tables are read back with the sqlite3 and psql command line tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/postgres_server.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::CountOf;
using testing_support::PostgresServer;
using testing_support::ProgramDriver;
using testing_support::TempFolder;

// Standard output of a shell command (its standard error joined in).
std::string RunShell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// The ready [ODBC] section as README.md shows it (its indented lines from "    [ODBC]" on),
// so that the README cannot drift from what works.
std::string ReadmeOdbcSection() {
  std::ifstream readme(ZEB_TEST_SUPPORT_DIR "/../../README.md");
  std::string line, section;
  bool inside = false;
  while (std::getline(readme, line)) {
    if (line == "    [ODBC]") inside = true;
    if (!inside) continue;
    if (line.rfind("    ", 0) != 0) break;
    section += line.substr(4) + "\n";
  }
  return section;
}

class OdbcDatabasesWireTest : public ::testing::Test {
 protected:
  void Start(const std::string& sections) {
    folder.Write("Zeb_Duvuv.ini",
                 "[Config]\nDebug=YES\nTargets=1\n[GetModeFromCodeNr]\n31=CONTROL\n32=CONTROL\n"
                 "[LastUsed]\nTarget=ODBC: Execute SQL database commands\n" +
                     sections);
    program = std::make_unique<ProgramDriver>(
        ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
  }
  void TearDown() override {
    if (!program) return;
    program->SendLine(":quit");
    EXPECT_EQ(program->WaitForExit(), 0) << program->output();
  }
  bool Sees(const std::string& text, int timeout_ms = 15000) {
    return program->WaitFor(text, timeout_ms);
  }
  void TypePunch(const std::string& text) {
    ASSERT_TRUE(program->TypePunch(text)) << program->output();
  }
  std::string Sqlite(const std::string& sql) {
    return RunShell("sqlite3 '" + folder.File("punches.db") + "' \"" + sql + "\"");
  }
  // The query's answer once it has `lines` lines (or after 5 s).
  std::string SqliteRows(const std::string& sql, std::size_t lines) {
    std::string rows;
    for (int i = 0; i < 50 && CountOf(rows = Sqlite(sql), "\n") < lines; ++i)
      program->WaitFor("\x01never", 100);
    return rows;
  }

  TempFolder folder;
  std::unique_ptr<ProgramDriver> program;
};

TEST_F(OdbcDatabasesWireTest, TheReadmeSectionWritesEachPunchIntoANewSqliteFile) {
  const std::string section = ReadmeOdbcSection();
  ASSERT_NE(section.find("Connect=Driver=SQLite3;Database=%AppPath%/punches.db"), std::string::npos)
      << section;
  Start(section);
  ASSERT_TRUE(Sees("Target: Read 2 commands to be executed:")) << program->output();
  ASSERT_TRUE(Sees("Target.ODBC: Connected to 'ODBC: punches.db'")) << program->output();
  ASSERT_TRUE(Sees("Target: MultiResultsets are not supported")) << program->output();
  ASSERT_TRUE(Sees("~ Target Status: connected, ready")) << program->output();
  // The chooser shows the database's file name.
  program->SendLine(":requery");
  ASSERT_TRUE(Sees("* ODBC: punches.db")) << program->output();

  ASSERT_NO_FATAL_FAILURE(TypePunch("#123456,31,10:07:03"));
  ASSERT_TRUE(Sees("Punch sent!")) << program->output();
  ASSERT_TRUE(Sees("~ Target Status: connected, active")) << program->output();
  ASSERT_NO_FATAL_FAILURE(TypePunch("#8123456,32,10:08:04"));
  ASSERT_TRUE(Sees("Punch sent!")) << program->output();

  // The table was made at the first punch; one row per punch, in order.
  EXPECT_EQ(SqliteRows("SELECT chip, code, punch_time, mode FROM punches ORDER BY rowid", 2),
            "123456|31|10:07:03.000|Control\n8123456|32|10:08:04.000|Control\n")
      << program->output();
  EXPECT_EQ(program->output().find(".OdbcExec.ERROR"), std::string::npos) << program->output();
}

TEST_F(OdbcDatabasesWireTest, ResultsAreLoggedAndAFailingCommandFailsOnlyItsPunch) {
  // Chip 666 breaks the table's check: its INSERT fails and its SELECT is not run.
  Start(
      "[ODBC]\nConnect=Driver=SQLite3;Database=%AppPath%/punches.db\n"
      "Command1=CREATE TABLE IF NOT EXISTS p(chip INTEGER CHECK(chip <> 666), code INTEGER)\n"
      "Command2=INSERT INTO p VALUES(%ChipNr%, %CodeNr%)\n"
      "Command3=SELECT chip AS c, code, NULL AS n FROM p WHERE chip=%ChipNr%\n");
  ASSERT_TRUE(Sees("~ Target Status: connected, ready")) << program->output();

  ASSERT_NO_FATAL_FAILURE(TypePunch("#2001,31,10:00:00"));
  ASSERT_TRUE(Sees("Target.OdbcRead: #c;code;n")) << program->output();
  ASSERT_TRUE(Sees("Target.OdbcRead: 1: 2001;31;(NULL)")) << program->output();

  ASSERT_NO_FATAL_FAILURE(TypePunch("#666,31,10:00:01"));
  ASSERT_TRUE(Sees("Target.OdbcExec.ERROR")) << program->output();
  ASSERT_TRUE(Sees("(ChipNr=666, CodeNr=31, Time=10:00:01.000)")) << program->output();
  ASSERT_TRUE(Sees("~ Target Status: last punch failed!")) << program->output();

  ASSERT_NO_FATAL_FAILURE(TypePunch("#2002,32,10:00:02"));
  ASSERT_TRUE(Sees("Target.OdbcRead: 1: 2002;32;(NULL)")) << program->output();
  ASSERT_TRUE(Sees("~ Target Status: connected, active")) << program->output();
  EXPECT_EQ(CountOf(program->output(), "OdbcRead: #c;code;n"), 2u) << "no SELECT for 666";
  EXPECT_EQ(Sqlite("SELECT chip FROM p ORDER BY rowid"), "2001\n2002\n");
}

TEST_F(OdbcDatabasesWireTest, CommandWinsOverCommand1AndCommand2AloneIsNoCommand) {
  struct Case {
    const char* commands;
    const char* expected;  // the log line that tells which commands were taken
    const char* rows;      // the table's rows after one punch
  };
  const Case cases[] = {
      {"Command=INSERT INTO p VALUES('Command', %ChipNr%)\n"
       "Command1=INSERT INTO p VALUES('Command1', %ChipNr%)\n",
       "Target: Read 1 command to be executed:", "Command|4711\n"},
      {"Command2=INSERT INTO p VALUES('Command2', %ChipNr%)\n",
       "Target.ERROR: No commands to execute defined!", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    std::remove(folder.File("punches.db").c_str());
    ASSERT_EQ(Sqlite("CREATE TABLE p(cmd TEXT, chip INTEGER)"), "");
    Start(std::string("[ODBC]\nConnect=Driver=SQLite3;Database=%AppPath%/punches.db\n") +
          c.commands);
    ASSERT_TRUE(Sees(c.expected)) << program->output();
    if (*c.rows) {
      ASSERT_TRUE(Sees("~ Target Status: connected, ready")) << program->output();
      ASSERT_NO_FATAL_FAILURE(TypePunch("#4711,31,10:00:00"));
      ASSERT_TRUE(Sees("Punch sent!")) << program->output();
      ASSERT_TRUE(Sees("~ Target Status: connected, active")) << program->output();
    } else {
      // No commands: the slot does not connect at all.
      ASSERT_TRUE(Sees("Unable to initialise port 'ODBC: Execute SQL database commands'!"))
          << program->output();
      EXPECT_EQ(program->output().find("OK, checking for MultiResultset"), std::string::npos);
    }
    EXPECT_EQ(Sqlite("SELECT cmd, chip FROM p"), c.rows) << program->output();
    TearDown();
    program.reset();
  }
}

// A psql query on the test server; rows one a line, fields joined by "|".
std::string Psql(const PostgresServer& server, const std::string& sql) {
  return RunShell("psql -h 127.0.0.1 -p " + std::to_string(server.port()) +
                  " -U postgres -d postgres -At -c \"" + sql + "\"");
}

class OdbcPostgresWireTest : public OdbcDatabasesWireTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new PostgresServer(ZEB_TEST_SUPPORT_DIR "/postgres_server.py");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->available()) GTEST_SKIP() << server_->reason();
    // now() is the time of the transaction: the SELECT finds the row inserted with it only
    // when both commands ran in one call (each call is a transaction of its own).
    Psql(*server_, "DROP TABLE IF EXISTS punches");
    Start("[ODBC]\nConnect=" + server_->dsn() +
          "\nCommand1=CREATE TABLE IF NOT EXISTS punches(chip INTEGER, code INTEGER, "
          "at TIMESTAMPTZ)\n"
          "Command2=INSERT INTO punches VALUES(%ChipNr%, %CodeNr%, now())\n"
          "Command3=SELECT chip FROM punches WHERE at = now()\n");
    ASSERT_TRUE(Sees("Target: MultiResultsets are supported")) << program->output();
    ASSERT_TRUE(Sees("~ Target Status: connected, ready")) << program->output();
  }
  void SendAndSee(int chip) {
    ASSERT_NO_FATAL_FAILURE(TypePunch("#" + std::to_string(chip) + ",31,10:00:00"));
    ASSERT_TRUE(Sees("Target.OdbcRead: 1: " + std::to_string(chip) + "\n")) << program->output();
  }
  std::string Chips() { return Psql(*server_, "SELECT chip FROM punches ORDER BY chip"); }

  static PostgresServer* server_;
};
PostgresServer* OdbcPostgresWireTest::server_ = nullptr;

TEST_F(OdbcPostgresWireTest, APunchsCommandsGoInOneCall) {
  ASSERT_NO_FATAL_FAILURE(SendAndSee(1001));
  // The three commands as one text: each line is logged, the SELECT saw the row of its call.
  const std::string& out = program->output();
  EXPECT_NE(out.find("Target.OdbcExec: CREATE TABLE IF NOT EXISTS punches"), std::string::npos);
  EXPECT_NE(out.find("Target.OdbcExec: INSERT INTO punches VALUES(1001, 31, now());"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Target.OdbcRead: #chip"), std::string::npos) << out;
  EXPECT_EQ(Chips(), "1001\n");
}

TEST_F(OdbcPostgresWireTest, ARestartedServerIsReconnectedAndNoPunchIsLostOrDoubled) {
  ASSERT_NO_FATAL_FAILURE(SendAndSee(2001));
  ASSERT_TRUE(server_->Restart()) << server_->reason();
  // The first punch after the restart finds the connection dead, reopens it and goes in.
  ASSERT_NO_FATAL_FAILURE(SendAndSee(2002));
  EXPECT_EQ(CountOf(program->output(), "Target.OdbcExec: Connection lost, reopening it..."), 1u);
  EXPECT_EQ(CountOf(program->output(), "Target.OdbcExec: Connection reopened"), 1u);
  ASSERT_NO_FATAL_FAILURE(SendAndSee(2003));

  // A punch sent while the server is down fails after the one reopen, with a red line naming
  // it and "last punch failed!"; the slot is dropped and the punch waits, as does one typed
  // while the server is away. Once the server is back the slot is connected again and both
  // go in, in the order they came, each once.
  ASSERT_TRUE(server_->Stop()) << server_->reason();
  ASSERT_NO_FATAL_FAILURE(TypePunch("#2666,31,10:00:00"));
  ASSERT_TRUE(Sees("(ChipNr=2666, CodeNr=31, Time=10:00:00.000)")) << program->output();
  ASSERT_TRUE(Sees("~ Target Status: last punch failed!")) << program->output();
  ASSERT_TRUE(Sees("~ Target Status: disconnected (1 waiting)")) << program->output();
  ASSERT_NO_FATAL_FAILURE(TypePunch("#2004,31,10:00:00"));
  ASSERT_TRUE(Sees("~ Target Status: disconnected (2 waiting)")) << program->output();
  ASSERT_TRUE(server_->Start()) << server_->reason();
  ASSERT_TRUE(Sees("Target.OdbcRead: 1: 2666\n", 30000)) << program->output();
  ASSERT_TRUE(Sees("Target.OdbcRead: 1: 2004\n")) << program->output();
  ASSERT_TRUE(Sees("Target: 2 waiting punches delivered")) << program->output();
  ASSERT_NO_FATAL_FAILURE(SendAndSee(2005));

  const std::string& out = program->output();
  EXPECT_EQ(out.find("Punch not delivered!"), std::string::npos) << out;
  EXPECT_EQ(Chips(), "2001\n2002\n2003\n2004\n2005\n2666\n") << out;
  // The order they went in: the punch that waited first, then the one typed meanwhile.
  EXPECT_EQ(Psql(*server_, "SELECT string_agg(chip::text, ',' ORDER BY at) FROM punches"),
            "2001,2002,2003,2666,2004,2005\n")
      << out;
}

}  // namespace
