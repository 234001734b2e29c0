#include "ports/port_requery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "support/ports_world.h"
#include "support/udev_fixture.h"

namespace {

using testing_support::PortsWorld;

std::vector<host::TtyDeviceInfo> FixtureDevices() {
  return testing_support::ParseUdevadmInfo(
      testing_support::TestWorld::ReadFile(ZEB_FIXTURES_DIR "/serial_ports/udevadm_info.txt"));
}

host::TtyDeviceInfo Sportident(const std::string& name, const std::string& serial) {
  host::TtyDeviceInfo device;
  device.name = name;
  device.devpath = "/devices/pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/" + name + "/tty/" + name;
  device.properties = {{"ID_MODEL_FROM_DATABASE", "SPORTident"}, {"ID_SERIAL_SHORT", serial}};
  return device;
}

// Device events queued by the test behind a descriptor of its own.
class FakeMonitor : public host::TtyDeviceMonitor {
 public:
  explicit FakeMonitor(std::deque<host::TtyDeviceEvent>& events) : events_(events) {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~FakeMonitor() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fd() const override { return fds_[0]; }
  std::vector<host::TtyDeviceEvent> ReadPending(std::size_t limit) override {
    std::vector<host::TtyDeviceEvent> taken;
    while (!events_.empty() && taken.size() < limit) {
      taken.push_back(events_.front());
      events_.pop_front();
    }
    return taken;
  }

 private:
  std::deque<host::TtyDeviceEvent>& events_;
  int fds_[2];
};

struct PortRequeryTest : ::testing::Test {
  PortRequeryTest() {
    world.flags.debug = true;
    for (std::int32_t code : {ports::kind::kComSiEP, ports::kind::kTcpIp, ports::kind::kFILE,
                              ports::kind::kShellExec, ports::kind::kSIRAPv2})
      world.RegisterKind(code);
  }

  ports::PortRequeryServices Services() {
    ports::PortRequeryServices services{world.settings, world.log, world.flags, world.window,
                                        world.slots};
    services.enumerate = [this] { return devices; };
    services.open_monitor = [this] {
      host::TtyMonitorOpening opening;
      opening.monitor = std::make_unique<FakeMonitor>(events);
      return opening;
    };
    return services;
  }

  bool Logged(const std::string& text) const { return world.LogText().find(text) != std::string::npos; }
  std::size_t Count(const std::vector<std::string>& entries, const std::string& text) const {
    return std::count(entries.begin(), entries.end(), text);
  }

