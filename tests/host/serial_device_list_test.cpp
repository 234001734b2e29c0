#include "host/serial_device_list.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace {

TEST(SerialDeviceListTest, EnumeratesTheMachinesTtyDevices) {
  host::TtyDeviceList list = host::EnumerateTtyDevices();
  ASSERT_EQ(list.error, 0) << list.error_context;
  // Every Linux machine has its virtual terminals or at least /dev/tty.
  ASSERT_FALSE(list.devices.empty());
  for (const host::TtyDeviceInfo& device : list.devices) {
    EXPECT_FALSE(device.name.empty());
    EXPECT_EQ(device.devpath.substr(device.devpath.rfind('/') + 1), device.name);
    EXPECT_EQ(device.properties.count("SUBSYSTEM"), 1u) << device.name;
  }
}

// A real event: the kernel announces a device again when "change" is written to its
// uevent file (root only). Without that right the test says so and stops.
TEST(SerialDeviceListTest, MonitorReportsAKernelEventForATtyDevice) {
  host::TtyMonitorOpening opening = host::OpenTtyDeviceMonitor();
  ASSERT_NE(opening.monitor, nullptr) << opening.error_context << " " << opening.error;
  opening.monitor->ReadPending();  // what came before

  const std::string uevent = "/sys/devices/virtual/tty/tty63/uevent";
  if (access(uevent.c_str(), W_OK) != 0) GTEST_SKIP() << "cannot write " << uevent;
  {
    std::ofstream trigger(uevent);
    trigger << "change\n";
  }
  std::vector<host::TtyDeviceEvent> events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{opening.monitor->fd(), POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    for (host::TtyDeviceEvent& event : opening.monitor->ReadPending())
      if (event.device.name == "tty63") events.push_back(std::move(event));
    if (!events.empty()) break;
  }
  ASSERT_FALSE(events.empty()) << "no event for tty63";
  EXPECT_EQ(events.front().action, "change");
  EXPECT_EQ(events.front().device.devpath, "/devices/virtual/tty/tty63");
  // With nothing pending a read returns at once (it would hang the loop otherwise).
  opening.monitor->ReadPending();
}

}  // namespace
