#pragma once

#include <sys/types.h>

#include <string>

// A throwaway PostgreSQL server for a test (tests/support/postgres_server.py): started in the
// constructor, stopped and removed in the destructor. Where none can be started, available()
// is false and reason() says why, so that the test skips with it.
namespace testing_support {

class PostgresServer {
 public:
  // `script`: the path of postgres_server.py.
  explicit PostgresServer(const std::string& script);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool available() const { return available_; }
  const std::string& reason() const { return reason_; }
  // The ODBC connection string (psqlODBC, user postgres, database postgres).
  const std::string& dsn() const { return dsn_; }
  int port() const { return port_; }

  // Each waits until the server is back (or down); false with reason() on failure.
  bool Restart();
  bool Stop();
  bool Start();

 private:
  bool Command(const std::string& command, const std::string& expected);
  std::string ReadLine(int timeout_ms);
  void TakeReady(const std::string& line);

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffered_;
  bool available_ = false;
  std::string reason_;
  std::string dsn_;
  int port_ = 0;
};

}  // namespace testing_support
