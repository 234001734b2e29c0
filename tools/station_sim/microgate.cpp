/*
 * Simulates a timing device on a pseudo-terminal. RunMicrogate polls the master side and standard
 * input every 20 ms, introduces itself shortly after the peer opens the line, answers running-time
 * requests, sends periodic ticks and can stream automatic time records. The Microgate* functions
 * build each fixed-width record from clock fields and end it with kEnd. Lines typed on standard
 * input send single records, set a one-shot damage mode that send_record applies to the next
 * record, send raw hex bytes, or quit. TakeRunningTimeRequests consumes complete requests from the
 * receive buffer and keeps a partial tail for the next read.
 */
#include "microgate.h"

#include <fmt/format.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pty.h"
#include "runtime/hex.h"

namespace station_sim {
namespace {

// Ends every record; the "noend" damage overwrites the last four bytes, which are exactly this
// marker.
constexpr std::string_view kEnd = "\r\n  ";
// A request starts with these bytes and runs to the next '\r'.
constexpr std::string_view kRequestHead = "\x13R 0";
// In milliseconds; it is multiplied by 1000 for usleep.
constexpr std::size_t kSplitPauseMs = 200;
constexpr int kIdentifyDelayMs = 300;

// Flushes after each line so messages show at once.
void Log(std::string_view text) {
  std::time_t now = std::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  fmt::print(stderr, "{:02}:{:02}:{:02} | microgate: {}\n", local.tm_hour, local.tm_min,
             local.tm_sec, text);
  std::fflush(stderr);
}

struct Clock {
  int hours, minutes, seconds, fraction;
};

// The fraction is in ten-thousandths of a second, built from milliseconds: 0.347 s gives ms 347
// and fraction 3470, which fits the four-digit field.
Clock Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  tm local{};
  ::localtime_r(&seconds, &local);
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms * 10)};
}

// Writes all of `bytes` (the line is a pseudo-terminal: it takes them soon).
void Send(Pty& pty, std::string_view bytes) {
  // Makes at most 1000 attempts with 1 ms sleeps between partial writes, so it gives up after
  // about a second. A negative write stops at once, and the rest is dropped without a report.
  for (int tries = 0; !bytes.empty() && tries < 1000; ++tries) {
    const long written = pty.Write(bytes);
    if (written < 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    if (!bytes.empty()) ::usleep(1000);
  }
}

}  // namespace

// Each number is reduced by modulo to its field width before padding, so identifier 123456 is
// written as 23456.
std::string MicrogateTimeRecord(bool static_record, int identifier, int chip, int channel,
                                char mode, int hours, int minutes, int seconds, int fraction) {
  return fmt::format("{}{:05}{:05}000000000{:03}{}{:02}{:02}{:02}{:04}00000000{}",
                     static_record ? "\x12R SF  " : "\x10R  SO ", identifier % 100000,
                     chip % 100000, channel % 1000, mode, hours, minutes, seconds,
                     fraction % 10000, kEnd);
}

std::string MicrogateTick(int hours, int minutes, int seconds, int fraction) {
  return fmt::format("\x14 000000D{:02}{:02}{:02}{:04}0000000000{}", hours, minutes, seconds,
                     fraction % 10000, kEnd);
}

std::string MicrogateIdentification() { return fmt::format("\x17R  000E REI2 SIM{}", kEnd); }

std::string MicrogateResponse(int hours, int minutes, int seconds, int fraction) {
  return fmt::format("\x18R 0E1239999R {:02}{:02}{:02}{:04}{}", hours, minutes, seconds,
                     fraction % 10000, kEnd);
}

// Returns how many complete requests were removed. Example: junk, one full request, then the first
// byte of another. The first pass erases through the '\r' and counts 1. The second pass finds no
// head, and rfind keeps the buffer from that last byte onward.
int TakeRunningTimeRequests(std::string& received) {
  int count = 0;
  for (;;) {
    const std::size_t head = received.find(kRequestHead);
    if (head == std::string::npos) {
      // Keep what may be the beginning of a request.
      const std::size_t start = received.rfind('\x13');
      received.erase(0, start == std::string::npos ? received.size() : start);
      return count;
    }
    const std::size_t end = received.find('\r', head);
    if (end == std::string::npos) {
      // A head without its '\r' yet: the bytes before it are dropped and the rest waits for more
      // input.
      received.erase(0, head);
      return count;
    }
    // Anything before the head is discarded along with the request.
    received.erase(0, end + 1);
    ++count;
  }
}

