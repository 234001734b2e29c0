// station_sim: a SPORTident station (BSM7/BSM8 control or readout station, or SRR dongle)
// on a pseudo-terminal, for tests and load runs of the program. See tools/README.md.

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "card_memory.h"
#include "host/date.h"
#include "pty.h"
#include "runtime/hex.h"
#include "si/si_frame.h"
#include "station.h"
#include "microgate.h"
#include "tinymesh.h"

namespace station_sim {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// This is the highest chip number the punch commands and --chip-start accept (16777215). Automatic
// chips wrap from it back to 1.
constexpr std::int32_t kMaxChip = 0xFFFFFF;

// Set only by the SIGINT and SIGTERM handler, and read by Run's loop and by RunMicrogate. The
// volatile sig_atomic_t type makes the handler's store visible to that loop.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
  g_stop = 1;
}

// ---------------------------------------------------------------- log and time

// The local time now, broken down, with its milliseconds.
struct LocalNow {
  tm local{};
  long ms = 0;
};

// The milliseconds come from the same system_clock reading as the whole seconds, so a stamp never
// pairs one second with another second's fraction. localtime_r applies the local time zone.
LocalNow ReadLocalNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  LocalNow result;
  result.ms = static_cast<long>(
      std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  ::localtime_r(&seconds, &result.local);
  return result;
}

// Local time with milliseconds, in the form of the program's own log lines.
std::string Stamp() {
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
  const auto [local, ms] = ReadLocalNow();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     ms);
}

void Log(std::string_view text) {
  fmt::print(stderr, "{} | {}\n", Stamp(), text);
  std::fflush(stderr);
}

// The punch time as the host date functions express it (date plus time of day), with the fraction
// in 256ths of a second.
struct SiTime {
  double date_time = 0;  // whole second
  int sub_second = 0;    // 1/256 s
};

SiTime NowAsSiTime() {
  const auto [local, ms] = ReadLocalNow();
  double date = host::DateFromYmd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
                host::TimeFromHms(local.tm_hour, local.tm_min, local.tm_sec);
  // Integer division rounds down, so 500 ms gives 128 and 999 ms gives 255. The fraction never
  // reaches 256.
  return {date, static_cast<int>(ms * 256 / 1000)};
}

// "HH:MM:SS[.fff]" today, or "YYYY-MM-DD HH:MM:SS[.fff]" (a "T" may stand for the blank).
std::optional<SiTime> ParseTime(const std::string& text) {
  // The date part is taken only when sscanf reads all three numbers and %n reports exactly 10
  // characters consumed. That forces a four-digit year and two-digit month and day. Anything else
  // falls back to a time-only reading with today's date.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  const char* rest = text.c_str();
  if (std::sscanf(rest, "%4d-%2d-%2d%n", &year, &month, &day, &used) == 3 && used == 10) {
    rest += used;
    if (*rest != ' ' && *rest != 'T') return std::nullopt;
    ++rest;
  } else {
    // Without a date the year, month and day come from the current local date, split out of the
    // current SiTime.
    SiTime today = NowAsSiTime();
    host::DateTimeParts parts = host::SplitDateTime(today.date_time);
    year = parts.year, month = parts.month, day = parts.day;
  }
  used = 0;
  // The time of day is required in both forms. Its end is recorded so the fraction and the
  // trailing check start from there.
  if (std::sscanf(rest, "%2d:%2d:%2d%n", &hour, &minute, &second, &used) != 3) return std::nullopt;
  rest += used;
  int ms = 0;
  // At most three fraction digits are read, and fewer are scaled up. So ".5" gives 500 ms and
  // ".05" gives 50 ms. A fourth digit stops the loop, fails the end check below, and rejects the
  // text.
  if (*rest == '.') {
    ++rest;
    int digits = 0;
    for (; *rest >= '0' && *rest <= '9' && digits < 3; ++rest, ++digits)
      ms = ms * 10 + (*rest - '0');
    for (; digits < 3; ++digits) ms *= 10;
  }
  // Any text left over rejects the whole time, as does a field outside its range.
  if (*rest != '\0' || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  return SiTime{host::DateFromYmd(year, month, day) + host::TimeFromHms(hour, minute, second),
                ms * 256 / 1000};
}

// ---------------------------------------------------------------- options

struct Options {
  StationConfig config;
  std::string image_file;
  // These record whether --code or --mode was given, so that LoadMemory takes the code and mode
  // from an image only when the options left them open.
  bool code_given = false;
  bool mode_given = false;
  bool nak_first = false;
  std::int32_t chip_start = 8000001;
  double rate = 0;
  long burst = 0;
  // Applies to --rate punches only. A burst is not counted against it.
  long count = -1;  // -1: no end
  long baud = 38400;
  // When set, every punch carries this time instead of the current one, and card days follow its
  // date.
  std::optional<SiTime> fixed_time;
  std::vector<Damage> damages;
  // With N > 0 the damage list is a cycle: every Nth automatic punch gets its next damage.
  long damage_every = 0;
  long split_pause_ms = 200;
  bool stay = false;
  // Readout station: card lines to insert one after another, each taken out after the
  // program's ACK or `card_timeout_ms` without a request.
  std::string cards_file;
  long card_timeout_ms = 10000;
  long card_gap_ms = 300;
  std::string dump_card;
  // A TinyMesh gateway in packet mode: the station's frames leave as serial-data packets of
  // the radios.
  bool tinymesh = false;
  std::string system_id = "QVRT";
  // The gateway ID is held as four raw bytes, the form ParseRadioId returns.
  std::string gateway_id = std::string("\x4B\x04\x00\x01", 4);  // 75.4.0.1
  std::vector<Radio> radios;
  bool radio_punches = false;
  long status_every_ms = 0;
  // The UART loop: every byte received goes back at once, and nothing else is answered.
  bool echo = false;
  // The gateway enters configuration mode without showing its prompt.
  bool no_prompt = false;
  // A Microgate timing device instead of a station.
  bool microgate = false;
  long tick_every_ms = 1000;
};

// Printed to stdout for --help, and after the error message on stderr for a bad option.
constexpr std::string_view kUsage = R"(usage: station_sim [options]
  --model bsm7|bsm8|srr     BSM7 station (default), BSM8 station or SRR dongle
  --protocol extended|base  extended (default): D3 records; base: 0x53 records
  --record d3mod|d3         extended records with the station mode (default) or backup address
  --code N                  station code (default 31)
  --serial N                serial number (default 123456)
  --firmware NNN            firmware digits (default 656)
  --mode N                  operating mode (default 2, control; 5: readout station)
  --image FILE              system memory from a hex image instead of the options above
  --nak-first               answer the first request with a lone NAK
  --chip-start N            chip of the first automatic punch, then counting up (default 8000001)
  --rate N                  N punches a second once the program has opened the line
  --burst N                 N punches back to back once the program has opened the line
  --count N                 stop the --rate punches after N
  --baud N                  line rate the writes are paced to (default 38400; 0: no pacing)
  --time T                  punch time "HH:MM:SS[.fff]" or "YYYY-MM-DD HH:MM:SS[.fff]"
                            (default: the current time)
  --damage LIST             damage for the next automatic punches, one each, in order:
                            none, loseN, dropN, nostx, noetx, join, split, badcrc, garbage
                            (comma-separated)
  --damage-every N          damage one automatic punch in N (the Nth, 2Nth, ...) with the
                            --damage words in turn, over and over
  --split-pause MS          pause inside a split frame (default 200)
  --stay                    keep running when standard input ends
  --autosend                readout station: send a card's blocks unrequested after detection
  --cards FILE              readout station: insert the cards of FILE (one card line each) in
                            turn, each taken out after the program's ACK or the card timeout
  --card-timeout MS         a card of --cards without a request for MS is taken out (10000)
  --card-gap MS             pause between taking a card out and inserting the next (300)
  --dump-card "LINE"        print the memory of a card as commented hex and exit
  --gateway tinymesh        a TinyMesh gateway in packet mode: frames leave as serial-data
                            packets of the radios; commands, events and SRR pings (see below)
  --system-id TEXT          the mesh's system ID, four characters (default QVRT)
  --gateway-id ID           the gateway's ID (default 75.4.0.1)
  --radios LIST             radios, comma-separated: ID[:rssi=N][:hops=N][:latency=MS]
                            [:battery=V|none][:supply=V][:temp=C][:code=N][:next=ID]
                            (default 75.4.1.23)
  --radio-punches           automatic punches come from the radios in turn (else the first)
  --status-every MS         a status event from the radios in turn every MS
  --echo                    the UART loop: every byte received is sent back, nothing answered
  --no-prompt               the gateway enters configuration mode without showing its ">"
  --microgate               a Microgate timing device: identification, ticks, time records
                            (channel: --code; --rate, --count, --chip-start); see below
  --tick-every MS           Microgate: a tick every MS (default 1000; 0: none)
Commands on standard input: punch CHIP [CODE] [MODE] | burst N | damage WORD | nak | nak-all |
  raw HEX |
  card TYPE NUMBER [CODE@HH:MM:SS ...] [punches=N] [clear=|check=|start=|finish=[CODE@]HH:MM:SS]
       [owner=TEXT] [day=N] [made=YYYY-MM] [battery=V] | remove | short-once | short N | quit
  gateway: radio-punch NODE CHIP [CODE] [MODE] | status NODE [KIND] | reset NODE [REASON] |
       command NODE ok|failed | config NODE | event NODE DETAIL | memory NODE ADDR=VALUE ... |
       model NODE TEXT | radio NODE KEY=VALUE ... | srr-ping NODE [COUNTER [VERSION]] |
       config-pin | no-prompt on|off
       (NODE: a radio's ID, or "gateway")
  microgate: time CHIP [CHANNEL] [MODE] | static CHIP [CHANNEL] [MODE] | tick | ident |
       damage cutN|garbage|split|noend | raw HEX | quit
Card types: si5 si6 si8 si9 si10 si11 siac pcard tcard
)";

// Parses decimal text with from_chars. The whole text must be consumed and the value must lie
// within min..max inclusive, so "12x" and "-1" (for min 0) fail. `out` is left unchanged on
// failure.
bool ParseNumber(std::string_view text, long min, long max, long& out) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return false;
  }
  out = value;
  return true;
}

