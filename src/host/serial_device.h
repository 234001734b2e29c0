#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// Line settings of a serial port.
struct LineSettings {
  int baud = 38400;
  char parity = 'N';  // N, E, O, M, S
  int data_bits = 8;  // 5 to 8
  int stop_bits_x10 = 10;  // 10, 15 or 20
};

// The line rates the device-control text takes; any whole rate between them.
inline constexpr int kMinBaud = 50;
inline constexpr int kMaxBaud = 12000000;

// Parses the device-control text "baud=38400 parity=N data=8 stop=1" (keys in any case and
// order; missing keys keep their defaults). Nothing, with `error` set, for what the serial
// driver cannot express.
std::optional<LineSettings> ParseDcbText(std::string_view text, std::string& error);

// One serial device. Every call returns the errno of its failure, 0 on success.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // Opens the device exclusively for reading and writing.
  virtual int Open(const std::string& path) = 0;
  virtual bool IsOpen() const = 0;
  // Applies line settings; a read returns what has arrived, waiting at most
  // `read_timeout_ms` for the first byte.
  virtual int Configure(const LineSettings& settings, int read_timeout_ms) = 0;
  // The rate the driver says the line runs at since Configure (a driver may round or clamp
  // an unusual rate, or fall back to another); 0 when it cannot tell.
  virtual int LineRate() const { return 0; }
  // Bytes waiting to be read.
  virtual int Queued(int& count) = 0;
  // Waits until `count` bytes are queued or `timeout_ms` passed. A device that cannot tell
  // waits the whole time through `sleep` (the clock's, so tests run it instantly).
  virtual void WaitForBytes(int count, int timeout_ms, const std::function<void(int)>& sleep) {
    sleep(timeout_ms);
  }
  // Reads up to `count` bytes (what arrives within the read time-out), appending to `out`.
  virtual int Read(std::string& out, int count) = 0;
  virtual int Write(std::string_view bytes) = 0;
  // Drops what waits in both directions.
  virtual int Purge() = 0;
  virtual int Close() = 0;
};

// A termios serial device (a real port, a USB adapter or a pseudo-terminal).
std::unique_ptr<SerialDevice> MakeTermiosSerialDevice();

}  // namespace host
