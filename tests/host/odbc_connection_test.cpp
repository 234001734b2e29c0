#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connectors/odbc_target.h"
#include "host/sql_connection.h"
#include "support/postgres_server.h"
#include "support/temp_folder.h"

// The unixODBC connection against real databases: a SQLite file through the "SQLite3" driver
// and a throwaway PostgreSQL server through psqlODBC.
namespace {

using host::MakeOdbcConnection;
using host::SqlConnection;
using host::SqlExecution;
using host::SqlStatus;
using Row = std::vector<std::optional<std::string>>;

#ifndef ZEB_TEST_SUPPORT_DIR
#define ZEB_TEST_SUPPORT_DIR "tests/support"
#endif

std::string Describe(const SqlStatus& status) {
  return (status.ok ? "ok" : "failed") + std::string(" [") + status.diagnostic.sqlstate + "] " +
         status.diagnostic.message + (status.connection_lost ? " (connection lost)" : "");
}

// A text longer than several of the pieces a value is read in, no two pieces alike.
std::string LongText() {
  std::string text;
  for (int n = 0; text.size() < 3 * 4096 + 7; ++n) text += std::to_string(n) + ",";
  return text.substr(0, 3 * 4096 + 7);
}

class SqliteConnection : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_->Open(connect_, 10).ok); }
  testing_support::TempFolder folder_;
  std::string connect_ = "Driver=SQLite3;Database=" + folder_.File("punches.db");
  std::unique_ptr<SqlConnection> db_ = MakeOdbcConnection();
};

TEST_F(SqliteConnection, RowsComeBackWholeWithNullsAndTheRowLimit) {
  const std::string long_text = LongText();
  for (const auto& command : std::vector<std::string>{
           "CREATE TABLE punches (id INTEGER PRIMARY KEY, chip INTEGER, name TEXT, note TEXT)",
           "INSERT INTO punches VALUES (1, 8123456, 'Åsa Öberg', NULL)",
           "INSERT INTO punches VALUES (2, 2001, 'O''Neill', '" + long_text + "')",
           "INSERT INTO punches VALUES (3, 2002, '', 'x')"}) {
    auto done = db_->Execute(command, 10, 10);
    ASSERT_TRUE(done.status.ok) << command.substr(0, 80) << ": " << Describe(done.status);
    EXPECT_TRUE(done.results.empty());
  }

  auto all = db_->Execute("SELECT chip, name, note FROM punches ORDER BY id", 10, 10);
  ASSERT_TRUE(all.status.ok) << Describe(all.status);
  ASSERT_EQ(all.results.size(), 1u);
  const auto& set = all.results[0];
  EXPECT_EQ(set.columns, (std::vector<std::string>{"chip", "name", "note"}));
  ASSERT_EQ(set.rows.size(), 3u);
  EXPECT_EQ(set.rows[0], (Row{"8123456", "Åsa Öberg", std::nullopt}));
  EXPECT_EQ(set.rows[1][1], "O'Neill");
  ASSERT_TRUE(set.rows[1][2].has_value());
  EXPECT_EQ(set.rows[1][2]->size(), long_text.size());
  EXPECT_EQ(*set.rows[1][2], long_text);
  EXPECT_EQ(set.rows[2], (Row{"2002", "", "x"}));  // empty, not NULL
  EXPECT_EQ(set.rows_left_out, 0u);

  auto cut = db_->Execute("SELECT id FROM punches ORDER BY id", 10, 2);
  ASSERT_TRUE(cut.status.ok) << Describe(cut.status);
  ASSERT_EQ(cut.results.size(), 1u);
  EXPECT_EQ(cut.results[0].rows, (std::vector<Row>{{"1"}, {"2"}}));
  EXPECT_EQ(cut.results[0].rows_left_out, 1u);

  auto none = db_->Execute("SELECT id FROM punches WHERE id > 99", 10, 10);
  ASSERT_EQ(none.results.size(), 1u);  // a set with its columns and no rows
  EXPECT_EQ(none.results[0].columns, (std::vector<std::string>{"id"}));
  EXPECT_TRUE(none.results[0].rows.empty());

  auto untouched = db_->Execute("UPDATE punches SET chip = 1 WHERE id > 99", 10, 10);
  EXPECT_TRUE(untouched.status.ok) << Describe(untouched.status);
}

