#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "host/serial_device_list.h"

namespace testing_support {

// Recorded tty devices in the form of `udevadm info` (P:, N:, E: lines, blocks separated
// by blank lines; "A: type=" for the port's sysfs attribute "type"; "#" comments).
inline std::vector<host::TtyDeviceInfo> ParseUdevadmInfo(const std::string& text) {
  std::vector<host::TtyDeviceInfo> devices;
  host::TtyDeviceInfo device;
  auto flush = [&] {
    if (!device.devpath.empty()) devices.push_back(device);
    device = {};
  };
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      flush();
      continue;
    }
    if (line.size() < 3 || line[1] != ':' || line[0] == '#') continue;
    const std::string value = line.substr(3);
    switch (line[0]) {
      case 'P':
        device.devpath = value;
        device.name = value.substr(value.rfind('/') + 1);
        break;
      case 'E': {
        auto equals = value.find('=');
        if (equals != std::string::npos) device.properties[value.substr(0, equals)] = value.substr(equals + 1);
        break;
      }
      case 'A':
        if (value.rfind("type=", 0) == 0) device.port_type = value.substr(5);
        break;
      default: break;
    }
  }
  flush();
  return devices;
}

}  // namespace testing_support
