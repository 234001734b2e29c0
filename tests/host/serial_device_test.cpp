#include "host/serial_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "host/serial_line_rate.h"
#include "support/pty_pair.h"

namespace {

using host::LineSettings;
using host::ParseDcbText;
using testing_support::PtyPair;

TEST(ParseDcbTextTest, ValidTextsGiveTheirSettings) {
  struct Case {
    const char* text;
    int baud;
    char parity;
    int data_bits;
    int stop_bits_x10;
  };
  const Case cases[] = {
      {"", 38400, 'N', 8, 10},
      {"   \t ", 38400, 'N', 8, 10},
      {"baud=38400 parity=N data=8 stop=1", 38400, 'N', 8, 10},
      {"BAUD=4800  Parity=e\tdata=7 STOP=2", 4800, 'E', 7, 20},
      {"stop=2 data=6 parity=o baud=115200", 115200, 'O', 6, 20},
      {"baud=50 parity=m", 50, 'M', 8, 10},
      {"parity=s data=5 stop=1.5", 38400, 'S', 5, 15},
      {"baud=9600", 9600, 'N', 8, 10},
      {"baud=4000000", 4000000, 'N', 8, 10},
      // Rates without a termios constant, up to the limits.
      {"baud=12345 parity=N", 12345, 'N', 8, 10},
      {"baud=250000 data=8", 250000, 'N', 8, 10},
      {"baud=12000000", 12000000, 'N', 8, 10},
      // Handshake keys of the classic text are taken and have no effect.
      {"baud=9600 parity=n data=8 stop=1 to=off xon=off odsr=off octs=off dtr=on rts=on idsr=off",
       9600, 'N', 8, 10},
  };
  for (const auto& c : cases) {
    std::string error = "stale";
    auto settings = ParseDcbText(c.text, error);
    ASSERT_TRUE(settings.has_value()) << c.text << ": " << error;
    EXPECT_EQ(settings->baud, c.baud) << c.text;
    EXPECT_EQ(settings->parity, c.parity) << c.text;
    EXPECT_EQ(settings->data_bits, c.data_bits) << c.text;
    EXPECT_EQ(settings->stop_bits_x10, c.stop_bits_x10) << c.text;
    EXPECT_EQ(error, "") << c.text;
  }
}

TEST(ParseDcbTextTest, InvalidTextsAreRefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"baud=49", "baud rate 49 is not supported (50 to 12000000)"},
      {"baud=12000001", "baud rate 12000001 is not supported (50 to 12000000)"},
      {"baud=0", "baud rate 0 is not supported (50 to 12000000)"},
      {"baud=-9600", "baud rate -9600 is not supported (50 to 12000000)"},
      {"baud=9600x", "baud rate 9600x is not supported (50 to 12000000)"},
      {"baud=96.00", "baud rate 96.00 is not supported (50 to 12000000)"},
      {"baud=99999999999999", "baud rate 99999999999999 is not supported (50 to 12000000)"},
      {"baud=", "baud rate  is not supported (50 to 12000000)"},
      // A comment is the caller's to remove: here it is a word of the text.
      {"baud=9600 # old dongle", "'#' is not of the form key=value"},
      {"parity=x", "parity x is not supported (N, E, O, M or S)"},
      {"parity=none", "parity none is not supported (N, E, O, M or S)"},
      {"data=9", "data bits 9 are not supported (5 to 8)"},
      {"data=4", "data bits 4 are not supported (5 to 8)"},
      {"stop=3", "stop bits 3 are not supported (1, 1.5 or 2)"},
      {"stop=1.5", "stop=1.5 needs data=5"},
      {"data=5 stop=2", "stop=2 needs data=6 to 8 (data=5 takes stop=1.5)"},
      {"baud=9600 speed=fast", "unknown key 'speed'"},
      {"baud", "'baud' is not of the form key=value"},
      {"=9600", "'=9600' is not of the form key=value"},
      {"baud = 9600", "'baud' is not of the form key=value"},
      {"baud=9600 BAUD=4800", "key 'baud' is given twice"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseDcbText(c.text, error).has_value()) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// A termios device on the slave of a pty; the test is the far end on the master.
class TermiosSerialDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(device->Open(pty.slave_path()), 0);
    ASSERT_EQ(device->Configure(LineSettings{}, 100), 0);
  }

  // Waits (bounded) until the bytes sent from the master are queued at the slave.
  int WaitQueued(int expected) {
    int count = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      EXPECT_EQ(device->Queued(count), 0);
      if (count >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return count;
  }

  static std::string AllBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
  }

  PtyPair pty;
  std::unique_ptr<host::SerialDevice> device = host::MakeTermiosSerialDevice();
};