int RunMicrogate(Pty& pty, const MicrogateOptions& options,
                 const volatile std::sig_atomic_t& stop) {
  using Steady = std::chrono::steady_clock;
  Log(fmt::format("Microgate device on {}: channel {}, ticks every {} ms{}", pty.slave_path(),
                  options.channel, options.tick_every_ms,
                  options.rate > 0 ? fmt::format(", {} time records a second", options.rate) : ""));
  std::string received, line_in;
  // One-shot: send_record takes it and clears it, so it affects only the next record sent through
  // it.
  std::string damage;  // for the next time record: cutN, garbage, split, noend
  bool connected = false, stdin_open = true, quit = false;
  int identifier = 0;
  long sent_auto = 0;
  int next_chip = options.chip_start;
  // next_auto starts at now, so the first automatic record goes out as soon as identification is
  // done.
  Steady::time_point next_tick = Steady::now(), next_auto = Steady::now();
  // Set while an identification is pending. It also holds back the automatic records.
  std::optional<Steady::time_point> identify_at;

  // "garbage" sends its prefix and then the record as usual. The other modes send their altered
  // form and return after their own log line.
  auto send_record = [&](const std::string& record, std::string_view label) {
    std::string what = damage;
    damage.clear();
    if (what == "garbage") {
      Send(pty, "#garbage#");
    } else if (what.starts_with("cut")) {
      std::size_t keep = record.size();
      // If the digits do not parse, keep stays the full size. The clamp means cut500 on a 60-byte
      // record sends all 60 bytes.
      std::from_chars(what.data() + 3, what.data() + what.size(), keep);
      keep = std::min(keep, record.size());
      Send(pty, std::string_view(record).substr(0, keep));
      Log(fmt::format("{} cut after {} bytes", label, keep));
      return;
    } else if (what == "split") {
      // For an odd size the second half is one byte longer. The 200 ms sleep blocks the whole
      // loop, so nothing is polled meanwhile.
      Send(pty, std::string_view(record).substr(0, record.size() / 2));
      ::usleep(kSplitPauseMs * 1000);
      Send(pty, std::string_view(record).substr(record.size() / 2));
      Log(fmt::format("{} split with a pause", label));
      return;
    } else if (what == "noend") {
      std::string broken = record;
      broken.replace(broken.size() - 4, 4, "XXXX");
      Send(pty, broken);
      Log(fmt::format("{} without its end marker", label));
      return;
    }
    Send(pty, record);
    Log(fmt::format("{}{}", label, what.empty() ? "" : " after " + what));
  };
  // The identifier is advanced before each record and wraps at 100000, so the first record carries
  // 1.
  auto time_record = [&](int chip, int channel, char mode, bool static_record) {
    const Clock now = Now();
    identifier = (identifier + 1) % 100000;
    send_record(MicrogateTimeRecord(static_record, identifier, chip, channel, mode, now.hours,
                                    now.minutes, now.seconds, now.fraction),
                fmt::format("time record chip {} channel {} mode '{}' {:02}:{:02}:{:02}.{:04}",
                            chip, channel, mode, now.hours, now.minutes, now.seconds,
                            now.fraction));
  };
  auto command = [&](const std::string& text) {
    std::istringstream in(text);
    std::string word;
    in >> word;
    if (word.empty()) return;
    if (word == "time" || word == "static") {
      std::string chip_text, channel_text, mode = "C";
      in >> chip_text >> channel_text >> mode;
      // Without a channel argument, options.channel is used.
      int chip = -1, channel = options.channel;
      auto number = [](const std::string& text, int& out) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        // Accepts only text that is entirely a number. An empty chip argument fails and logs the
        // usage.
        return error == std::errc() && end == text.data() + text.size();
      };
      if (!number(chip_text, chip) || chip < 0 || chip > 99999 ||
          (!channel_text.empty() && (!number(channel_text, channel) || channel < 0 ||
                                     channel > 999))) {
        Log(fmt::format("usage: {} CHIP (0-99999) [CHANNEL (0-999)] [MODE]", word));
        return;
      }
      time_record(chip, channel, mode == "_" ? ' ' : mode[0], word == "static");
    } else if (word == "tick") {
      const Clock now = Now();
      send_record(MicrogateTick(now.hours, now.minutes, now.seconds, now.fraction), "tick");
    } else if (word == "ident") {
      send_record(MicrogateIdentification(), "identification");
    } else if (word == "damage") {
      in >> damage;
      if (damage != "garbage" && damage != "split" && damage != "noend" &&
          !(damage.starts_with("cut") && damage.size() > 3 &&
            damage.find_first_not_of("0123456789", 3) == std::string::npos)) {
        Log(fmt::format("unknown damage \"{}\" (cutN, garbage, split, noend)", damage));
        damage.clear();
      }
    } else if (word == "raw") {
      std::string hex;
      std::getline(in, hex);
      // Raw bytes go straight to the line and skip any pending damage.
      Send(pty, runtime::ParseHexImage(hex));
      Log("raw bytes sent");
    } else if (word == "quit") {
      quit = true;
    } else {
      Log(fmt::format("unknown command \"{}\"", text));
    }
  };

  // After standard input ends, the loop keeps running only if options.stay is set.
  while (stop == 0 && !quit && (stdin_open || options.stay)) {
    // A descriptor of -1 makes poll ignore standard input once it has closed.
    pollfd fds[2] = {{pty.master(), POLLIN, 0}, {stdin_open ? 0 : -1, POLLIN, 0}};
    ::poll(fds, 2, 20);
    const bool peer = pty.PeerConnected();
    if (peer != connected) {
      connected = peer;
      Log(peer ? "the program opened the line" : "the program closed the line");
      if (peer) {
        // The program empties the line when it opens it: the device introduces itself a
        // moment later.
        identify_at = Steady::now() + std::chrono::milliseconds(kIdentifyDelayMs);
        // The first tick comes one period after the identification.
        next_tick = *identify_at + std::chrono::milliseconds(options.tick_every_ms);
      } else {
        identify_at.reset();
      }
    }
    if (connected && identify_at && Steady::now() >= *identify_at) {
      identify_at.reset();
      Send(pty, MicrogateIdentification());
      Log("identification sent");
    }
    // Each complete request is answered at once, with the time at the moment of the answer.
    if (connected && pty.Read(received) == 0) {
      for (int n = TakeRunningTimeRequests(received); n > 0; --n) {
        const Clock now = Now();
        Send(pty, MicrogateResponse(now.hours, now.minutes, now.seconds, now.fraction));
        Log("running-time request answered");
      }
    }
    // POLLHUP is checked too, so an end of input is seen. A read of zero or less then closes
    // standard input for good.
    if (stdin_open && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[512];
      const ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n <= 0) {
        stdin_open = false;
      } else {
        line_in.append(buffer, static_cast<std::size_t>(n));
        // An unfinished last line stays in line_in until its newline arrives.
        for (std::size_t eol; (eol = line_in.find('\n')) != std::string::npos;) {
          command(line_in.substr(0, eol));
          line_in.erase(0, eol + 1);
        }
      }
    }
    const auto now = Steady::now();
    if (connected && options.tick_every_ms > 0 && now >= next_tick) {
      const Clock clock = Now();
      Send(pty, MicrogateTick(clock.hours, clock.minutes, clock.seconds, clock.fraction));
      // The next deadline is counted from now, not from the missed one, so a late loop does not
      // send a burst of catch-up ticks.
      next_tick = now + std::chrono::milliseconds(options.tick_every_ms);
    }
    // The automatic records begin once the device has introduced itself: what it sent while
    // the program was emptying the line would be gone.
    if (connected && !identify_at && options.rate > 0 &&
        (options.count < 0 || sent_auto < options.count) && now >= next_auto) {
      // Automatic records number their chips upward from options.chip_start. A negative
      // options.count means no limit.
      time_record(next_chip++, options.channel, 'C', false);
      ++sent_auto;
      // The interval is 1e6 / rate microseconds: rate 4 gives 250000 µs.
      next_auto = now + std::chrono::microseconds(static_cast<long>(1e6 / options.rate));
    }
  }
  Log("stopped");
  return 0;
}

}  // namespace station_sim
