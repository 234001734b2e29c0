#include "si/chip_readout.h"

namespace si {

bool ChipReadout::HandleSourceMessage(const std::string& message) { return false; }

void ChipReadout::PresentCard(int slot, int socket) {}

void ChipReadout::AnswerBlockRequest(int slot, unsigned block, unsigned station_code,
                                     int socket) {}

}  // namespace si