TEST_F(TermiosSerialDeviceTest, ReadsEveryByteValueRawInSplitReads) {
  // Raw mode: no echo, no CR/LF mapping, no signal or flow-control characters.
  const std::string bytes = AllBytes();
  ASSERT_TRUE(pty.WriteMaster(bytes));
  EXPECT_EQ(WaitQueued(256), 256);

  std::string got;
  EXPECT_EQ(device->Read(got, 100), 0);
  EXPECT_EQ(got.size(), 100u);
  int left = 0;
  EXPECT_EQ(device->Queued(left), 0);
  EXPECT_EQ(left, 156);
  EXPECT_EQ(device->Read(got, 156), 0);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(pty.DrainMaster(50), "");  // nothing echoed
}

TEST_F(TermiosSerialDeviceTest, ReadTimeOutReturnsWhatHasArrived) {
  std::string got = "x";
  EXPECT_EQ(device->Read(got, 10), 0);
  EXPECT_EQ(got, "x");  // nothing came: nothing appended, no error

  ASSERT_TRUE(pty.WriteMaster("\x02\xF0\x03"));
  EXPECT_EQ(device->Read(got, 19), 0);
  EXPECT_EQ(got, "x\x02\xF0\x03");

  // Bytes arriving during the wait are collected by the same read.
  std::thread late([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty.WriteMaster("ab");
  });
  ASSERT_EQ(device->Configure(LineSettings{}, 2000), 0);
  got.clear();
  EXPECT_EQ(device->Read(got, 2), 0);
  late.join();
  EXPECT_EQ(got, "ab");
}

TEST_F(TermiosSerialDeviceTest, WritesReachTheFarEndUnchanged) {
  const std::string bytes = AllBytes();
  EXPECT_EQ(device->Write(bytes), 0);
  EXPECT_EQ(pty.ReadMaster(bytes.size()), bytes);  // no "\n" to "\r\n" on the way out
  EXPECT_EQ(device->Write(""), 0);
}

