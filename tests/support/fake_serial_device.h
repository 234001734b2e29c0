#pragma once

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/serial_device.h"

// A scripted serial line for tests and fuzz targets (header only: the fuzz targets use it
// without the test support library).
namespace testing_support {

// What arrives on a serial line, shared by every device opened on it: a reconnect opens a
// new device on the same line and goes on where the last one stopped.
struct FakeSerialLine {
  // One burst of bytes that arrive together, or a failure of the next call.
  struct Arrival {
    std::string bytes;
    int queued_error = 0;  // the Queued call that meets it fails
    int read_error = 0;    // the first Read of these bytes fails (they stay for later)
  };

  // Queues the bursts, failures and what was written.
  void Arrive(std::string bytes) { arrivals.push_back({std::move(bytes), 0, 0}); }
  void FailQueued(int error = EIO) { arrivals.push_back({{}, error, 0}); }
  void FailRead(int error = EIO) { arrivals.push_back({{}, 0, error}); }
  // Nothing is left to arrive or to be read.
  bool Drained() const { return arrivals.empty() && current.empty() && read_error == 0; }

  std::deque<Arrival> arrivals;
  std::string current;  // the burst being read; the next one arrives once it is read
  int read_error = 0;   // armed for the next Read
  std::vector<std::string> writes;
  int opens = 0;
};

class FakeSerialDevice final : public host::SerialDevice {
 public:
  explicit FakeSerialDevice(std::shared_ptr<FakeSerialLine> line) : line_(std::move(line)) {}

  int Open(const std::string&) override {
    ++line_->opens;
    open_ = true;
    return 0;
  }
  bool IsOpen() const override { return open_; }
  int Configure(const host::LineSettings&, int) override { return 0; }
  // The bytes of the current burst; a burst arrives when the one before it has been read.
  int Queued(int& count) override {
    count = 0;
    while (line_->current.empty() && !line_->arrivals.empty()) {
      FakeSerialLine::Arrival next = std::move(line_->arrivals.front());
      line_->arrivals.pop_front();
      if (next.queued_error != 0) return next.queued_error;
      if (next.read_error != 0) line_->read_error = next.read_error;
      line_->current = std::move(next.bytes);
    }
    count = static_cast<int>(line_->current.size());
    return 0;
  }
  // Up to `count` bytes of the current burst (a read never runs into the next burst).
  int Read(std::string& out, int count) override {
    if (line_->read_error != 0) {
      int error = line_->read_error;
      line_->read_error = 0;
      return error;
    }
    const std::size_t take = std::min<std::size_t>(count > 0 ? count : 0, line_->current.size());
    out.append(line_->current, 0, take);
    line_->current.erase(0, take);
    return 0;
  }
  int Write(std::string_view bytes) override {
    line_->writes.emplace_back(bytes);
    return 0;
  }
  int Purge() override {
    line_->current.clear();
    return 0;
  }
  int Close() override {
    open_ = false;
    return 0;
  }

 private:
  std::shared_ptr<FakeSerialLine> line_;
  bool open_ = false;
};

// A serial device that records what is written to it.
class RecordingSerialDevice final : public host::SerialDevice {
 public:
  explicit RecordingSerialDevice(std::string* written) : written_(written) {}
  int Open(const std::string&) override { return 0; }
  bool IsOpen() const override { return true; }
  int Configure(const host::LineSettings&, int) override { return 0; }
  int Queued(int& count) override {
    count = 0;
    return 0;
  }
  int Read(std::string&, int) override { return 0; }
  int Write(std::string_view bytes) override {
    written_->append(bytes);
    return 0;
  }
  int Purge() override { return 0; }
  int Close() override { return 0; }

 private:
  std::string* written_;
};

}  // namespace testing_support