// Options without a value are handled first. --help returns false with an empty error, which main
// takes as a request for the usage. Every other option takes the next argument as its value, and a
// later repeat overrides an earlier one. The cross-checks after the loop catch combinations that
// single options cannot.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    auto flag = [&](std::string_view wanted) { return name == wanted; };
    if (flag("--nak-first")) {
      options.nak_first = true;
      continue;
    }
    if (flag("--stay")) {
      options.stay = true;
      continue;
    }
    if (flag("--autosend")) {
      options.config.autosend = true;
      continue;
    }
    if (flag("--radio-punches")) {
      options.radio_punches = true;
      continue;
    }
    if (flag("--echo")) {
      options.echo = true;
      continue;
    }
    if (flag("--no-prompt")) {
      options.no_prompt = true;
      continue;
    }
    if (flag("--microgate")) {
      options.microgate = true;
      continue;
    }
    if (flag("--help") || flag("-h")) {
      error.clear();
      return false;
    }
    // An option that needs a value must not be the last argument. This also catches unknown names
    // at the end of the line before they reach the "unknown option" branch.
    if (i + 1 >= args.size()) {
      error = fmt::format("{} needs a value", name);
      return false;
    }
    std::string_view value = args[++i];
    long number = 0;
    // Parses `value` into `number` within the range, or sets a message naming the option, the
    // range and the rejected text.
    auto number_in = [&](long min, long max) {
      if (ParseNumber(value, min, max, number)) return true;
      error = fmt::format("{} wants a number from {} to {}, not \"{}\"", name, min, max, value);
      return false;
    };
    if (flag("--model")) {
      if (value != "bsm7" && value != "bsm8" && value != "srr") {
        error = fmt::format("--model is bsm7, bsm8 or srr, not \"{}\"", value);
        return false;
      }
      options.config.model = value == "srr"    ? Model::kSrr
                             : value == "bsm8" ? Model::kBsm8
                                               : Model::kBsm7;
    } else if (flag("--protocol")) {
      if (value != "extended" && value != "base") {
        error = fmt::format("--protocol is extended or base, not \"{}\"", value);
        return false;
      }
      options.config.protocol = value == "base" ? Protocol::kBase : Protocol::kExtended;
    } else if (flag("--record")) {
      if (value != "d3mod" && value != "d3") {
        error = fmt::format("--record is d3mod or d3, not \"{}\"", value);
        return false;
      }
      options.config.plain_d3 = value == "d3";
    } else if (flag("--code")) {
      if (!number_in(0, 65535)) return false;
      options.config.code = static_cast<int>(number);
      options.code_given = true;
    } else if (flag("--serial")) {
      if (!number_in(0, 0xFFFFFF)) return false;
      options.config.serial = static_cast<std::uint32_t>(number);
    } else if (flag("--firmware")) {
      if (!number_in(0, 999)) return false;
      options.config.firmware = static_cast<int>(number);
    } else if (flag("--mode")) {
      if (!number_in(0, 31)) return false;
      options.config.mode = static_cast<int>(number);
      options.mode_given = true;
    } else if (flag("--image")) {
      options.image_file = std::string(value);
    } else if (flag("--tick-every")) {
      if (!number_in(0, 3600000)) return false;
      options.tick_every_ms = number;
    } else if (flag("--chip-start")) {
      if (!number_in(1, kMaxChip)) return false;
      options.chip_start = static_cast<std::int32_t>(number);
    } else if (flag("--rate")) {
      // The rate may be fractional, so it goes through strtod. The !(rate > 0) form also rejects a
      // NaN, and the end pointer check rejects trailing text.
      std::string text(value);
      char* end = nullptr;
      options.rate = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || !(options.rate > 0) || options.rate > 10000) {
        error =
            fmt::format("--rate wants punches a second above 0 and up to 10000, not \"{}\"", value);
        return false;
      }
    } else if (flag("--burst")) {
      if (!number_in(1, 1000000)) return false;
      options.burst = number;
    } else if (flag("--count")) {
      if (!number_in(0, 100000000)) return false;
      options.count = number;
    } else if (flag("--baud")) {
      if (!number_in(0, 4000000)) return false;
      options.baud = number;
    } else if (flag("--time")) {
      options.fixed_time = ParseTime(std::string(value));
      if (!options.fixed_time) {
        error = fmt::format("--time wants HH:MM:SS[.fff] or YYYY-MM-DD HH:MM:SS[.fff], not \"{}\"",
                            value);
        return false;
      }
    } else if (flag("--damage")) {
      auto list = ParseDamageList(value);
      if (!list) {
        error = fmt::format("--damage: unknown damage in \"{}\"", value);
        return false;
      }
      options.damages = *list;
    } else if (flag("--damage-every")) {
      if (!number_in(1, 1000000)) return false;
      options.damage_every = number;
    } else if (flag("--split-pause")) {
      if (!number_in(0, 60000)) return false;
      options.split_pause_ms = number;
    } else if (flag("--cards")) {
      options.cards_file = std::string(value);
    } else if (flag("--card-timeout")) {
      if (!number_in(100, 600000)) return false;
      options.card_timeout_ms = number;
    } else if (flag("--card-gap")) {
      if (!number_in(0, 60000)) return false;
      options.card_gap_ms = number;
    } else if (flag("--dump-card")) {
      options.dump_card = std::string(value);
    } else if (flag("--gateway")) {
      if (value != "tinymesh") {
        error = fmt::format("--gateway is tinymesh, not \"{}\"", value);
        return false;
      }
      options.tinymesh = true;
    } else if (flag("--system-id")) {
      if (value.size() != 4) {
        error = fmt::format("--system-id wants four characters, not \"{}\"", value);
        return false;
      }
      options.system_id = std::string(value);
    } else if (flag("--gateway-id")) {
      auto id = ParseRadioId(value);
      if (!id) {
        error = fmt::format("--gateway-id wants an ID like 75.4.0.1, not \"{}\"", value);
        return false;
      }
      options.gateway_id = *id;
    } else if (flag("--radios")) {
      std::string radio_error;
      auto radios = ParseRadioList(value, radio_error);
      if (!radios) {
        error = "--radios: " + radio_error;
        return false;
      }
      options.radios = std::move(*radios);
    } else if (flag("--status-every")) {
      if (!number_in(10, 3600000)) return false;
      options.status_every_ms = number;
    } else {
      error = fmt::format("unknown option {}", name);
      return false;
    }
  }
  // The system ID counts as a gateway option only when it differs from the default, so
  // "--system-id QVRT" alone passes.
  bool gateway_options = !options.radios.empty() || options.radio_punches ||
                         options.status_every_ms > 0 || options.system_id != "QVRT" ||
                         options.no_prompt;
  if (gateway_options && !options.tinymesh) {
    error = "--radios, --radio-punches, --status-every, --system-id and --no-prompt need "
            "--gateway tinymesh";
    return false;
  }
  // A gateway with no --radios gets one radio with the default ID, so the radio lists used for
  // punches and status events always have a first entry.
  if (options.tinymesh && options.radios.empty()) {
    std::string radio_error;
    options.radios = *ParseRadioList("75.4.1.23", radio_error);
  }
  // No radio may share the gateway's ID; the check applies to the default radio too.
  for (const Radio& radio : options.radios) {
    if (radio.id == options.gateway_id) {
      error = fmt::format("radio {} has the gateway's ID", RadioIdText(radio.id));
      return false;
    }
  }
  // The cycle of --damage-every takes its damages from the --damage list, so an empty list would
  // leave it nothing to apply.
  if (options.damage_every > 0 && options.damages.empty()) {
    error = "--damage-every needs the --damage words to apply in turn";
    return false;
  }
  return true;
}