TEST_F(SqliteConnection, FailuresCarryTheDriversStateAndMessageAndLeaveTheConnectionUsable) {
  struct Case {
    const char* command;
    const char* message_part;
  };
  const Case cases[] = {
      {"SELEC chip FROM punches", "syntax error"},
      {"SELECT ?", "unbound parameters"},
      {"SELECT chip FROM missing", "no such table"},
      // The SQLite3 driver takes one statement per call: no second result set here.
      {"SELECT 1; SELECT 2;", "only one SQL statement allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto failed = db_->Execute(c.command, 10, 10);
    EXPECT_FALSE(failed.status.ok);
    EXPECT_EQ(failed.status.diagnostic.sqlstate, "HY000");
    EXPECT_NE(failed.status.diagnostic.message.find(c.message_part), std::string::npos)
        << failed.status.diagnostic.message;
    EXPECT_FALSE(failed.status.connection_lost);
    EXPECT_TRUE(db_->Execute("SELECT 1", 10, 10).status.ok);
  }
  // The driver would run "SELECT 1" and drop the rest without a word.
  auto cut = db_->Execute(std::string("SELECT 1\0; DELETE FROM punches", 31), 10, 10);
  EXPECT_FALSE(cut.status.ok);
  EXPECT_EQ(cut.status.diagnostic.message, "the command holds a NUL character");
}

// Another program holding the database (an open write transaction) fails a command once the
// connection's timeout has passed, rather than after the driver's own wait of minutes; the
// command runs once the database is free again.
TEST_F(SqliteConnection, ADatabaseLockedByAnotherProgramFailsTheCommandWithinItsTimeout) {
  ASSERT_TRUE(db_->Execute("CREATE TABLE punches (chip INTEGER)", 10, 10).status.ok);
  ASSERT_TRUE(db_->Execute("BEGIN EXCLUSIVE", 10, 10).status.ok);

  std::unique_ptr<SqlConnection> other = MakeOdbcConnection();
  ASSERT_TRUE(other->Open(connect_, 2).ok);
  const auto start = std::chrono::steady_clock::now();
  auto locked = other->Execute("INSERT INTO punches VALUES (1)", 2, 10);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(locked.status.ok);
  EXPECT_NE(locked.status.diagnostic.message.find("locked"), std::string::npos)
      << Describe(locked.status);
  EXPECT_FALSE(locked.status.connection_lost);
  // The ODBC target tries such a punch again later.
  EXPECT_TRUE(connectors::IsPassingSqlFailure(locked.status.diagnostic)) << Describe(locked.status);
  // A loose bound: the driver on its own waits 100 s twice.
  EXPECT_LT(waited, std::chrono::seconds(30));

  ASSERT_TRUE(db_->Execute("COMMIT", 10, 10).status.ok);
  EXPECT_TRUE(other->Execute("INSERT INTO punches VALUES (2)", 2, 10).status.ok);
  auto rows = db_->Execute("SELECT chip FROM punches", 10, 10);
  ASSERT_TRUE(rows.status.ok) << Describe(rows.status);
  ASSERT_EQ(rows.results.size(), 1u);
  EXPECT_EQ(rows.results[0].rows, (std::vector<Row>{Row{"2"}}));
}

TEST_F(SqliteConnection, OpenAndCloseStates) {
  struct Case {
    std::string connect;
    const char* message_part;
  };
  const Case cases[] = {
      {"Driver={No Such Driver};Database=" + folder_.File("x.db"), "No Such Driver"},
      {"", "Data source name not found"},
      {"Driver=SQLite3;Database=" + folder_.File("missing/x.db"), "connect failed"},
      // Read up to the NUL, this would open another file than the one named.
      {"Driver=SQLite3;Database=" + folder_.File("x") + std::string(1, '\0') + ".db",
       "NUL character"},
  };
  auto other = MakeOdbcConnection();
  for (const auto& c : cases) {
    auto bad = other->Open(c.connect, 10);
    EXPECT_FALSE(bad.ok) << c.connect;
    EXPECT_NE(bad.diagnostic.message.find(c.message_part), std::string::npos) << Describe(bad);
    EXPECT_FALSE(other->IsOpen());
  }

  auto before_open = other->Execute("SELECT 1", 10, 10);
  EXPECT_FALSE(before_open.status.ok);
  EXPECT_EQ(before_open.status.diagnostic.sqlstate, "08003");
  EXPECT_TRUE(before_open.status.connection_lost);

  EXPECT_TRUE(db_->IsOpen());
  EXPECT_TRUE(db_->Close().ok);
  EXPECT_FALSE(db_->IsOpen());
  EXPECT_TRUE(db_->Close().ok);  // nothing open: nothing to do
  EXPECT_FALSE(db_->Execute("SELECT 1", 10, 10).status.ok);
  // Open on an open connection closes it first.
  ASSERT_TRUE(db_->Open(connect_, 10).ok);
  ASSERT_TRUE(db_->Open(connect_, 10).ok);
  EXPECT_TRUE(db_->Execute("SELECT 1", 10, 10).status.ok);
}

// A loopback listener that never accepts: the connection is made by the kernel, and no
// server ever answers on it.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(OdbcLogin, ServerThatNeverAnswersFailsAfterTheLoginTimeout) {
  SilentListener silent;
  auto db = MakeOdbcConnection();
  auto status = db->Open("Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" +
                             std::to_string(silent.port()) + ";Database=postgres;UID=postgres",
                         1);
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.diagnostic.sqlstate, "08001") << Describe(status);
  EXPECT_NE(status.diagnostic.message.find("timeout expired"), std::string::npos)
      << Describe(status);
  EXPECT_FALSE(db->IsOpen());
}

