#include "duvuv/stream_recogniser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "duvuv/microgate_text.h"
#include "runtime/hex.h"
#include "runtime/message_list.h"

namespace duvuv {
namespace {

std::string Hex(std::string_view bytes) {
  return runtime::HexDump(bytes, false);
}
std::string Bytes(std::string_view hex) {
  return runtime::ParseHexImage(hex);
}

TEST(StreamRecogniser, PlausibleFrameStartsArePairsOfTheFrameStartPattern) {
  for (const char* pair : {"FF 02", "02 53", "53 02", "02 83", "83 02", "02 D3"})
    EXPECT_TRUE(IsPlausibleFrameStart(Bytes(pair))) << pair;
  for (const char* bytes : {"", "02", "FF FF", "02 02", "D3 02", "53 83", "02 F0", "06 02"})
    EXPECT_FALSE(IsPlausibleFrameStart(Bytes(bytes))) << bytes;
}

TEST(StreamRecogniser, ExpectedFrameLengthByInstruction) {
  struct Case {
    const char* frame;
    std::optional<std::size_t> length;
  };
  const Case cases[] = {
      {"D3 0D", 18}, {"83 80", 133},       {"C4 05", 10},      {"F0", 5},  // extended: length byte
                                                                           // + 5
      {"46", 3},     {"53", 13},           {"66", 9},          {"70", 4}, {"71", 4},
      {"73", 18},    {"31", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpectedFrameLength(Bytes(c.frame)), c.length) << c.frame;
}

TEST(StreamRecogniser, RescueCutsAtTheFirstFrameStartByPriority) {
  struct Case {
    const char* work;
    const char* kept;  // nullptr: no cut
    const char* warning;
    bool cut_reads = false;  // a TcpIp source
  };
  const Case cases[] = {
      // ETX STX before ETX FF STX: cut after the ETX STX.
      {"41 03 02 42 03 FF 02 D3", "02 42 03 FF 02 D3", "(discarded 1 bytes)"},
      // ETX FF STX first: cut after it, even though an ETX STX follows.
      {"41 03 FF 02 D3 03 02 53", "02 D3 03 02 53", "(discarded 2 bytes)"},
      // FF STX without ETX.
      {"41 42 43 FF 02 31", "02 31", "(discarded 3 bytes)"},
      // No pattern: the first STX that begins 02 53, 02 83 or 02 D3.
      {"41 02 42 43 02 83 00", "02 83 00", "(discarded 3 bytes)"},
      {"41 42 43 44 02 03", nullptr, nullptr},
      {"41 03 02 44 45", nullptr, nullptr},  // five bytes are not looked at
      // A TcpIp source's buffer ends where a read ended: short ones too, and a last STX.
      {"78 02 D3 0D 00", "02 D3 0D 00", "(discarded 0 bytes)", true},
      {"78 79 7A 02", "02", "(discarded 2 bytes)", true},
      {"78 79 02 41", nullptr, nullptr, true},
      // A frame whose rest is still to come is not cut at an ETX STX among its data.
      {"78 02 D3 0D 80 03 02 21", "02 D3 0D 80 03 02 21", "(discarded 0 bytes)", true},
      {"78 02 D3 0D 80 03 02 21", "02 21", "(discarded 5 bytes)"},
  };
  for (const Case& c : cases) {
    std::string work = Bytes(c.work);
    StreamNotes notes;
    EXPECT_EQ(RescueConcatenated(work, "Source", notes, c.cut_reads), c.kept != nullptr)
        << c.work;
    if (c.kept == nullptr) {
      EXPECT_EQ(Hex(work), Hex(Bytes(c.work)));
      EXPECT_TRUE(notes.empty());
      continue;
    }
    EXPECT_EQ(Hex(work), Hex(Bytes(c.kept))) << c.work;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(
        notes[0].text,
        std::string("Source.WARNING: Attempted to rescue concatenated message! ") + c.warning);
    EXPECT_EQ(notes[0].colour, runtime::colour::kWarning);
  }
}

TEST(StreamRecogniser, RepairNeedsTheEtxWhereTheShapeSaysIt) {
  // A punch frame from its code byte on, but one byte short: byte 16 is not ETX.
  std::string work = Bytes("00 1F 00 01 E2 40 02 8C A0 00 00 00 00 94 82 03");
  StreamNotes notes;
  std::string shortened = work.substr(1);
  EXPECT_FALSE(RepairLostStart(shortened, "Source", notes));
  EXPECT_TRUE(notes.empty());
  EXPECT_TRUE(RepairLostStart(work, "Source", notes));
  EXPECT_EQ(Hex(work.substr(0, 4)), "02 D3 0D 00");
}

// Only a frame whose tail was cut off is completed, and only when code, chip and time came.
TEST(StreamRecogniser, OnlyPlausiblyTruncatedPunchFramesAreCompleted) {
  const std::string frame = Bytes("02 D3 0D 00 21 00 01 E2 41 0A 8C A0 37 00 12 34 4B D2 03");
  for (std::size_t size = 10; size <= frame.size(); ++size) {
    std::string work = frame.substr(0, size);
    StreamNotes notes;
    const bool completed = CompleteShortPunch(work, "Source", notes);
    // 18 bytes: only the ETX is missing, the CRC can be checked as it came.
    EXPECT_EQ(completed, size >= 12 && size <= 17) << size;
    if (!completed) continue;
    ASSERT_EQ(work.size(), 19u);
    // What arrived is kept, the rest is 00, and the fresh CRC passes the check.
    EXPECT_EQ(work.substr(0, std::min<std::size_t>(size, 16)), frame.substr(0, std::min<std::size_t>(size, 16)));
    std::optional<std::string> message = ValidateFrame(work.substr(1), "Source", notes);
    ASSERT_TRUE(message.has_value()) << size;
    EXPECT_EQ(message->size(), 14u);
    EXPECT_EQ(notes.front().text, "Source.WARNING: Reconstructed damaged message!");
  }
  struct Case {
    const char* work;
    const char* why;
  };
  const Case refused[] = {
      {"02 D3 0D 00 1F 0A 67 94 0D 0E 10 00 00 00 00 73 86 03", "ends on its own CRC and ETX"},
      {"02 D3 0D 00 21 00 01 E2 41 0A 8C 03", "ends on ETX"},
      {"02 D3 0D 00 21 00 01 E2 41 0A 8C A0 37 00 12 34 4C", "first CRC byte disagrees"},
      {"02 D3 0D 00 21 00 01 E2 41 0A 8C", "time cut"},
      {"02 53 0D 00 21 00 01 E2 41 0A 8C A0 37", "not a punch frame"},
  };
  for (const Case& c : refused) {
    std::string work = Bytes(c.work);
    StreamNotes notes;
    EXPECT_FALSE(CompleteShortPunch(work, "Source", notes)) << c.why;
    EXPECT_EQ(Hex(work), Hex(Bytes(c.work))) << c.why;
    EXPECT_TRUE(notes.empty()) << c.why;
  }
}

TEST(StreamRecogniser, ValidationHandsOnTheMessageForm) {
  struct Case {
    const char* frame;
    const char* message;  // nullptr: dropped
    const char* error;
  };
  const Case cases[] = {
      {"F0 01 4D 6D 0A 03", "F0 4D", nullptr},  // extended: cut to its length
      {"F0 01 4D 6D 0A", "F0 4D", nullptr},     // without ETX as well
      {"F0 01 4D 6D 0B 03", nullptr, "CRC verification failed!"},
      {"A7 02 11 22 00 00 03", "A7 11 22", nullptr},  // SRR ping record: no CRC check
      {"83 01 05 00 00 03", "83 05", nullptr},        // 83 with CRC 00 00: unchecked
      {"D3 01 05 00 00 03", nullptr, "CRC verification failed!"},
      {"53 05 1F 01 10 40 00 8C A0 00 1E 64 03", "53 05 1F 01 10 40 00 8C A0 00 1E 64", nullptr},
      {"53 05 1F 01 10 40 00 8C A0 00 1E 65 03", nullptr, "CRC verification failed!"},
      {"C4 01 02 03", "C4 01 02", nullptr},  // base protocol: as it is
      {"46 0A 03", "46 0A", nullptr},
      {"D3 03", nullptr, "Message data too short!"},
      {"A7 05 03", "A7", nullptr},  // length beyond what is there
  };
  for (const Case& c : cases) {
    StreamNotes notes;
    std::optional<std::string> message = ValidateFrame(Bytes(c.frame), "Target", notes);
    EXPECT_EQ(message.has_value(), c.message != nullptr) << c.frame;
    if (message) {
      EXPECT_EQ(Hex(*message), Hex(Bytes(c.message))) << c.frame;
    }
    if (c.error == nullptr) {
      EXPECT_TRUE(notes.empty()) << c.frame;
    } else {
      ASSERT_EQ(notes.size(), 1u) << c.frame;
      EXPECT_EQ(notes[0].text, std::string("Target.ERROR: ") + c.error);
      EXPECT_EQ(notes[0].colour, runtime::colour::kError);
    }
  }
}

TEST(StreamRecogniser, TheInstructionIsNeverAnEscape) {
  // A base-protocol frame whose instruction is DLE is handed on under that instruction; the
  // bytes after it are un-escaped.
  std::string work = Bytes("02 10 D3 10 05 03");
  std::string source_buffer;
  StreamNotes notes;
  SiResult result = RecogniseSi(work, source_buffer, {"Source", true, false, ""}, notes);
  EXPECT_EQ(result.outcome, SiOutcome::kMessage);
  EXPECT_EQ(Hex(result.message), "10 D3 05");
}

TEST(StreamRecogniser, SourceBufferIsCappedAtItsLimitDroppingTheOldest) {
  std::string buffer(kSourceBufferLimit, 'A');
  StreamNotes notes;
  CapSourceBuffer(buffer, "Source", notes);
  EXPECT_TRUE(notes.empty());
  buffer = std::string(100, 'B') + buffer;
  CapSourceBuffer(buffer, "Source", notes);
  EXPECT_EQ(buffer, std::string(kSourceBufferLimit, 'A'));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text, "Source.WARNING: SourceBuffer overflow! (discarded 100 bytes)");
}

TEST(StreamRecogniser, UnknownMessagesShowControlBytesAsDotsAndOthersInHex) {
  StreamNote note = UnknownMessageNote("Source", Bytes("41 00 1F 20 7E 7F E9 FF"), false);
  EXPECT_EQ(note.text, "Source.ERROR: Unknown message format! ('A.. ~<7F><E9><FF>')");
  EXPECT_EQ(note.colour, runtime::colour::kError);
  note = UnknownMessageNote("Source", "x", true);
  EXPECT_EQ(note.text, "Source.ERROR: Unknown message format! ('x') - ignored on FirstSeen");
  EXPECT_EQ(note.colour, runtime::colour::kWarning);
}

TEST(MicrogateText, FixedLengthRecordsNeedTheirEndMarker) {
  std::string record = "\x12R SF" + std::string(43, '0') + "\r\n  ";
  ASSERT_EQ(record.size(), 52u);
  std::string source_buffer;
  StreamNotes notes;

  std::string work = record + "\x14 000";
  TextResult result = RecogniseText(work, source_buffer, false, "Source", notes);
  EXPECT_EQ(result.outcome, TextOutcome::kRecord);
  EXPECT_EQ(result.record, record);
  EXPECT_EQ(source_buffer, "\x14 000");  // the next record's start waits

  source_buffer.clear();
  work = record;
  work[50] = 'X';  // no CR LF blank blank at its end
  result = RecogniseText(work, source_buffer, false, "Source", notes);
  EXPECT_EQ(result.outcome, TextOutcome::kUnknown);
  EXPECT_EQ(work.size(), 52u);  // left for the unknown-message line
}

TEST(MicrogateText, TickHeadIsComparedUpperCased) {
  std::string work = "\x14 000000d1011125000          \r\n  ";
  std::string source_buffer;
  StreamNotes notes;
  TextResult result = RecogniseText(work, source_buffer, false, "Source", notes);
  EXPECT_EQ(result.outcome, TextOutcome::kRecord);
  EXPECT_EQ(result.record.size(), 33u);
}

TEST(MicrogateText, ResynchronisationWaitsForTenBytes) {
  std::string source_buffer;
  StreamNotes notes;
  std::string work = "junk\r\n  \x14 000";
  EXPECT_EQ(RecogniseText(work, source_buffer, true, "Source", notes).outcome,
            TextOutcome::kWaiting);
  EXPECT_EQ(source_buffer, "\x14 000");
  source_buffer.clear();
  work = "junk\r\n  \x14 000000D1";
  EXPECT_EQ(RecogniseText(work, source_buffer, true, "Source", notes).outcome,
            TextOutcome::kRestart);
  EXPECT_EQ(source_buffer, "\x14 000000D1");
}

// Before the device is known, noise in front of a record is an unknown message of its own and
// the record behind it is recognised again; bytes that only look a little like a record's
// first bytes stay part of the noise.
TEST(MicrogateText, NoiseInFrontOfARecordBeforeTheDeviceIsKnown) {
  const std::string punch =
      "\x10R  SO 0001200700000000000031C101110000000000000\r\n  ";
  const std::string ident = "\x17R  000E REI2\r\n  ";
  struct Case {
    std::string work;
    TextOutcome outcome;
    std::string unknown;  // what is left for the unknown-message line
    std::string waiting;  // what waits in SourceBuffer
  } cases[] = {
      {"garbage" + punch, TextOutcome::kUnknownInFront, "garbage", punch},
      {"?!" + ident, TextOutcome::kUnknownInFront, "?!", ident},
      {"noise\x10R  SO 000", TextOutcome::kUnknownInFront, "noise", "\x10R  SO 000"},
      {"noise\x14 0", TextOutcome::kUnknownInFront, "noise", "\x14 0"},
      {"noise\x14 ", TextOutcome::kUnknown, "noise\x14 ", ""},
      {"noise\x10R  SX 0001", TextOutcome::kUnknown, "noise\x10R  SX 0001", ""},
      {std::string("\xD3\x0D\x00\x1F\x10R\x00\x10", 8), TextOutcome::kUnknown,
       std::string("\xD3\x0D\x00\x1F\x10R\x00\x10", 8), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(runtime::PrintableBytes(c.work));
    std::string work = c.work;
    std::string source_buffer;
    StreamNotes notes;
    EXPECT_EQ(RecogniseText(work, source_buffer, false, "Source", notes).outcome, c.outcome);
    EXPECT_EQ(work, c.unknown);
    EXPECT_EQ(source_buffer, c.waiting);
  }
}

}  // namespace
}  // namespace duvuv
