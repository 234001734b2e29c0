/*
 * Checks how the gateway reply helpers tell the prompt byte '>' (0x3E) apart from the same byte
 * inside a punch frame or a serial-data packet. EndsWithPrompt judges the tail of a read,
 * FindPrompt finds the first prompt standing after whole packets, and LeadingPromptLength measures
 * the answer in front of held punches.
 */
#include "duvuv/gateway_prompt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/hex.h"

namespace {

using runtime::ParseHexImage;

// A punch frame of chip 599870 (09 27 3E): its chip byte 0x3E looks like the prompt.
const std::string kFrame =
    ParseHexImage("02 D3 0D 00 29 00 09 27 3E 0C 8C A0 00 00 00 01 5E 2A 03");
// The same punch as a serial-data packet from radio 75.4.1.23 (length 38: header, FF, frame).
const std::string kPacket =
    ParseHexImage("26 51 56 52 54 4B 04 01 17 64 01 01 00 01 00 28 10 00 FF") + kFrame;

TEST(GatewayPrompt, PunchByte3EIsNoPromptWhereItsFrameOrPacketRunsOn) {
  // Index of 0x3E in kFrame (02 D3 0D 00 29 00 09 27 3E), so substr(0, chip_byte + 1) is a frame
  // cut right after the look-alike byte; the packet case adds the 19-byte header in front of it.
  const std::size_t chip_byte = 8;  // of the frame
  const struct {
    const char* what;
    std::string bytes;
    bool ends_with_prompt;
  } cases[] = {
      {"the prompt alone", ">", true},
      {"a whole frame, then the prompt", kFrame + ">", true},
      {"the calibration's preload (ETX, prompt)", ParseHexImage("03 3E"), true},
      {"a frame cut by the read after its 0x3E", kFrame.substr(0, chip_byte + 1), false},
      {"the same behind its wake-up byte", "\xFF" + kFrame.substr(0, chip_byte + 1), false},
      {"a whole frame, then one cut after its 0x3E", kFrame + kFrame.substr(0, chip_byte + 1),
       false},
      {"a packet cut after the frame's 0x3E", kPacket.substr(0, 19 + chip_byte + 1), false},
      {"nothing", "", false},
      {"no prompt at the end", kFrame, false},
  };
  for (const auto& c : cases) EXPECT_EQ(duvuv::EndsWithPrompt(c.bytes), c.ends_with_prompt) << c.what;
}

TEST(GatewayPrompt, FirstPromptComesAfterThePacketsInFrontOfIt) {
  // The calibration reply behind a punch packet that left the gateway before command 0x05.
  const std::string reply = kPacket + ">" + std::string(1, '\x86') + std::string(5, '\0') + ">";
  EXPECT_EQ(duvuv::FindPrompt(reply), kPacket.size());
  // Searching from just past the first prompt skips the 0x86 and the five zero bytes and lands on
  // the closing '>' at the last index.
  EXPECT_EQ(duvuv::FindPrompt(reply, kPacket.size() + 1), reply.size() - 1);
  EXPECT_EQ(duvuv::FindPrompt(">x>"), 0u);
  EXPECT_EQ(duvuv::FindPrompt(kPacket), std::nullopt);
  // The twelve bytes of the second frame include its 0x3E at index 8, which is still frame data,
  // so no prompt is found.
  EXPECT_EQ(duvuv::FindPrompt(kFrame + kFrame.substr(0, 12)), std::nullopt);
}

TEST(GatewayPrompt, OnlyThePromptsInFrontOfTheHeldPunchesAreTheGatewaysAnswer) {
  const struct {
    std::string bytes;
    std::size_t prompts;
  } cases[] = {
      {">" + kPacket, 1},       {">>" + kPacket + kPacket, 2}, {"\r\n>" + kFrame, 3},
      {kPacket + ">", 0},       {"", 0},                       {">", 1},
  };
  // The expected value is a byte length, not a count: "\r\n>" before a frame gives 3 because the
  // CR and LF count too, and a prompt behind a packet gives 0.
  for (const auto& c : cases)
    EXPECT_EQ(duvuv::LeadingPromptLength(c.bytes), c.prompts) << runtime::HexDump(c.bytes, true);
}

}  // namespace