class PostgresConnection : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing_support::PostgresServer(ZEB_TEST_SUPPORT_DIR "/postgres_server.py");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->available()) GTEST_SKIP() << server_->reason();
    auto opened = db_->Open(server_->dsn(), 10);
    ASSERT_TRUE(opened.ok) << Describe(opened);
  }
  static testing_support::PostgresServer* server_;
  std::unique_ptr<SqlConnection> db_ = MakeOdbcConnection();
};
testing_support::PostgresServer* PostgresConnection::server_ = nullptr;

TEST_F(PostgresConnection, SeveralStatementsInOneCallGiveEveryResultSet) {
  auto done = db_->Execute(
      "CREATE TEMP TABLE punches (chip int, name text);"
      "SELECT 1 AS one;"
      "INSERT INTO punches VALUES (8123456, 'Åsa'), (2001, NULL);"
      "SELECT chip, name FROM punches ORDER BY chip;",
      10, 10);
  ASSERT_TRUE(done.status.ok) << Describe(done.status);
  ASSERT_EQ(done.results.size(), 2u);  // the statements without rows give no set
  EXPECT_EQ(done.results[0].columns, (std::vector<std::string>{"one"}));
  EXPECT_EQ(done.results[0].rows, (std::vector<Row>{{"1"}}));
  EXPECT_EQ(done.results[1].columns, (std::vector<std::string>{"chip", "name"}));
  EXPECT_EQ(done.results[1].rows, (std::vector<Row>{{"2001", std::nullopt}, {"8123456", "Åsa"}}));

  auto failed = db_->Execute("SELECT 1; SELECT chip FROM missing;", 10, 10);
  EXPECT_FALSE(failed.status.ok);
  EXPECT_EQ(failed.status.diagnostic.sqlstate, "42P01");
  EXPECT_EQ(failed.status.diagnostic.message.find('\n'), std::string::npos) << "one line";
  EXPECT_FALSE(failed.status.connection_lost);
}

