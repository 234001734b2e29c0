#pragma once

#include <string>
#include <csignal>
#include <string_view>

// The Microgate timing device side of the station simulator: the text records it sends and
// the loop that plays it on the pseudo-terminal (see tools/README.md).
namespace station_sim {

class Pty;

// A time record: 0x10 punch ("R  SO") or 0x12 static ("R SF") of 52 bytes: identifier,
// competitor (chip), channel, program-mode letter, hhnnss and the ten-thousandths of the
// second, ending CR LF blank blank.
std::string MicrogateTimeRecord(bool static_record, int identifier, int chip, int channel,
                                char mode, int hours, int minutes, int seconds, int fraction);
// The 33-byte tick with the running time.
std::string MicrogateTick(int hours, int minutes, int seconds, int fraction);
// The device identification (0x17) and the running-time response (0x18).
std::string MicrogateIdentification();
std::string MicrogateResponse(int hours, int minutes, int seconds, int fraction);
// How many running-time requests (0x13 ... "S" CR) `received` holds whole; they are taken
// off its front, and bytes before a request are dropped.
int TakeRunningTimeRequests(std::string& received);

struct MicrogateOptions {
  int channel = 31;
  int chip_start = 1;
  double rate = 0;        // time records a second
  long count = -1;        // -1: no end
  long tick_every_ms = 1000;  // 0: no automatic ticks
  bool stay = false;
};

// Plays the device on `pty` until standard input ends (unless `stay`) or a signal stops it.
int RunMicrogate(Pty& pty, const MicrogateOptions& options, const volatile std::sig_atomic_t& stop);

}  // namespace station_sim