// The memory image of the options, or of --image (whose bytes 0x71 and 0x72 give the mode
// and code unless the options name them).
std::optional<std::string> LoadMemory(Options& options) {
  // Without --image the memory is built from the options. An image is read as hex text. An error
  // message with a memory is logged as a warning and loading goes on; an error without a memory
  // fails.
  if (options.image_file.empty()) return BuildMemoryImage(options.config);
  std::ifstream file(options.image_file);
  if (!file) {
    Log(fmt::format("ERROR: cannot read the image file {}", options.image_file));
    return std::nullopt;
  }
  std::stringstream text;
  text << file.rdbuf();
  std::string error;
  auto memory = ImageFromHexText(text.str(), error);
  if (!error.empty()) Log(fmt::format("{}: {}", memory ? "WARNING" : "ERROR", error));
  if (!memory) return std::nullopt;
  // Byte 0x72 gives the code, and the low five bits of byte 0x71 give the mode (0 to 31), matching
  // the range --mode accepts.
  if (!options.code_given) options.config.code = static_cast<unsigned char>((*memory)[0x72]);
  if (!options.mode_given) options.config.mode = (*memory)[0x71] & 31;
  return memory;
}

// ---------------------------------------------------------------- cards

// The day of week (0 Sunday) of the punch date: --time's date, or today.
int CardDay(const Options& options) {
  // host::DayOfWeek is shifted down by one to match tm_wday, which counts 0 as Sunday and is the
  // scale of SiCard::day.
  if (options.fixed_time) return host::DayOfWeek(options.fixed_time->date_time) - 1;
  return ReadLocalNow().local.tm_wday;
}

// The line is kept beside the parsed card so the log can show it when the card is inserted.
struct CardEntry {
  std::string line;
  SiCard card;
};

// The cards of --cards: one card line a line; blank lines and "#" comments are skipped.
std::optional<std::deque<CardEntry>> LoadCards(const Options& options) {
  std::deque<CardEntry> cards;
  if (options.cards_file.empty()) return cards;
  std::ifstream file(options.cards_file);
  if (!file) {
    Log(fmt::format("ERROR: cannot read the card file {}", options.cards_file));
    return std::nullopt;
  }
  int number = 0;
  for (std::string line; std::getline(file, line);) {
    ++number;
    // A trailing CR is dropped so files with CRLF line ends parse like plain ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string error;
    auto card = ParseCardLine(line, CardDay(options), error);
    if (!card) {
      Log(fmt::format("ERROR: {} line {}: {}", options.cards_file, number, error));
      return std::nullopt;
    }
    // The line is stored without its leading blanks, as it will appear in the log.
    cards.push_back({line.substr(first), *card});
  }
  Log(fmt::format("{} cards from {}", cards.size(), options.cards_file));
  return cards;
}

// ---------------------------------------------------------------- sending

// The writes waiting for the line, paced so that bytes never leave faster than baud/10 a
// second; a chunk's pause counts from the moment the chunk before it has left.
//
// Like a UART with bytes waiting, the line sends the next chunk as soon as the one before has
// left (or its pause is over). When the simulator itself wakes late (a busy machine), the
// write keeps that schedule, so a queue of frames leaves at the line's full rate on average;
// only a delay beyond kCatchUp is given up, so a long stall does not end in one big write.
class Sender {
 public:
  // The Sender writes through the same pty as the Simulator and paces to --baud. A baud of 0 turns
  // pacing off.
  Sender(Pty& pty, long baud) : pty_(pty), baud_(baud) {}

  // Each chunk becomes one queued write with its own pause. When a damage splits a punch into
  // several chunks, they are labelled "part i of n" so the log shows every piece.
  void Queue(std::vector<Chunk> chunks, const std::string& label) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      std::string part = chunks.size() == 1
                             ? label
                             : fmt::format("{} (part {} of {})", label, i + 1, chunks.size());
      queue_.push_back(
          {std::move(chunks[i].bytes), chunks[i].pause_ms, std::move(part), 0, Steady::now()});
    }
  }

  // Keeps a frame to go out in one write with the next one.
  void Hold(const std::string& frame) { held_ += frame; }
  // True while a frame waits to be joined with the next punch.
  bool holding() const { return !held_.empty(); }
  // Puts the kept frames in front of the first of these chunks.
  void Join(std::vector<Chunk>& chunks) {
    // The kept bytes go in front of the first chunk, so the held frame and the next punch start in
    // one write. The list must not be empty.
    chunks.front().bytes.insert(0, held_);
    held_.clear();
  }
  // Sends a kept frame on its own, without a pause. It is used when standard input ends and no
  // further punch will come to join it.
  void ReleaseHeld() {
    if (!held_.empty()) Queue({{held_, 0}}, "held frame");
    held_.clear();
  }

  // Held bytes keep the Sender busy as well, so Finished does not end the run while a join is
  // pending.
  bool idle() const { return queue_.empty() && held_.empty(); }
  bool blocked() const { return blocked_; }

  // Writes what is due. False when the line hung up during a write.
  bool Flush() {
    blocked_ = false;
    while (!queue_.empty()) {
      Steady::time_point now = Steady::now();
      Outgoing& front = queue_.front();
      const Steady::time_point due = Due(front);
      if (now < due) return true;
      long written = pty_.Write(std::string_view(front.bytes).substr(front.written, Slice()));
      if (written == -EIO) return false;
      if (written < 0) {
        Log(fmt::format("ERROR: write failed ({}); dropped: {}",
                        std::strerror(static_cast<int>(-written)), front.label));
        queue_.pop_front();
        continue;
      }
      if (written == 0) {
        blocked_ = true;
        return true;
      }
      // The SEND line is logged once per chunk, on its first slice, with the whole chunk.
      if (front.written == 0) {
        Log(fmt::format("SEND {}: {}", front.label, runtime::HexDump(front.bytes, true)));
      }
      front.written += static_cast<std::size_t>(written);
      // The bytes went on the line when it was ready for them, or when they were queued if that
      // was later, however late this write comes (up to kCatchUp).
      const Steady::time_point start = std::max({due, front.queued, now - kCatchUp});
      // Example at 38400 baud: a slice is max(64, 38) = 64 bytes and takes 64 × 10 / 38400 ≈ 16.7
      // ms. When the loop wakes 100 ms late, start is still `due`, so the next slice is already
      // due and the backlog drains at full rate. When it wakes 1 s late, start is now - 250 ms.
      line_free_ = start + LineTime(static_cast<std::size_t>(written));
      // Only a finished chunk moves last_left_, the point from which the next chunk's pause
      // counts.
      if (front.written == front.bytes.size()) {
        last_left_ = line_free_;
        queue_.pop_front();
      }
    }
    return true;
  }

  // When the bytes written so far have left the line.
  Steady::time_point LineFree() const { return std::max(line_free_, Steady::now()); }

  // When the next write is due; nothing when the queue is empty.
  std::optional<Steady::time_point> NextDue() const {
    if (queue_.empty()) return std::nullopt;
    return Due(queue_.front());
  }

 private:
  // `written` counts bytes of `bytes` already handed to the pty. `queued` is the earliest time the
  // bytes can have gone on the line.
  struct Outgoing {
    std::string bytes;
    int pause_ms;
    std::string label;
    std::size_t written;
    Steady::time_point queued;
  };

  // The most lateness a write is allowed to make up.
  static constexpr milliseconds kCatchUp{250};
  // A long write (a card block, the system values) leaves in slices, each when the one before
  // has left, as a UART lets it out; punch frames, even two joined ones, fit in one slice.
  static constexpr std::size_t kMinSlice = 64;

  // The bytes of one write: at least kMinSlice, or what the line moves in 10 ms.
  std::size_t Slice() const {
    // A baud of 0 writes the rest of the chunk at once. At 115200 baud a slice is 115 bytes, what
    // the line moves in 10 ms.
    if (baud_ <= 0) return std::string::npos;
    return std::max(kMinSlice, static_cast<std::size_t>(baud_ / 1000));
  }

  // Ten bit times per byte: 100 bytes at 9600 baud take about 104 ms.
  Steady::duration LineTime(std::size_t bytes) const {
    if (baud_ <= 0) return Steady::duration::zero();
    return std::chrono::duration_cast<Steady::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) * 10.0 / baud_));
  }
  // A started chunk ignores its pause and waits only for the line. A new chunk waits until the
  // line is free and its pause has passed since the last whole chunk left.
  Steady::time_point Due(const Outgoing& chunk) const {
    if (chunk.written > 0) return line_free_;
    return std::max(line_free_, last_left_ + milliseconds(chunk.pause_ms));
  }

  Pty& pty_;
  long baud_;
  std::deque<Outgoing> queue_;
  std::string held_;
  // Both start at the clock's epoch, so the first chunk is due at once.
  Steady::time_point line_free_{};
  Steady::time_point last_left_{};
  bool blocked_ = false;
};