TEST_F(PostgresConnection, QueryTimeoutEndsTheCommandAndKeepsTheConnection) {
  auto slow = db_->Execute("SELECT pg_sleep(3)", 1, 10);
  EXPECT_FALSE(slow.status.ok);
  EXPECT_EQ(slow.status.diagnostic.sqlstate, "57014") << Describe(slow.status);
  EXPECT_FALSE(slow.status.connection_lost);
  EXPECT_TRUE(connectors::IsPassingSqlFailure(slow.status.diagnostic));  // tried again later
  EXPECT_TRUE(db_->Execute("SELECT 1", 10, 10).status.ok);
}

TEST_F(PostgresConnection, RestartOrStopLosesTheConnectionAndOpenAgainWorks) {
  ASSERT_TRUE(db_->Execute("SELECT 1", 10, 10).status.ok);
  ASSERT_TRUE(server_->Restart()) << server_->reason();
  auto after_restart = db_->Execute("SELECT 1", 10, 10);
  EXPECT_FALSE(after_restart.status.ok);
  EXPECT_TRUE(after_restart.status.connection_lost) << Describe(after_restart.status);
  auto again = db_->Execute("SELECT 1", 10, 10);
  EXPECT_FALSE(again.status.ok);
  EXPECT_TRUE(again.status.connection_lost) << Describe(again.status);
  ASSERT_TRUE(db_->Open(server_->dsn(), 10).ok);
  EXPECT_TRUE(db_->Execute("SELECT 1", 10, 10).status.ok);

  ASSERT_TRUE(server_->Stop()) << server_->reason();
  auto while_down = db_->Execute("SELECT 1", 10, 10);
  EXPECT_FALSE(while_down.status.ok);
  EXPECT_TRUE(while_down.status.connection_lost) << Describe(while_down.status);
  auto refused = db_->Open(server_->dsn(), 10);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.diagnostic.sqlstate, "08001") << Describe(refused);
  ASSERT_TRUE(server_->Start()) << server_->reason();
  ASSERT_TRUE(db_->Open(server_->dsn(), 10).ok);
  EXPECT_TRUE(db_->Execute("SELECT 1", 10, 10).status.ok);
}

// Each connection is used by one thread; several run at once on both drivers.
TEST_F(PostgresConnection, ConnectionsOnSeveralThreadsAtOnce) {
  ASSERT_TRUE(
      db_->Execute("CREATE TABLE IF NOT EXISTS threaded (worker int, n int)", 10, 10).status.ok);
  ASSERT_TRUE(db_->Execute("DELETE FROM threaded", 10, 10).status.ok);
  testing_support::TempFolder folder;
  constexpr int kWorkers = 4;
  constexpr int kRows = 40;
  std::vector<std::string> failures(kWorkers);
  std::vector<std::thread> threads;
  for (int worker = 0; worker < kWorkers; ++worker) {
    threads.emplace_back([&, worker] {
      // Even workers on PostgreSQL, odd ones each on a SQLite file of their own.
      bool postgres = worker % 2 == 0;
      auto db = MakeOdbcConnection();
      std::string connect =
          postgres ? server_->dsn()
                   : "Driver=SQLite3;Database=" + folder.File(std::to_string(worker) + ".db");
      auto opened = db->Open(connect, 10);
      if (!opened.ok) {
        failures[worker] = Describe(opened);
        return;
      }
      if (!postgres) db->Execute("CREATE TABLE threaded (worker int, n int)", 10, 10);
      for (int n = 0; n < kRows; ++n) {
        auto done = db->Execute("INSERT INTO threaded VALUES (" + std::to_string(worker) + ", " +
                                    std::to_string(n) + ")",
                                10, 10);
        if (!done.status.ok) failures[worker] = Describe(done.status);
      }
      auto count = db->Execute(
          "SELECT count(*) FROM threaded WHERE worker = " + std::to_string(worker), 10, 10);
      if (count.results.empty() || count.results[0].rows.empty() ||
          count.results[0].rows[0][0] != std::to_string(kRows)) {
        failures[worker] += " wrong count";
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int worker = 0; worker < kWorkers; ++worker)
    EXPECT_EQ(failures[worker], "") << "worker " << worker;
}

}  // namespace
