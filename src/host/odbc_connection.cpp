#include "host/sql_connection.h"

// Placeholder until the unixODBC connection lands: every call fails.
namespace host {
namespace {

class NoSqlConnection final : public SqlConnection {
 public:
  SqlStatus Open(const std::string&, int) override { return Failed(); }
  SqlExecution Execute(const std::string&, int, std::size_t) override { return {Failed(), {}}; }
  SqlStatus Close() override { return {}; }
  bool IsOpen() const override { return false; }

 private:
  static SqlStatus Failed() {
    SqlStatus status;
    status.ok = false;
    status.diagnostic.message = "no database layer";
    return status;
  }
};

}  // namespace

std::unique_ptr<SqlConnection> MakeOdbcConnection() { return std::make_unique<NoSqlConnection>(); }

}  // namespace host