TEST_F(TermiosSerialDeviceTest, PurgeDropsWhatWaits) {
  ASSERT_TRUE(pty.WriteMaster("stale bytes"));
  EXPECT_EQ(WaitQueued(11), 11);
  EXPECT_EQ(device->Purge(), 0);
  int count = -1;
  EXPECT_EQ(device->Queued(count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(TermiosSerialDeviceTest, OpenIsExclusiveUntilClosed) {
  auto second = host::MakeTermiosSerialDevice();
  EXPECT_EQ(second->Open(pty.slave_path()), EBUSY);
  EXPECT_FALSE(second->IsOpen());
  EXPECT_EQ(device->Open(pty.slave_path()), EBUSY);  // already open

  EXPECT_EQ(device->Close(), 0);
  EXPECT_FALSE(device->IsOpen());
  EXPECT_EQ(device->Close(), 0);
  EXPECT_EQ(second->Open(pty.slave_path()), 0);
  EXPECT_TRUE(second->IsOpen());
}

TEST_F(TermiosSerialDeviceTest, FailuresAreReportedAsErrors) {
  // Once the far end is gone, reads and writes fail instead of pretending to succeed.
  pty.CloseMaster();
  EXPECT_EQ(device->Write("\x02\xF0\x03"), EIO);
  std::string got;
  EXPECT_EQ(device->Read(got, 3), EIO);

  auto other = host::MakeTermiosSerialDevice();
  EXPECT_EQ(other->Open("/nowhere/ttyUSB9"), ENOENT);
  EXPECT_EQ(other->Open("/dev/null"), ENOTTY);  // not a serial line
  EXPECT_FALSE(other->IsOpen());
  int count = 0;
  EXPECT_EQ(other->Queued(count), EBADF);
  EXPECT_EQ(other->Write("x"), EBADF);
  EXPECT_EQ(other->Configure(LineSettings{}, 75), EBADF);
}

TEST(TermiosSerialDeviceLineTest, ConfigureAppliesTheLineSettings) {
  struct Case {
    LineSettings settings;
    speed_t speed;
    tcflag_t set;
    tcflag_t clear;
  };
  const Case cases[] = {
      {{38400, 'N', 8, 10}, B38400, CS8, PARENB | CSTOPB | CRTSCTS},
      {{4800, 'E', 7, 20}, B4800, CS7 | PARENB | CSTOPB, PARODD | CMSPAR},
      {{115200, 'O', 6, 10}, B115200, CS6 | PARENB | PARODD, CSTOPB | CMSPAR},
      {{9600, 'M', 8, 10}, B9600, CS8 | PARENB | PARODD | CMSPAR, CSTOPB},
      {{1200, 'S', 5, 15}, B1200, CS5 | PARENB | CMSPAR | CSTOPB, PARODD},
  };
  for (const auto& c : cases) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // A plain descriptor opened before the device lets the test look at the line.
    int spy = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(spy, 0);
    auto device = host::MakeTermiosSerialDevice();
    ASSERT_EQ(device->Open(pty.slave_path()), 0);
    ASSERT_EQ(device->Configure(c.settings, 75), 0);

    termios tio{};
    ASSERT_EQ(::tcgetattr(spy, &tio), 0);
    ::close(spy);
    SCOPED_TRACE(c.settings.baud);
    EXPECT_EQ(::cfgetospeed(&tio), c.speed);
    EXPECT_EQ(::cfgetispeed(&tio), c.speed);
    // The pty driver keeps every line bit except the character size and the parity
    // enable, which it forces to CS8 without parity.
    const tcflag_t kept = ~(CSIZE | PARENB);
    EXPECT_EQ(tio.c_cflag & c.set & kept, c.set & kept);
    EXPECT_EQ(tio.c_cflag & c.clear & kept, 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  }
}

TEST(TermiosSerialDeviceLineTest, RatesWithoutAConstantAreSetThroughTermios2) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  int spy = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(spy, 0);
  auto device = host::MakeTermiosSerialDevice();
  ASSERT_EQ(device->Open(pty.slave_path()), 0);
  // A custom rate, a standard one after it, and a custom one again on the same line.
  for (int baud : {12345, 9600, 250000, 38400}) {
    SCOPED_TRACE(baud);
    // (A pty forces 8 data bits without parity, so those stay at that here.)
    ASSERT_EQ(device->Configure(LineSettings{baud, 'N', 8, 20}, 75), 0);
    int rate = 0;
    ASSERT_EQ(host::GetLineRate(spy, rate), 0);
    EXPECT_EQ(rate, baud);
    EXPECT_EQ(device->LineRate(), baud);
    termios tio{};
    ASSERT_EQ(::tcgetattr(spy, &tio), 0);
    // The other settings are those asked for whatever way the rate took.
    EXPECT_EQ(tio.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    if (baud == 9600) {
      // A standard rate after a custom one: both directions by the constant again.
      EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
      EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B9600));
      EXPECT_EQ(tio.c_cflag & CIBAUD, 0u);
    }
  }
  ::close(spy);

  // The line still carries bytes both ways.
  EXPECT_EQ(device->Write("\x02\xF0\x03"), 0);
  EXPECT_EQ(pty.ReadMaster(3), "\x02\xF0\x03");
  ASSERT_TRUE(pty.WriteMaster("ok"));
  std::string got;
  EXPECT_EQ(device->Read(got, 2), 0);
  EXPECT_EQ(got, "ok");
}

}  // namespace
