#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "si/card_decoding.h"
#include "si/chip_view.h"

namespace host {
class Clock;
}
namespace runtime {
class Settings;
class Log;
struct RunFlags;
}  // namespace runtime
namespace ui {
class Window;
}
namespace core {
class PunchIntake;
}
namespace ports {
class SlotTable;
}

namespace si {

class SerialLine;

// The readout of SI-Cards put into a readout station at the source: the card messages of
// the source, the block requests, the decoding of the card, the readout punch, and the card
// image that ComSiEP targets are presented.
//
// One card is read at a time, one block per answer. A block answer is taken only for the
// card being read and only for the block last requested; anything else is logged and
// ignored, so blocks of two cards are never mixed. A short block is requested again at
// most kMaxRetries times, then the readout ends without ACK. A new card detected while one
// is being read, or the removal of the card, ends the readout of the first (logged).
class ChipReadout {
 public:
  struct Services {
    runtime::Settings& settings;
    runtime::Log& log;
    const runtime::RunFlags& flags;
    host::Clock& clock;
    ui::Window& window;
    ports::SlotTable& slots;
    SerialLine& line;
    core::PunchIntake& intake;
  };
  explicit ChipReadout(Services services);

  static constexpr int kMaxRetries = 3;
  // How long an answer to a block request is waited for before the block is asked again.
  static constexpr int kAnswerWaitMs = 2000;
  // The card store's key of the card image presented to targets.
  static constexpr std::int32_t kPresentedCardKey = -100;

  // A message of the source; false when it is no card message (the caller handles it).
  bool HandleSourceMessage(const std::string& message);
  // At every polling tick of the source: a block request left without an answer (the answer
  // lost to a damaged frame) is sent again after kAnswerWaitMs, counted with the retries of a
  // short block; when they are used up the readout ends without ACK.
  void CheckAnswerWait();
  // Sends the stored card image to a target unrequested (jump action 5).
  void PresentCard(int slot, int socket);
  // A target's request for a block of the card image (">E1"); `station_code` is the
  // emulated station's code.
  void AnswerBlockRequest(int slot, unsigned block, unsigned station_code, int socket);

  // The switch of the chip view (shows or hides it) and the click that activates ChipMerge.
  void ToggleChipView();
  void ActivateChipMerge();
  const ChipView& view() const { return view_; }
  // The card image stored for targets, or nullptr before the first complete readout.
  const std::string* PresentedImage() const;
  // Whether a card is being read now.
  bool Reading() const { return reading_.has_value(); }

  // Chips read out completely since the start (the backup address of plain D3 records).
  std::uint32_t chip_counter = 0;
  // The code of the station at the source from its last message that carried one (its system
  // values, a card detection); 0 before any. The base-protocol SI-Card 5 detection carries
  // none, so its readout punch takes this one.
  std::int32_t station_code = 0;

 private:
  struct Card {
    card::Family family = card::Family::kSi6;
    card::Kind kind = card::Kind::kUnknown;
    std::string context;  // "Source.EC_GET_SI8.Response"
    std::int32_t detected_chip_nr = 0;
    std::int32_t station_code = 0;
    unsigned char instruction = 0;  // of the block requests and their answers
    unsigned block = 0;             // the block requested last
    double requested_at = 0;        // when it was requested (the clock's days)
    int retries = 0;
    bool read_all = false;
    std::size_t punch_limit = 0;
    card::CardHeader header;
    std::vector<card::RawPunch> punches;
    std::vector<card::RawPunch> specials;
    std::deque<unsigned> words;  // data words requested, in order
  };

  void SyncShown();
  void Detect(card::Family family, const std::string& params, const std::string& context);
  void Removed(const std::string& context);
  void BlockAnswer(unsigned char instruction, bool base, const std::string& params);
  void BlockZero(const std::string& data);
  void TakePunches(unsigned number, const std::string& data);
  void Si5Data(const std::string& data);
  void DataWord(const std::string& params);
  void Request(unsigned block);
  void RequestWord(unsigned address);
  void Complete();
  void Abandon();
  void ReadoutPunch(const std::string& context, std::int32_t chip_nr, std::int32_t station_code);
  void AddToView(const card::RawPunch& punch);
  double DateTimeOf(const card::RawPunch& punch) const;
  void LogSummary(const std::string& type, int count, const std::string& date,
                  const std::string& owner, std::int32_t chip_nr);
  bool ReadFlag(const char* key, const char* default_text);

  Services s_;
  ChipView view_;
  std::optional<Card> reading_;
  std::map<std::int32_t, std::string> card_store_;
};

}  // namespace si