// ---------------------------------------------------------------- the simulator

class Simulator {
 public:
  // With --damage-every the --damage list serves the cycle, so the queue of damages for the next
  // punches starts empty. Without it, the list is that queue. Cards mode follows from the file
  // name, not the card count, so an empty --cards file still runs in cards mode.
  Simulator(Options options, Station station, Pty& pty, std::deque<CardEntry> cards)
      : options_(std::move(options)),
        station_(std::move(station)),
        pty_(pty),
        sender_(pty, options_.baud),
        damages_(options_.damage_every > 0 ? std::deque<Damage>()
                                           : std::deque<Damage>(options_.damages.begin(),
                                                                options_.damages.end())),
        cards_(std::move(cards)),
        cards_mode_(!options_.cards_file.empty()),
        next_chip_(options_.chip_start) {
    if (options_.tinymesh) {
      Radio gateway;
      gateway.id = options_.gateway_id;
      // The gateway gets a copy of the station's configuration and the --nak-first setting.
      gateway_.emplace(options_.system_id, std::move(gateway), options_.radios,
                       station_.config(), options_.nak_first);
      gateway_->set_no_prompt(options_.no_prompt);
    }
  }

  // Each turn checks the connection, produces what is due (only while connected), flushes, then
  // sleeps in Wait. Once everything is finished, the loop keeps running until the last bytes have
  // left plus kLinger. New work clears that deadline. A poll failure ends the run with 1.
  int Run() {
    while (!g_stop && !quit_) {
      UpdateConnection();
      if (connected_) {
        GenerateRatePunches();
        GenerateStatusEvents();
        ServeCards();
        if (!sender_.Flush()) SetDisconnected();
      }
      if (Finished()) {
        // The last bytes get time to be read before the line goes away with the master.
        if (!linger_until_) linger_until_ = sender_.LineFree() + kLinger;
        if (Steady::now() >= *linger_until_) break;
      } else {
        linger_until_.reset();
      }
      if (!Wait()) return 1;
    }
    Log(fmt::format("sent {} punches: {} intact, {} damaged", intact_ + damaged_, intact_,
                    damaged_));
    Log(g_stop ? "stopped by a signal" : quit_ ? "quit" : "done: input ended and all is sent");
    return 0;
  }

 private:
  // PeerConnected is polled on every turn. The first connection starts the burst, the rate and
  // status schedules and the first card. Later reconnections do not repeat these, because of
  // started_.
  void UpdateConnection() {
    bool now_connected = pty_.PeerConnected();
    if (now_connected == connected_) return;
    if (!now_connected) {
      SetDisconnected();
      return;
    }
    connected_ = true;
    Log("line opened by the peer");
    if (!started_) {
      started_ = true;
      if (options_.burst > 0) SendBurst(options_.burst);
      next_rate_punch_ = Steady::now();
      next_status_ = Steady::now() + milliseconds(options_.status_every_ms);
      if (cards_mode_) next_card_at_ = Steady::now();
    }
  }

  // Received bytes not yet forming a request are dropped, so a fragment from one session is never
  // joined to the next. Queued writes stay queued and are flushed only while a peer is connected.
  void SetDisconnected() {
    if (!connected_) return;
    connected_ = false;
    pending_.clear();
    Log("line closed by the peer");
  }

  // Without --rate there is nothing to produce. With --count left at -1, the rate never ends.
  bool RateDone() const {
    return options_.rate <= 0 || (options_.count >= 0 && rate_sent_ >= options_.count);
  }

  // The period is 1 / rate, so --rate 4 gives 250 ms. Punches that are due are sent in one pass,
  // each advancing the schedule by one period.
  void GenerateRatePunches() {
    if (RateDone()) return;
    auto period = std::chrono::duration_cast<Steady::duration>(
        std::chrono::duration<double>(1.0 / options_.rate));
    Steady::time_point now = Steady::now();
    // After a break on the line the schedule starts afresh instead of catching up.
    if (next_rate_punch_ + period < now) next_rate_punch_ = now;
    while (!RateDone() && next_rate_punch_ <= now) {
      SendAutomaticPunch();
      ++rate_sent_;
      next_rate_punch_ += period;
    }
  }

  // A status event from the radios in turn, every --status-every.
  void GenerateStatusEvents() {
    // Runs only with a gateway and --status-every.
    if (!gateway_ || options_.status_every_ms <= 0) return;
    Steady::time_point now = Steady::now();
    if (now < next_status_) return;
    // Events are packets: none in transparent mode, nothing at all in configuration mode.
    if (gateway_->config_mode() || gateway_->transparent()) {
      next_status_ = now + milliseconds(options_.status_every_ms);
      return;
    }
    // The max keeps a late wake-up from leaving the next event already overdue.
    next_status_ = std::max(next_status_ + milliseconds(options_.status_every_ms), now);
    std::vector<Radio>& radios = gateway_->radios();
    // Radios take turns. The list has at least one radio, because ParseOptions adds a default one
    // for a gateway.
    Radio& radio = radios[status_turn_++ % radios.size()];
    SendEvent(radio, kTmStatus, 0);
  }

  // The time the peer gets to read the last bytes before the process exits.
  static constexpr milliseconds kLinger{500};

  bool CardsDone() const {
    // Cards are done when the list is empty, no card is in the station and no insertion is
    // pending.
    return !cards_mode_ || (cards_.empty() && !station_.card() && !next_card_at_);
  }

  bool Finished() const {
    // The run finishes only when standard input has closed (without --stay), nothing is queued or
    // held, and the rate and the cards are done. If a burst or a card list waits for the first
    // connection, the run also needs the line to have been opened once.
    return stdin_closed_ && !options_.stay && sender_.idle() && RateDone() && CardsDone() &&
           (started_ || (options_.burst == 0 && !cards_mode_));
  }

