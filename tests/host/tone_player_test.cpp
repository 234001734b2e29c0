#include "host/tone_player.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/temp_folder.h"

namespace {

using testing_support::TempFolder;

std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

TEST(TonePlayerTest, ToneIsAPcmWaveOfTheDurationKeptWithinItsLimits) {
  struct Case {
    int duration_ms;
    std::uint32_t samples;  // 8 kHz
  };
  for (const Case& c : {Case{75, 600}, Case{0, 80}, Case{60000, 16000}}) {
    const std::vector<std::uint8_t> wav = host::ToneWav(1000, c.duration_ms);
    ASSERT_EQ(wav.size(), 44 + c.samples) << c.duration_ms;
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(Le32(wav, 4), 36 + c.samples);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Le32(wav, 24), 8000u);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(Le32(wav, 40), c.samples);
  }
  // A sound, not silence: the samples swing around the middle.
  const std::vector<std::uint8_t> wav = host::ToneWav(1000, 75);
  EXPECT_LT(*std::min_element(wav.begin() + 44, wav.end()), 60);
  EXPECT_GT(*std::max_element(wav.begin() + 44, wav.end()), 196);
}

// A stand-in player that keeps what it is fed (and may take its time).
std::string WritePlayer(const TempFolder& folder, const std::string& body) {
  folder.Write("player", "#!/bin/sh\n" + body + "\n");
  const std::string path = folder.File("player");
  chmod(path.c_str(), 0755);
  return path;
}

bool WaitForSize(const TempFolder& folder, const std::string& name, std::size_t size) {
  for (int i = 0; i < 200; ++i) {
    if (folder.Exists(name) && folder.Read(name).size() == size) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(TonePlayerTest, FeedsTheWaveToThePlayerWithoutWaitingForIt) {
  TempFolder folder;
  host::TonePlayer player(WritePlayer(folder, "cat > \"$(dirname \"$0\")/played.wav\"; sleep 1"));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(player.Play(1000, 75));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  ASSERT_TRUE(WaitForSize(folder, "played.wav", 44 + 600));
  const std::string played = folder.Read("played.wav");
  EXPECT_EQ(std::vector<std::uint8_t>(played.begin(), played.end()), host::ToneWav(1000, 75));
  EXPECT_EQ(player.ReapFinished(), 1u) << "still playing";
}

TEST(TonePlayerTest, AtMostFourPlayAtOnceAndAMissingPlayerIsSilent) {
  TempFolder folder;
  host::TonePlayer player(WritePlayer(folder, "cat > /dev/null; sleep 2"));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(player.Play(1000, 75)) << i;
  EXPECT_FALSE(player.Play(1000, 75));

  host::TonePlayer missing(folder.File("no-such-player"));
  EXPECT_FALSE(missing.Play(1000, 75));
  host::TonePlayer not_on_path("zeb-no-such-player-anywhere");
  EXPECT_FALSE(not_on_path.Play(1000, 75));
}

TEST(TonePlayerTest, APlayerThatEndsAtOnceCostsNoSignal) {
  // The player reads nothing and ends: the wave is sent into a closed socket.
  TempFolder folder;
  host::TonePlayer player(WritePlayer(folder, "exit 1"));
  for (int i = 0; i < 3; ++i) {
    player.Play(440, 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (int i = 0; i < 100 && player.ReapFinished() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(player.ReapFinished(), 0u);
}

}  // namespace