  PortsWorld world;
  host::TtyDeviceList devices{FixtureDevices(), 0, ""};
  std::deque<host::TtyDeviceEvent> events;
};

TEST_F(PortRequeryTest, EveryChooserGetsThePortsTheKindsAndItsRememberedEntry) {
  world.WriteIni(
      "[LastUsed]\n"
      "Source=TcpIp: localhost:4000:SERVER\n"
      "Target=ttyUSB7: SPORTident USB device #77\n"
      "[ShellExec@Target2]\n"
      "Command=logger %ChipNr%\n");
  ports::PortRequery requery(Services());
  requery.Requery();

  const std::vector<std::string> serial = {
      "ttyACM0: Arduino SA Uno R3 (CDC ACM)", "ttyS0: Communications Port",
      "ttyUSB0: Zeb.Duvuv / Gateway #4100",
      "ttyUSB9: Future Technology Devices International, Ltd FT232 Serial (UART) IC",
      "ttyUSB10: SPORTident USB device #3500"};
  const ui::ChooserList& source = world.window.chooser(0);
  EXPECT_EQ(std::vector<std::string>(source.entries.begin(), source.entries.begin() + 5), serial);
  const std::vector<std::string> source_kinds = {"SIRAPv2: Server to receive SIRAP punches",
                                                 "TcpIp: localhost:4000:SERVER"};
  EXPECT_EQ(std::vector<std::string>(source.entries.begin() + 5, source.entries.end()), source_kinds);
  EXPECT_EQ(source.selected, 6);
  EXPECT_EQ(world.slots.slot(0).view.chooser_text, "TcpIp: localhost:4000:SERVER");

  // The absent remembered port stays offered at its place, selected.
  const ui::ChooserList& target = world.window.chooser(1);
  EXPECT_EQ(target.entries.at(3), "ttyUSB7: SPORTident USB device #77");
  EXPECT_EQ(target.selected, 3);
  EXPECT_EQ(Count(target.entries, "ShellExec: Execute shell commands"), 0u);
  // ShellExec only where its section is; a hidden target's chooser is filled too.
  const ui::ChooserList& target2 = world.window.chooser(2);
  EXPECT_EQ(Count(target2.entries, "ShellExec: Execute shell commands"), 1u);
  EXPECT_EQ(target2.selected, -1);
  EXPECT_EQ(world.window.chooser(9).entries.size(), 5u + 3u);  // SIRAPv2, TcpIp, FILE
  EXPECT_EQ(Count(world.window.chooser(9).entries, "WebClient: Execute http-requests"), 0u);

  for (const char* line : {"ComPorts: Getting last used ports from config",
                           "ComPorts: Enumerating ports...", "ComPorts.Enum: Querying udev...",
                           "ComPorts.Enum: Reading device names.......",
                           "ComPorts.Enum: ttyUSB2: Huawei Technologies Co., Ltd. E220 HSDPA Modem",
                           "ComPorts.AddItem.ttyUSB0: Zeb.Duvuv / Gateway #4100",
                           "ComPorts: Done populating port controls"})
    EXPECT_TRUE(Logged(line)) << line << "\n" << world.LogText();
  EXPECT_EQ(requery.port_list().substr(0, 64),
            "ttyACM0: Arduino SA Uno R3 (CDC ACM); ttyS0: Communications Port");
}

TEST_F(PortRequeryTest, WithoutUdevTheRememberedEntriesAndTheKindsRemain) {
  world.WriteIni("[LastUsed]\nSource=/dev/pts/5\nTarget=FILE: punches.txt\n");
  devices = {};
  devices.error = EACCES;
  devices.error_context = "udev_enumerate_scan_devices";
  ports::PortRequeryServices services = Services();
  services.open_monitor = [] {
    host::TtyMonitorOpening opening;
    opening.error = EPROTONOSUPPORT;
    opening.error_context = "udev_monitor_new_from_netlink";
    return opening;
  };
  ports::PortRequery requery(services);
  requery.Requery();
  requery.StartMonitor();

  EXPECT_TRUE(Logged("ComPorts.Enum.WARNING: udev-Query failed! (udev_enumerate_scan_devices: "));
  EXPECT_TRUE(Logged("ComPorts.Monitor.WARNING: Serial devices plugged in or out are not noticed "
                     "(udev_monitor_new_from_netlink: "));
  EXPECT_TRUE(Logged("ComPorts: Done populating port controls"));
  const std::vector<std::string> source = {"/dev/pts/5", "SIRAPv2: Server to receive SIRAP punches",
                                           "TcpIp: Server to receive TCP/IP punches"};
  EXPECT_EQ(world.window.chooser(0).entries, source);
  EXPECT_EQ(world.window.chooser(0).selected, 0);
  EXPECT_EQ(world.window.chooser(1).selected, 2);
  EXPECT_EQ(world.window.chooser(1).entries.at(2), "FILE: punches.txt");
  EXPECT_EQ(requery.port_list(), "");
}

TEST_F(PortRequeryTest, DevicesPluggedInOrOutRefreshTheChoosersOnceAndSpareAConnectedSlot) {
  ports::PortRequery requery(Services());
  requery.Requery();
  requery.StartMonitor();
  world.Connect(1, "ttyUSB0: Zeb.Duvuv / Gateway #4100");
  ASSERT_EQ(world.slots.slot(1).handle, 7);
  const std::size_t timers_before = world.window.timers().size();

  // The gateway is pulled out and a station plugged in: one burst, one refresh.
  devices.devices.erase(std::remove_if(devices.devices.begin(), devices.devices.end(),
                                       [](const auto& d) { return d.name == "ttyUSB0"; }),
                        devices.devices.end());
  devices.devices.push_back(Sportident("ttyUSB1", "1234"));
  events.push_back({"remove", Sportident("ttyUSB0", "")});
  events.push_back({"add", Sportident("ttyUSB1", "1234")});
  events.push_back({"change", Sportident("ttyUSB1", "1234")});
  requery.MonitorReadable();
  events.push_back({"add", Sportident("ttyUSB3", "4005")});
  devices.devices.push_back(Sportident("ttyUSB3", "4005"));
  requery.MonitorReadable();

  EXPECT_TRUE(Logged("ComPorts.Monitor: ttyUSB0 unplugged (Zeb.Duvuv / Gateway #4100)"));
  EXPECT_TRUE(Logged("ComPorts.Monitor: ttyUSB1 plugged in (SPORTident USB device #1234)"));
  EXPECT_TRUE(Logged("ComPorts.Monitor: ttyUSB3 plugged in (Zeb.Duvuv / Gateway #4005)"));
  ASSERT_EQ(world.window.timers().size(), timers_before + 1);
  int refresh = 0;
  for (const auto& [id, timer] : world.window.timers())
    if (timer.interval_ms == ports::PortRequery::kRefreshDelayMs) refresh = id;
  ASSERT_NE(refresh, 0);
  EXPECT_TRUE(world.window.FireTimer(refresh));
  EXPECT_FALSE(world.window.IsTimerRunning(refresh));

  const ui::ChooserList& source = world.window.chooser(0);
  EXPECT_EQ(Count(source.entries, "ttyUSB1: SPORTident USB device #1234"), 1u);
  EXPECT_EQ(Count(source.entries, "ttyUSB3: Zeb.Duvuv / Gateway #4005"), 1u);
  EXPECT_EQ(Count(source.entries, "ttyUSB0: Zeb.Duvuv / Gateway #4100"), 0u);
  // The connected target keeps its port: still open, its entry still there and selected.
  const ports::PortSlot& target = world.slots.slot(1);
  EXPECT_EQ(target.handle, 7);
  EXPECT_TRUE(target.view.chooser_locked);
  EXPECT_EQ(target.view.chooser_text, "ttyUSB0: Zeb.Duvuv / Gateway #4100");
  const ui::ChooserList& list = world.window.chooser(1);
  ASSERT_GE(list.selected, 0);
  EXPECT_EQ(list.entries.at(list.selected), "ttyUSB0: Zeb.Duvuv / Gateway #4100");

  // Events that change nothing start no refresh.
  events.push_back({"change", Sportident("ttyUSB1", "1234")});
  requery.MonitorReadable();
  EXPECT_EQ(world.window.timers().size(), timers_before);
}

TEST_F(PortRequeryTest, TheRealEnumerationOfThisMachineReturnsCleanly) {
  world.WriteIni("[LastUsed]\nSource=TcpIp: localhost:4000:SERVER\nTarget=ttyUSB42: SPORTident USB device #1\n");
  ports::PortRequery requery({world.settings, world.log, world.flags, world.window, world.slots});
  requery.Requery();
  requery.StartMonitor();

  EXPECT_FALSE(Logged("ComPorts.Enum.WARNING")) << world.LogText();
  const ui::ChooserList& source = world.window.chooser(0);
  ASSERT_GE(source.selected, 0);
  EXPECT_EQ(source.entries.at(source.selected), "TcpIp: localhost:4000:SERVER");
  EXPECT_EQ(source.entries.back(), "TcpIp: localhost:4000:SERVER");
  EXPECT_EQ(source.entries.at(source.entries.size() - 2), "SIRAPv2: Server to receive SIRAP punches");
  const ui::ChooserList& target = world.window.chooser(1);
  ASSERT_GE(target.selected, 0);
  EXPECT_EQ(target.entries.at(target.selected), "ttyUSB42: SPORTident USB device #1");
  EXPECT_EQ(target.entries.back(), "FILE: Write punches to a file");
  // Every serial entry names a device node of this machine, the remembered one aside.
  for (const std::string& entry : source.entries) {
    if (entry.rfind("tty", 0) != 0) continue;
    EXPECT_EQ(access(("/dev/" + entry.substr(0, entry.find(':'))).c_str(), F_OK), 0) << entry;
  }
}

}  // namespace
