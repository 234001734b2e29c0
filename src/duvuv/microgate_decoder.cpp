/*
 * Handles one Microgate record end to end through the shared services. Every record is logged,
 * resets the source's long-term counter, registers the device in the registry with the current
 * time and, from a TcpIp source, records the socket. Only records that carry a punch are decoded
 * against today's date. The decoder then logs why the record is dropped or passes the punch to the
 * intake. Known asks the registry for info under the same key that Decode registers the device
 * with.
 */
#include "duvuv/microgate_decoder.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/punch_intake.h"
#include "duvuv/microgate_record.h"
#include "duvuv/radio_registry.h"
#include "host/clock.h"
#include "ports/slot_table.h"
#include "runtime/hex.h"
#include "runtime/log.h"
#include "runtime/message_list.h"
#include "runtime/run_flags.h"

namespace duvuv {
namespace {

constexpr std::string_view kPrefix = "Source.Microgate";
constexpr const char* kKey = "Microgate";
constexpr const char* kName = "Microgate.REI";
constexpr const char* kDescription = "Microgate Extended Protocol device";

}  // namespace

bool MicrogateDecoder::Known() const { return s_.registry.HasInfo(kKey); }

void MicrogateDecoder::Decode(std::string_view record, int socket) {
  const std::string type = microgate::RecordType(record);
  s_.log.LogMessage(fmt::format("{}{}: Msg='{}'", kPrefix, microgate::RecordName(type),
                                runtime::PrintableBytes(record)),
                    s_.flags.debug, runtime::colour::kNormal);
  // Any record is a sign of life of the source.
  s_.slots.long_term_counter = 0;
  s_.registry.Special(kKey, kName, s_.clock.Now(), kDescription);
  // The socket is kept under "$Socket" plus the device key; -1 means the record came from no TcpIp
  // connection.
  if (socket != -1) s_.registry.SetInfo(std::string("$Socket") + kKey, std::to_string(socket));
  // The identification and the response stop here, after the logging and registration above.
  if (!microgate::CarriesPunch(record)) return;

  // The floor of now is the date part in whole days, which DecodeTimeRecord adds the time of day
  // to.
  microgate::Decoded decoded = microgate::DecodeTimeRecord(record, std::floor(s_.clock.Now()));
  switch (decoded.outcome) {
    case microgate::Decoded::kIgnored:
      s_.log.LogMessage("+, Ignored", s_.flags.debug, runtime::colour::kNormal);
      return;
    case microgate::Decoded::kUnknown:
      s_.log.LogMessage(fmt::format("{}.WARNING: Unknown RecordType '{}'!", kPrefix,
                                    runtime::PrintableBytes(std::string_view(&decoded.letter, 1))),
                        true, runtime::colour::kWarning);
      return;
    case microgate::Decoded::kDamaged:
      s_.log.LogMessage(fmt::format("{}.WARNING: Damaged record ignored! ({})", kPrefix,
                                    runtime::PrintableBytes(decoded.field)),
                        true, runtime::colour::kWarning);
      return;
    case microgate::Decoded::kPunch:
      break;
  }
  const bool tick = microgate::IsTick(record);
  // A tick reports Id=0 because it has no identifier field.
  const std::string prefix = fmt::format("{}{}: Id={}, ", kPrefix, tick ? ".Tick" : ".Punch",
                                         decoded.identifier);
  s_.intake.ReceivePunch(prefix, decoded.punch, decoded.skip_checks);
  // The socket is also stored per control code, so each control's connection can be found; this is
  // not done for ticks.
  if (socket != -1 && !tick)
    s_.registry.SetInfo("$Socket" + std::to_string(decoded.punch.CodeNr), std::to_string(socket));
}

}  // namespace duvuv
