#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/serial_device_list.h"
#include "ports/serial_port_naming.h"
#include "ui/window.h"

namespace runtime {
class Log;
class Settings;
struct RunFlags;
}  // namespace runtime

namespace ports {

class SlotTable;

struct PortRequeryServices {
  runtime::Settings& settings;
  runtime::Log& log;
  const runtime::RunFlags& flags;
  ui::Window& window;
  SlotTable& slots;
  // The machine's tty devices and the monitor of devices plugged in or out (udev; tests
  // put recorded devices here).
  std::function<host::TtyDeviceList()> enumerate = host::EnumerateTtyDevices;
  std::function<host::TtyMonitorOpening()> open_monitor = host::OpenTtyDeviceMonitor;
};

// "Requery ports": fills every slot's port chooser with the serial ports found and the
// kinds the slot offers, the remembered entry selected; and refreshes the choosers by
// itself when a serial device is plugged in or out.
class PortRequery {
 public:
  explicit PortRequery(PortRequeryServices services);
  ~PortRequery();
  PortRequery(const PortRequery&) = delete;
  PortRequery& operator=(const PortRequery&) = delete;

  // guiCmdRequery_Click after the double-click guard; also the start-up step.
  void Requery();
  // Watches for serial devices plugged in or out (once; a monitor that cannot be opened
  // is a warning, the choosers are then refreshed only on request).
  void StartMonitor();
  // The monitor's descriptor is readable: notes the devices that came or went and
  // refreshes the choosers once, shortly after the last event of a burst.
  void MonitorReadable();

  // The serial port entries found last, joined with "; " (the update check's PortList).
  const std::string& port_list() const { return port_list_; }
  const ui::ChooserList& chooser(int slot) const { return choosers_.at(static_cast<std::size_t>(slot)); }

  // How long after a device event the choosers are refreshed: the other events of the
  // same plugging arrive meanwhile.
  static constexpr int kRefreshDelayMs = 300;

 private:
  bool KindOffered(int slot, std::int32_t code) const;
  bool OwnSectionPresent(int slot, std::string_view section) const;

  PortRequeryServices s_;
  std::vector<SerialPortEntry> listed_;
  std::string port_list_;
  std::array<ui::ChooserList, 10> choosers_{};
  std::unique_ptr<host::TtyDeviceMonitor> monitor_;
  bool monitor_tried_ = false;
  int refresh_timer_ = 0;
};

}  // namespace ports