  // Sleeps until the next thing to do: a line or command to read, a write or punch due.
  bool Wait() {
    // Unconnected, it polls every 50 ms to notice the peer opening the line, since no descriptor
    // signals that. Connected, it polls at most every second. The timers shorten the timeout,
    // rounded up so the wait never ends before a deadline. A blocked Sender waits on POLLOUT
    // instead of its timer.
    Steady::time_point now = Steady::now();
    int timeout_ms = connected_ ? 1000 : 50;
    auto until = [&](Steady::time_point when) {
      auto left = std::chrono::ceil<milliseconds>(when - now).count();
      timeout_ms = std::min<int>(timeout_ms, static_cast<int>(std::max<long>(0, left)));
    };
    if (connected_) {
      if (auto due = sender_.NextDue(); due && !sender_.blocked()) until(*due);
      if (!RateDone()) until(next_rate_punch_);
      if (gateway_ && options_.status_every_ms > 0) until(next_status_);
      if (next_card_at_) until(*next_card_at_);
      if (cards_mode_ && station_.card()) until(card_deadline_);
    }
    if (linger_until_) until(*linger_until_);
    pollfd fds[2];
    nfds_t count = 0;
    int stdin_index = -1, master_index = -1;
    if (!stdin_closed_) {
      stdin_index = static_cast<int>(count);
      fds[count++] = {STDIN_FILENO, POLLIN, 0};
    }
    if (connected_) {
      master_index = static_cast<int>(count);
      fds[count++] = {pty_.master(), static_cast<short>(POLLIN | (sender_.blocked() ? POLLOUT : 0)),
                      0};
    }
    int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0) {
      // A signal returns true, so Run sees g_stop at once.
      if (errno == EINTR) return true;
      Log(fmt::format("ERROR: poll failed: {}", std::strerror(errno)));
      return false;
    }
    // The line from the program is read before the commands, so requests in the same wake-up are
    // answered first.
    if (master_index >= 0 && (fds[master_index].revents & POLLIN)) ReadLine();
    if (stdin_index >= 0 && (fds[stdin_index].revents & (POLLIN | POLLHUP | POLLERR))) {
      ReadCommands();
    }
    return true;
  }

  // Echo, gateway and station handling exclude each other. A read can return bytes and an error
  // together, so the bytes are handled first and the error afterwards. EIO means the peer has
  // closed.
  void ReadLine() {
    std::string bytes;
    int error = pty_.Read(bytes);
    if (!bytes.empty() && options_.echo) {
      Log(fmt::format("RECV {}", runtime::HexDump(bytes, true)));
      sender_.Queue({{bytes, 0}}, "echo");
    } else if (!bytes.empty() && gateway_) {
      Log(fmt::format("RECV {}", runtime::HexDump(bytes, true)));
      // The gateway's packet timeout: an unfinished packet does not wait for bytes that come
      // after a pause (a stray "X" is not glued to the next command). Configuration mode
      // waits for its blocks.
      const Steady::time_point now = Steady::now();
      // Example: bytes arriving 60 ms after an unfinished packet's last byte are not appended to
      // it; the old fragment is dropped first. In configuration mode the fragment always waits.
      if (!pending_.empty() && !gateway_->config_mode() && now - last_receive_ > kPacketTimeout) {
        Log(fmt::format("packet timeout: {} dropped", runtime::HexDump(pending_, true)));
        pending_.clear();
      }
      last_receive_ = now;
      pending_ += bytes;
      std::vector<std::string> notes;
      std::vector<Gateway::Packet> packets = gateway_->Receive(pending_, notes);
      for (const std::string& note : notes) Log(note);
      for (Gateway::Packet& packet : packets)
        sender_.Queue({{std::move(packet.bytes), 0}}, std::move(packet.label));
      // The bytes just received may have taken the gateway out of configuration mode, which frees
      // the punches held during it.
      ReleaseHeldPunches();
    } else if (!bytes.empty()) {
      Log(fmt::format("RECV {}", runtime::HexDump(bytes, true)));
      pending_ += bytes;
      // Only complete requests are taken; an unfinished one stays in pending_ for the next read.
      for (const Request& request : TakeRequests(pending_)) {
        Reply reply = station_.Answer(request);
        Log(fmt::format("request {}{}: {}", runtime::HexDump(request.message, false),
                        request.intact ? "" : " (damaged)", reply.note));
        if (!reply.bytes.empty()) sender_.Queue({{reply.bytes, 0}}, "answer: " + reply.note);
        // A card of the list stays while the program keeps asking for it.
        card_deadline_ = Steady::now() + milliseconds(options_.card_timeout_ms);
        // A reply with card_read set is the program's acknowledgement. In cards mode it takes the
        // card out, and the next card follows after the gap.
        if (reply.card_read && cards_mode_) TakeCardOut();
      }
    }
    if (error == EIO) {
      SetDisconnected();
    } else if (error != 0) {
      Log(fmt::format("ERROR: read failed: {}", std::strerror(error)));
    }
  }

  void ReadCommands() {
    char buffer[1024];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return;
    // End of input, or a read error, closes standard input for good. Unfinished text still runs as
    // a last command, and a frame kept for a join is sent on its own.
    if (n <= 0) {
      stdin_closed_ = true;
      Log("standard input closed");
      if (!input_.empty()) Command(input_);
      input_.clear();
      sender_.ReleaseHeld();
      return;
    }
    input_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = input_.find('\n')) != std::string::npos;) {
      std::string line = input_.substr(0, end);
      input_.erase(0, end + 1);
      Command(line);
    }
    // Only text without a newline can grow past 4096 bytes here; it is discarded whole.
    if (input_.size() > 4096) {
      Log("ERROR: command line too long; dropped");
      input_.clear();
    }
  }

  // Words are split on whitespace. A first word starting with '#' makes the line a comment, and an
  // empty line does nothing. Every other line is logged before it runs.
  void Command(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    if (args.empty() || args[0][0] == '#') return;
    Log(fmt::format("command: {}", line));
    const std::string& verb = args[0];
    long number = 0;
    // The code and mode default to what MakePunch gives, so the radio's code applies through a
    // gateway. The punch uses the next damage from the queue.
    if (verb == "punch" && args.size() >= 2 && args.size() <= 4) {
      Radio* radio = NextPunchRadio();
      Punch punch = MakePunch(0, radio);
      long code = punch.code, mode = punch.mode;
      if (!ParseNumber(args[1], 1, kMaxChip, number) ||
          (args.size() >= 3 && !ParseNumber(args[2], 0, 65535, code)) ||
          (args.size() >= 4 && !ParseNumber(args[3], 0, 31, mode))) {
        Log("ERROR: punch CHIP [CODE] [MODE]: chip 1 to 16777215, code 0 to 65535, mode 0 to 31");
        return;
      }
      punch.chip = static_cast<std::int32_t>(number);
      punch.code = static_cast<std::int32_t>(code);
      punch.mode = static_cast<std::int32_t>(mode);
      SendPunch(punch, NextCommandedDamage(), radio);
    } else if (verb == "burst" && args.size() == 2) {
      if (!ParseNumber(args[1], 1, 1000000, number)) {
        Log("ERROR: burst N: N from 1 to 1000000");
        return;
      }
      SendBurst(number);
    } else if (verb == "damage" && args.size() == 2) {
      auto list = ParseDamageList(args[1]);
      if (!list) {
        Log("ERROR: damage none | loseN | join | split | badcrc | garbage");
        return;
      }
      // Damages queue up behind earlier ones. Each later punch, commanded or automatic, takes one.
      damages_.insert(damages_.end(), list->begin(), list->end());
    } else if (verb == "nak" && args.size() == 1) {
      // A NAK sent unasked, outside any request.
      sender_.Queue({{std::string(1, static_cast<char>(si::kNAK)), 0}}, "NAK");
    } else if (verb == "raw" && args.size() >= 2) {
      // The hex is everything after the first "raw" in the line. The digit count must be exactly
      // twice the byte count, so a stray single digit makes the count odd and rejects the line.
      std::string hex = line.substr(line.find("raw") + 3);
      std::string bytes = runtime::ParseHexImage(hex);
      std::size_t digits = hex.size() - static_cast<std::size_t>(std::count_if(
                                            hex.begin(), hex.end(),
                                            [](char c) { return c == ' ' || c == '\t'; }));
      if (bytes.empty() || digits != 2 * bytes.size() ||
          hex.find_first_not_of("0123456789abcdefABCDEF \t") != std::string::npos) {
        Log("ERROR: raw HEX: bytes as hex pairs, blanks allowed");
        return;
      }
      sender_.Queue({{bytes, 0}}, "raw bytes");
    } else if (verb == "nak-all" && args.size() == 1) {
      station_.set_nak_all(true);
    } else if (verb == "card") {
      // Cards exist only on a readout station.
      if (station_.config().mode != kReadoutMode) {
        Log("ERROR: card: the station is not a readout station (--mode 5)");
        return;
      }
      std::string error;
      // The whole line goes to ParseCardLine, which skips the leading word "card".
      auto card = ParseCardLine(line, CardDay(options_), error);
      if (!card) {
        Log(fmt::format("ERROR: card: {}", error));
        return;
      }
      InsertCard(*card);
    } else if (verb == "remove" && args.size() == 1) {
      if (!station_.card()) {
        Log("ERROR: remove: there is no card in the station");
        return;
      }
      TakeCardOut();
    } else if (verb == "short-once" && args.size() == 1) {
      // short-once is short 1: the next block answer loses its last byte.
      station_.set_short_answers(1);
    } else if (verb == "short" && args.size() == 2) {
      if (!ParseNumber(args[1], 0, 1000, number)) {
        Log("ERROR: short N: N from 0 to 1000 block answers");
        return;
      }
      station_.set_short_answers(static_cast<int>(number));
    } else if (verb == "quit" && args.size() == 1) {
      quit_ = true;
    } else if (gateway_ && verb == "config-pin" && args.size() == 1) {
      // The CONFIG pin: the way into configuration mode in transparent mode too.
      std::vector<std::string> notes;
      for (Gateway::Packet& packet : gateway_->EnterConfigMode("CONFIG pin", notes))
        sender_.Queue({{std::move(packet.bytes), 0}}, std::move(packet.label));
      for (const std::string& note : notes) Log(note);
    } else if (gateway_ && verb == "no-prompt" && args.size() == 2 &&
               (args[1] == "on" || args[1] == "off")) {
      gateway_->set_no_prompt(args[1] == "on");
      Log(fmt::format("configuration prompt {}", args[1] == "on" ? "never shown" : "shown"));
    } else if (gateway_ && GatewayCommand(args, line)) {
      // done
    } else {
      Log(std::string("ERROR: unknown command; known: punch CHIP [CODE] [MODE] | burst N | "
                      "damage WORD | nak | nak-all | raw HEX | card TYPE NUMBER ... | remove | short-once | "
                      "short N | quit") +
          (gateway_ ? " | radio-punch | status | reset | command | config | event | memory | "
                      "model | radio | srr-ping | config-pin | no-prompt on|off"
                    : ""));
    }
  }

  // A card put into the station; one still inside is replaced without a removal message (a
  // reader then sees a second detection in the middle of a readout).
  void InsertCard(const SiCard& card) {
    // The replaced card's memory is dropped without a removal message.
    if (station_.card()) {
      Log(fmt::format("card {} {} replaced without a removal message",
                      CardTypeName(station_.card()->type), station_.card()->number));
    }
    CardMemory memory = BuildCardMemory(card);
    std::string label = fmt::format("card in: {} {}, {} punch{}{}", CardTypeName(card.type),
                                    card.number, card.punches.size(),
                                    card.punches.size() == 1 ? "" : "es",
                                    station_.config().autosend ? ", with its blocks" : "");
    // The station's announcement, with the blocks when autosend is on, goes out as one queued
    // write.
    sender_.Queue({{station_.InsertCard(std::move(memory)), 0}}, label);
    // The timeout is set for every card, but only ServeCards in cards mode acts on it.
    card_deadline_ = Steady::now() + milliseconds(options_.card_timeout_ms);
  }

  // Takes the card out; in --cards mode the next card follows after the gap.
  void TakeCardOut() {
    // The removal message is queued before the next insertion is scheduled, so it always precedes
    // the next card's detection. When the list is empty, no insertion is scheduled, and CardsDone
    // can turn true.
    if (!station_.card()) return;
    std::string label = fmt::format("card out: {} {}", CardTypeName(station_.card()->type),
                                    station_.card()->number);
    sender_.Queue({{station_.RemoveCard(), 0}}, label);
    if (cards_mode_ && !cards_.empty()) {
      next_card_at_ = Steady::now() + milliseconds(options_.card_gap_ms);
    } else if (cards_mode_) {
      Log("all cards of the list are out");
    }
  }

  void ServeCards() {
    if (!cards_mode_) return;
    Steady::time_point now = Steady::now();
    // A card that has had no request for --card-timeout is taken out, exactly as an ACK would take
    // it out.
    if (station_.card() && now >= card_deadline_) {
      Log(fmt::format("card {} {}: no ACK and no request for {} ms; taken out",
                      CardTypeName(station_.card()->type), station_.card()->number,
                      options_.card_timeout_ms));
      TakeCardOut();
    }
    // The next card goes in only after the gap has passed and the station is empty. The pending
    // time is cleared before the list is checked, so an empty list ends the insertions.
    if (next_card_at_ && now >= *next_card_at_ && !station_.card()) {
      next_card_at_.reset();
      if (cards_.empty()) return;
      CardEntry entry = std::move(cards_.front());
      cards_.pop_front();
      Log(fmt::format("card line: {}", entry.line));
      InsertCard(entry.card);
    }
  }

  // The chip is 0 for commanded punches, and the caller overwrites it. Through a radio the code
  // comes from the gateway's CodeOf for that radio, and the mode is always the station's.
  Punch MakePunch(std::int32_t chip, const Radio* radio = nullptr) const {
    SiTime time = options_.fixed_time ? *options_.fixed_time : NowAsSiTime();
    const StationConfig& config = station_.config();
    int code = radio ? gateway_->CodeOf(*radio) : config.code;
    return {chip, code, config.mode, time.date_time, time.sub_second};
  }

  // The radio the next punch comes from: the radios in turn with --radio-punches, else the
  // first; none without a gateway.
  Radio* NextPunchRadio() {
    if (!gateway_) return nullptr;
    std::vector<Radio>& radios = gateway_->radios();
    if (!options_.radio_punches) return &radios.front();
    return &radios[punch_turn_++ % radios.size()];
  }

  void SendAutomaticPunch() {
    Radio* radio = NextPunchRadio();
    Punch punch = MakePunch(next_chip_, radio);
    // The chip after 16777215 is 1.
    next_chip_ = next_chip_ >= kMaxChip ? 1 : next_chip_ + 1;
    ++automatic_sent_;
    // A damage asked for by command comes first; the cycle keeps its own count.
    Damage damage = NextCommandedDamage();
    // Example: with --damage-every 3 and --damage split,badcrc, automatic punches 3, 6 and 9 get
    // split, badcrc and split. A commanded damage takes precedence, but the cycle's turn still
    // passes, because its index comes from the punch count.
    if (options_.damage_every > 0 && automatic_sent_ % options_.damage_every == 0) {
      const std::vector<Damage>& cycle = options_.damages;
      Damage turn = cycle[static_cast<std::size_t>(automatic_sent_ / options_.damage_every - 1) %
                          cycle.size()];
      if (damage.kind == DamageKind::kNone) damage = turn;
    }
    SendPunch(punch, damage, radio);
  }

  void SendBurst(long count) {
    // All punches of a burst are queued at once; the Sender's pacing spreads them over the line.
    for (long i = 0; i < count; ++i) SendAutomaticPunch();
  }

  // The writes of a punch packet: damage to the frame itself (lost, dropped or bad bytes)
  // happens between the station and its radio, so the packet carries the damaged frame whole;
  // a split, a cut and garbage happen to the packet on the gateway's line.
  std::vector<Chunk> PacketChunks(const std::string& frame, const Damage& damage, Radio& radio) {
    // Damage to the frame is applied first, and its chunks are joined again, so the split pause
    // plays no part in that branch. The packet then leaves in one write.
    const int pause = static_cast<int>(options_.split_pause_ms);
    const std::string& system_id = gateway_->system_id();
    switch (damage.kind) {
      case DamageKind::kSplit:
      case DamageKind::kCut:
      case DamageKind::kGarbage:
        return DamageFrame(SerialDataPacket(system_id, radio, frame), damage, pause);
      default: {
        std::string damaged;
        for (const Chunk& chunk : DamageFrame(frame, damage, pause)) damaged += chunk.bytes;
        return {{SerialDataPacket(system_id, radio, damaged), 0}};
      }
    }
  }

  // The label names the event kind, or the detail byte in hex when it is not one of the four known
  // events.
  void SendEvent(Radio& node, unsigned char detail, int value) {
    std::string what = detail == kTmStatus             ? fmt::format("status event (kind {})", value)
                       : detail == kTmReset            ? fmt::format("reset event (reason {})", value)
                       : detail == kTmCommandSucceeded ? std::string("command event (succeeded)")
                       : detail == kTmCommandFailed    ? std::string("command event (failed)")
                                                       : fmt::format("event 0x{:02X}", detail);
    sender_.Queue({{EventPacket(gateway_->system_id(), node, detail, value), 0}},
                  what + " of " + Gateway::Describe(node));
  }

  // "0x1F" or "31".
  static bool ParseByteText(std::string_view text, long max, long& out) {
    if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") {
      text.remove_prefix(2);
      long value = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
      if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > max)
        return false;
      out = value;
      return true;
    }
    return ParseNumber(text, 0, max, out);
  }

  // The commands of the gateway and its radios. False when `args` is none of them.
  bool GatewayCommand(const std::vector<std::string>& args, const std::string& line) {
    static constexpr std::string_view kVerbs[] = {"radio-punch", "status", "reset",
                                                  "command",     "config", "event",
                                                  "memory",      "model",  "radio",
                                                  "srr-ping"};
    const std::string& verb = args[0];
    if (std::find(std::begin(kVerbs), std::end(kVerbs), verb) == std::end(kVerbs)) return false;
    if (args.size() < 2) {
      Log(fmt::format("ERROR: {} needs a node: a radio's ID or gateway", verb));
      return true;
    }
    Radio* node = gateway_->Find(args[1]);
    if (!node) {
      std::string known = "gateway";
      for (const Radio& radio : gateway_->radios()) known += " " + RadioIdText(radio.id);
      Log(fmt::format("ERROR: {}: no node \"{}\" in the mesh (known: {})", verb, args[1], known));
      return true;
    }
    long number = 0;
    if (verb == "status" || verb == "reset") {
      // A reset defaults to reason 1 and a status event to kind 0 when no byte is given.
      long value = verb == "reset" ? 1 : 0;
      if (args.size() > 3 || (args.size() == 3 && !ParseByteText(args[2], 255, value))) {
        Log(fmt::format("ERROR: {} NODE [{}]: a byte", verb, verb == "reset" ? "REASON" : "KIND"));
        return true;
      }
      SendEvent(*node, verb == "reset" ? kTmReset : kTmStatus, static_cast<int>(value));
    } else if (verb == "command") {
      if (args.size() != 3 || (args[2] != "ok" && args[2] != "failed")) {
        Log("ERROR: command NODE ok|failed");
        return true;
      }
      SendEvent(*node, args[2] == "ok" ? kTmCommandSucceeded : kTmCommandFailed, 0);
    } else if (verb == "event") {
      if (args.size() != 3 || !ParseByteText(args[2], 255, number)) {
        Log("ERROR: event NODE DETAIL: a byte (0x33 or 51)");
        return true;
      }
      SendEvent(*node, static_cast<unsigned char>(number), 0);
    } else if (verb == "config" && args.size() == 2) {
      sender_.Queue({{ConfigMemoryPacket(gateway_->system_id(), *node), 0}},
                    "configuration memory of " + Gateway::Describe(*node));
    } else if (verb == "memory") {
      // The pairs are written to a copy, which replaces the node's memory only when every pair has
      // parsed, so one bad pair changes nothing.
      std::string memory = node->memory;
      std::vector<std::pair<int, int>> pairs;
      for (std::size_t i = 2; i < args.size(); ++i) {
        std::size_t equals = args[i].find('=');
        long address = 0, value = 0;
        if (equals == std::string::npos ||
            !ParseByteText(std::string_view(args[i]).substr(0, equals), kTmMemorySize - 1,
                           address) ||
            !ParseByteText(std::string_view(args[i]).substr(equals + 1), 255, value)) {
          Log(fmt::format("ERROR: memory NODE ADDR=VALUE ...: address 0 to {}, value a byte; "
                          "not \"{}\"",
                          kTmMemorySize - 1, args[i]));
          return true;
        }
        memory[static_cast<std::size_t>(address)] = static_cast<char>(value);
        pairs.emplace_back(static_cast<int>(address), static_cast<int>(value));
      }
      node->memory = memory;
      Log(fmt::format("memory of {}: {}", Gateway::Describe(*node), DescribePairs(pairs)));
    } else if (verb == "model" && args.size() >= 3) {
      // The model is taken from the raw line after the NODE word, so inner blanks survive: "model
      // gateway Two  Words" keeps "Two  Words".
      std::size_t start = line.find(args[2], line.find(args[1]) + args[1].size());
      SetTinyMeshModel(node->memory, std::string_view(line).substr(start));
      Log(fmt::format("model of {}: {}", Gateway::Describe(*node), line.substr(start)));
    } else if (verb == "radio") {
      // All KEY=VALUE settings apply to a copy first, so a bad one leaves the radio unchanged.
      Radio changed = *node;
      std::string error;
      for (std::size_t i = 2; i < args.size(); ++i) {
        if (!SetRadioValue(changed, args[i], error)) {
          Log("ERROR: radio: " + error);
          return true;
        }
      }
      *node = changed;
      Log("now " + Gateway::Describe(*node));
    } else if (verb == "srr-ping") {
      // The counter defaults to one above the radio's last one, and the version defaults to 2. The
      // gateway itself cannot send a ping. The counter is stored only after the frame has been
      // built.
      long counter = node->srr_counter + 1, version = 2;
      if (node->gateway || args.size() > 4 ||
          (args.size() >= 3 && !ParseNumber(args[2], 0, 65535, counter)) ||
          (args.size() == 4 && !ParseNumber(args[3], 0, 255, version))) {
        Log("ERROR: srr-ping RADIO [COUNTER [VERSION]]: a radio, counter 0 to 65535, version a "
            "byte");
        return true;
      }
      auto frame = SrrPingFrame(*node, gateway_->CodeOf(*node),
                                static_cast<std::uint16_t>(counter), static_cast<int>(version));
      if (!frame) {
        Log(fmt::format("ERROR: srr-ping: radio {} has no SRR module number (its third byte "
                        "must be a digit 0-9, and second × 10 + third at most 255)",
                        RadioIdText(node->id)));
        return true;
      }
      node->srr_counter = static_cast<std::uint16_t>(counter);
      sender_.Queue({{SerialDataPacket(gateway_->system_id(), *node, *frame), 0}},
                    fmt::format("SRR ping record counter={} version={} of {}", counter, version,
                                Gateway::Describe(*node)));
    } else if (verb == "radio-punch" && args.size() >= 3 && args.size() <= 5 && !node->gateway) {
      Punch punch = MakePunch(0, node);
      long code = punch.code, mode = punch.mode;
      if (!ParseNumber(args[2], 1, kMaxChip, number) ||
          (args.size() >= 4 && !ParseNumber(args[3], 0, 65535, code)) ||
          (args.size() >= 5 && !ParseNumber(args[4], 0, 31, mode))) {
        Log("ERROR: radio-punch RADIO CHIP [CODE] [MODE]: chip 1 to 16777215, code 0 to 65535, "
            "mode 0 to 31");
        return true;
      }
      punch.chip = static_cast<std::int32_t>(number);
      punch.code = static_cast<std::int32_t>(code);
      punch.mode = static_cast<std::int32_t>(mode);
      SendPunch(punch, NextCommandedDamage(), node);
    } else {
      Log(fmt::format("ERROR: {}: wrong arguments (see --help)", verb));
    }
    return true;
  }

  // Punches held while the gateway was in configuration mode leave once it is out of it.
  void ReleaseHeldPunches() {
    // Runs after every receive from the program. It does nothing while configuration mode lasts or
    // nothing is held.
    if (!gateway_ || gateway_->config_mode() || held_punches_.empty()) return;
    Log(fmt::format("configuration mode left: {} held punches follow", held_punches_.size()));
    // The list is emptied before the punches go out again through SendPunch, which could otherwise
    // append to the list being read.
    std::vector<HeldPunch> held = std::exchange(held_punches_, {});
    for (HeldPunch& punch : held) SendPunch(punch.punch, punch.damage, punch.radio);
  }

  // An empty queue gives a default-constructed Damage.
  Damage NextCommandedDamage() {
    if (damages_.empty()) return {};
    Damage damage = damages_.front();
    damages_.pop_front();
    return damage;
  }

  // Every punch is named in the log with all it carries, and with its damage when it has one,
  // so a load run can tell what each punch should have become at the far end.
  // Through a gateway the punch leaves as a serial-data packet of `radio`.
  void SendPunch(const Punch& punch, const Damage& damage, Radio* radio = nullptr) {
    // A held punch gets no frame number and no count yet. Both happen when it is sent again after
    // configuration mode.
    if (gateway_ && gateway_->config_mode()) {
      // The gateway in configuration mode delivers nothing; its radios' punches wait.
      Log(fmt::format("hold punch chip={} code={}: the gateway is in configuration mode",
                      punch.chip, punch.code));
      held_punches_.push_back({punch, damage, radio});
      return;
    }
    // Every built frame takes the next counter value, damaged or not.
    std::string frame = PunchFrame(station_.config(), punch, ++punch_counter_);
    std::string label = fmt::format("punch chip={} code={} mode={} date={} time={} sub={}",
                                    punch.chip, punch.code, punch.mode, host::FormatYmd(punch.time),
                                    host::FormatHms(punch.time), punch.sub_second);
    if (damage.kind == DamageKind::kNone) {
      ++intact_;
    } else {
      ++damaged_;
      label += " damage=" + DamageName(damage);
    }
    if (radio) label += " radio=" + RadioIdText(radio->id);
    // In transparent mode the frames leave as they are, without the packet around them.
    if (gateway_ && gateway_->transparent()) {
      if (radio) label += " transparent";
      radio = nullptr;
    }
    // A join punch is not queued. Its frame, or its packet through a radio, waits in the Sender
    // and is put in front of the next punch, or sent alone when input ends.
    if (damage.kind == DamageKind::kJoin) {
      Log(fmt::format("hold {} to join it with the next punch", label));
      sender_.Hold(radio ? SerialDataPacket(gateway_->system_id(), *radio, frame) : frame);
      return;
    }
    // Through a radio the packet carries the damage. Directly, or in transparent mode, the frame
    // itself is damaged.
    std::vector<Chunk> chunks = radio ? PacketChunks(frame, damage, *radio)
                                      : DamageFrame(frame, damage,
                                                    static_cast<int>(options_.split_pause_ms));
    if (sender_.holding()) {
      sender_.Join(chunks);
      label += " joined to the held frame";
    }
    sender_.Queue(std::move(chunks), label);
  }

  Options options_;
  Station station_;
  Pty& pty_;
  Sender sender_;
  std::deque<Damage> damages_;
  std::deque<CardEntry> cards_;
  // True whenever --cards names a file, even when no card is left.
  bool cards_mode_;
  // Set while a card from the list is waiting for its gap to pass.
  std::optional<Steady::time_point> next_card_at_;
  // A card from the list is taken out at this time unless a request moves it on.
  Steady::time_point card_deadline_{};
  std::string pending_;  // bytes from the program not yet making a request
  Steady::time_point last_receive_{};
  static constexpr milliseconds kPacketTimeout{50};
  std::string input_;    // command text not yet making a line
  std::int32_t next_chip_;
  // The frame number PunchFrame gets, counted over all punches sent.
  std::uint32_t punch_counter_ = 0;
  // rate_sent_ counts --rate punches against --count. automatic_sent_ also counts burst punches
  // and drives the damage cycle.
  long rate_sent_ = 0;
  long automatic_sent_ = 0;
  long intact_ = 0;
  long damaged_ = 0;
  Steady::time_point next_rate_punch_{};
  bool connected_ = false;
  bool started_ = false;
  bool stdin_closed_ = false;
  bool quit_ = false;
  // Set once the run is finished, and cleared if work appears again.
  std::optional<Steady::time_point> linger_until_;
  std::optional<Gateway> gateway_;
  struct HeldPunch {
    Punch punch;
    Damage damage;
    // Points into the gateway's radio list, or is null without a gateway.
    Radio* radio;
  };
  std::vector<HeldPunch> held_punches_;
  // The turn counters of punches and status events, used modulo the number of radios.
  std::size_t punch_turn_ = 0;
  std::size_t status_turn_ = 0;
  Steady::time_point next_status_{};
};

}  // namespace
}  // namespace station_sim

