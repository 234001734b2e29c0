#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/serial_port_naming.h"
#include "ui/window.h"

// The entries of a slot's port chooser.
namespace ports {

// The serial port an entry's text names: up to its ":" ("ttyUSB0"), a full path up to
// ": " ("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0").
std::string_view EntryPortName(std::string_view text);

// The list of a slot (0 the source, 1 to 9 the targets): the serial ports found, then the
// kinds the slot's role offers where `kind_offered` says so (a kind's label, or the text
// the slot remembers when that begins with the kind's name and ":"). The remembered text
// (the chooser's text, or the last used port) is selected; a remembered serial port that
// is not found now stays in the list at its place, so that the slot connects to it again
// once it is back.
ui::ChooserList BuildChooserList(int slot, const std::vector<SerialPortEntry>& ports,
                                 const std::string& remembered,
                                 const std::function<bool(std::int32_t)>& kind_offered);

// The port list text: the serial port entries joined with "; ".
std::string PortListText(const std::vector<SerialPortEntry>& ports);

}  // namespace ports
