#include "si/station_emulation.h"

#include <fmt/format.h>

#include "ports/slot_table.h"
#include "runtime/log.h"
#include "si/serial_line.h"
#include "si/si_frame.h"

namespace si {

void StationEmulation::HandleRequest(int slot, const std::string& message, int& socket) {
  const std::string& name = s_.slots.Name(slot);
  unsigned instruction = message.empty() ? 0u : static_cast<unsigned char>(message[0]);
  if (instruction == kACK) {
    s_.log.LogMessage(name + ".BC_ACK: Ignored!", true, runtime::colour::kNormal);
    return;
  }
  s_.log.LogMessage(fmt::format("{}.ERROR: Unknown SI-instruction 0x{:02X}!", name, instruction),
                    true, runtime::colour::kError);
  s_.line.ComWrite(slot, std::string(1, static_cast<char>(kNAK)), false);
}

}  // namespace si
