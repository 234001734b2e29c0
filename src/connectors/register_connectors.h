#pragma once

namespace ports {
class PortKindTable;
}

namespace connectors {

struct ConnectorServices;

// Registers the handlers of every connector's kinds in the port kind table.
void RegisterConnectors(ports::PortKindTable& table, ConnectorServices& services);

}  // namespace connectors