// Exit codes: 0 after --help or a dump, 2 for bad options or input files, 1 when the pty cannot be
// opened or poll fails. A dump needs neither memory nor a pty and exits before either is set up.
int main(int argc, char** argv) {
  using namespace station_sim;
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    if (error.empty()) {
      fmt::print("{}", kUsage);
      return 0;
    }
    fmt::print(stderr, "station_sim: {}\n{}", error, kUsage);
    return 2;
  }
  if (!options.dump_card.empty()) {
    auto card = ParseCardLine(options.dump_card, CardDay(options), error);
    if (!card) {
      fmt::print(stderr, "station_sim: {}\n", error);
      return 2;
    }
    fmt::print("{}", DumpCardMemory(options.dump_card, *card, BuildCardMemory(*card)));
    return 0;
  }
  auto memory = LoadMemory(options);
  if (!memory) return 2;
  // The readout check comes after LoadMemory, because an image can set the mode.
  if ((!options.cards_file.empty() || options.config.autosend) &&
      options.config.mode != kReadoutMode) {
    fmt::print(stderr, "station_sim: --cards and --autosend need a readout station (--mode 5)\n");
    return 2;
  }
  auto cards = LoadCards(options);
  if (!cards) return 2;

  // SIGINT and SIGTERM only set g_stop, and the loops end at their next check. SIGPIPE is ignored
  // so a write to a closed line returns an error instead of ending the process.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  Pty pty;
  if (!pty.Open(error)) {
    Log(fmt::format("ERROR: {}", error));
    return 1;
  }
  // Stdout carries only this path (besides usage and dumps); all log lines go to stderr.
  fmt::print("PTY {}\n", pty.slave_path());
  std::fflush(stdout);
  if (options.microgate) {
    MicrogateOptions microgate;
    microgate.channel = options.config.code;
    // A chip start above 99999 becomes 1 for the Microgate device.
    microgate.chip_start = options.chip_start <= 99999 ? options.chip_start : 1;
    microgate.rate = options.rate;
    microgate.count = options.count;
    microgate.tick_every_ms = options.tick_every_ms;
    microgate.stay = options.stay;
    return RunMicrogate(pty, microgate, g_stop);
  }

  // What the memory says, so that a loaded image shows what the program will read.
  const StationConfig& config = options.config;
  // The model, serial and firmware are read back from the memory, so a loaded image shows its own
  // values. The code and mode come from the configuration, which LoadMemory has already filled
  // from the image when the options left them open.
  Log(fmt::format(
      "station model 0x{:04X} serial {} firmware bytes {}, code {}, mode {}; {} protocol, "
      "{} records{}; baud {}; on {}",
      si::ReadBigEndian(*memory, 0x0B, 2), si::ReadBigEndian(*memory, 0x01, 3),
      runtime::HexDump(memory->substr(0x05, 3), false), config.code, config.mode,
      config.protocol == Protocol::kBase ? "base" : "extended",
      config.protocol == Protocol::kBase ? "0x53"
      : config.plain_d3                  ? "D3"
                                         : "D3mod",
      config.mode != kReadoutMode ? ""
      : config.autosend           ? "; readout station sending cards unrequested"
                                  : "; readout station announcing cards",
      options.baud, pty.slave_path()));
  if (options.tinymesh) {
    std::string radios;
    for (const Radio& radio : options.radios)
      radios += (radios.empty() ? "" : ", ") + Gateway::Describe(radio);
    Log(fmt::format("TinyMesh gateway {} of system {}{}; radios: {}",
                    RadioIdText(options.gateway_id), options.system_id,
                    options.radio_punches ? "; punches from the radios in turn" : "", radios));
  }
  if (options.echo) Log("UART loop: every byte received goes back");
  Station station(options.config, *memory, options.nak_first);
  // The options move into the Simulator and are not used here afterwards.
  Simulator simulator(std::move(options), std::move(station), pty, std::move(*cards));
  return simulator.Run();
}
