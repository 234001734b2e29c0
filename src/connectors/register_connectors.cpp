/*
 * Fills the port kind table with handlers for the file, send-keys, shell-exec and web-client
 * kinds. Each handler is a lambda that holds a reference to the shared services and passes the
 * slot on to that connector's open, close, punch or backlog function, so the services must outlive
 * every use of the table's handlers.
 */
#include "connectors/register_connectors.h"

#include "connectors/connector_services.h"
#include "connectors/file_target.h"
#include "connectors/simple_punch.h"
#include "connectors/web_client.h"
#include "ports/port_kind_table.h"

namespace connectors {
namespace {

void RegisterDesktopTargets(ports::PortKindTable& table, ConnectorServices& services) {
  ports::KindHandlers file;
  file.open = [&services](int slot) { OpenFileTarget(services, slot); };
  file.close = [&services](int slot) { FileClose(services, slot); };
  // The string argument of write_punch is not used by these targets.
  file.write_punch = [&services](int slot, core::PunchRecord& record, std::string&) {
    return FilePunch(services, slot, record);
  };
  table.Register(ports::kind::kFILE, std::move(file));

  ports::KindHandlers simple;
  simple.open = [&services](int slot) { OpenSimpleTarget(services, slot); };
  simple.close = [&services](int slot) { CloseSimpleTarget(services, slot); };
  simple.write_punch = [&services](int slot, core::PunchRecord& record, std::string&) {
    return SimplePunch(services, slot, record);
  };
  // Send-keys and shell-exec share one set of handlers: `simple` is passed here as an lvalue, so
  // it is still whole when it is moved into the second registration.
  table.Register(ports::kind::kSendKeys, simple);
  table.Register(ports::kind::kShellExec, std::move(simple));
}

void RegisterWebTargets(ports::PortKindTable& table, ConnectorServices& services) {
  ports::KindHandlers web;
  web.open = [&services](int slot) { OpenWebClient(services, slot); };
  web.close = [&services](int slot) { CloseWebClient(services, slot); };
  web.write_punch = [&services](int slot, core::PunchRecord& record, std::string&) {
    return WebClientPunch(services, slot, record);
  };
  web.backlog = [&services](int slot) { return WebClientBacklog(services, slot); };
  table.Register(ports::kind::kWebClient, std::move(web));
}

}  // namespace

void RegisterConnectors(ports::PortKindTable& table, ConnectorServices& services) {
  RegisterDesktopTargets(table, services);
  RegisterWebTargets(table, services);
}

}  // namespace connectors
