#include "ports/port_kind_table.h"

namespace ports {

void PortKindTable::Register(std::int32_t code, KindHandlers handlers) {
  if (code > 0 && code < kind::kCount) handlers_[static_cast<std::size_t>(code)] = std::move(handlers);
}

const KindHandlers& PortKindTable::Handlers(std::int32_t code) const {
  if (code <= 0 || code >= kind::kCount) return none_;
  return handlers_[static_cast<std::size_t>(code)];
}

}  // namespace ports
