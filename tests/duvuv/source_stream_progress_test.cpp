#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/stream_progress.h"
#include "support/temp_folder.h"

namespace {

using testing_support::StreamRig;
using testing_support::StreamStep;

// A Microgate record waiting for its rest holds an ETX among its bytes; it must not be taken
// for a complete SI frame, or the line would never be read again (found by the fuzzer).
TEST(SourceStreamProgressTest, WaitingTextRecordWithAnEtxDoesNotStopReading) {
  testing_support::TempFolder folder;
  StreamRig rig(folder.path(), StreamRig::Role::kSource, /*connect=*/false);
  const std::vector<StreamStep> steps = {
      {false, "\x06"},
      {false, "\xFF\x15"},
      {false, "\xFF"},
      {false, std::string("\x06\x14\x02\x00\x02\x15", 6)},
      {false, "\x41\x42\x43\x0A\x0D"},
      {false, std::string("\x14\x20\x30\x30\x30\x30\x30\x30\x44\x06\x02\x00\x00\x00\x03\x05"
                          "\x41\x42\x43\x0A\x0D\x40\x94\xA2\x03",
                          25)},
  };
  EXPECT_EQ(testing_support::CheckStreamProgress(rig, steps), "");
}

// Bytes in SourceBuffer that look like the start of a TinyMesh packet (a length byte, a header
// whose fields are in range) wait for their rest from the line: the line goes on being read,
// also where no decoder takes them (found by the fuzzer).
TEST(SourceStreamProgressTest, BytesLikeAWaitingPacketDoNotStopReading) {
  testing_support::TempFolder folder;
  StreamRig rig(folder.path(), StreamRig::Role::kSource, /*connect=*/false);
  const std::vector<StreamStep> steps = {
      {true, std::string("\x14\x20\x30\x30\x30\x30\x30\x30\x44\x01\x01\x00\x07\x00\x01\x01"
                         "\x10\x00\x41",
                         19)},
      {false, std::string("\x00\x41\x13\x02\xD3\x0D\x48\x86\x82\x03", 10)},
  };
  EXPECT_EQ(testing_support::CheckStreamProgress(rig, steps), "");
}

// The same with a whole "packet" that no decoder takes, and a Microgate record start that
// puts it back each time: the line is read behind it.
TEST(SourceStreamProgressTest, BytesLikeAWholePacketDoNotStopReading) {
  testing_support::TempFolder folder;
  StreamRig rig(folder.path(), StreamRig::Role::kSource, /*connect=*/false);
  const std::vector<StreamStep> steps = {
      {true, std::string("\x14\x20\x30\x30\x30\x30\x30\x30\x44\x01\x01\x00\x07\x00\x01\x00"
                         "\x10\x03\x00",
                         19)},
      {false, ""},
      {false, ""},
      {false, "\x0D"},
      {false, std::string("\x00\x00\x00\x00\x00\x41\x13\x02\xD3\x0D\x48\x86\x82\x03", 14)},
  };
  EXPECT_EQ(testing_support::CheckStreamProgress(rig, steps), "");
}

}  // namespace
