#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// A sine tone as a WAV file image (8 kHz, 8-bit, mono); the duration is kept within 10 ms
// to 2 s.
std::vector<std::uint8_t> ToneWav(int frequency_hz, int duration_ms);

// Plays short tones through the sound system: each tone is a generated WAV fed to
// `aplay -q` (found on PATH) through a pipe, so the caller never waits. Silent where there
// is no aplay or no sound device (aplay's complaints go to /dev/null). Ended players are
// collected at each call; at most a few play at once, further tones are skipped.
class TonePlayer {
 public:
  // `player`: the program to start (a name looked up on PATH, or a path).
  explicit TonePlayer(std::string player = "aplay");
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  // True when a player was started.
  bool Play(int frequency_hz, int duration_ms);
  // Collects the players that have ended; returns how many still play.
  std::size_t ReapFinished();

 private:
  std::string program_;  // "" when no player was found
  std::vector<pid_t> children_;
};

}  // namespace host
