/*
 * Decides which '>' bytes in a buffer are the gateway's prompt by walking the buffer from the
 * front, one message at a time. At each position the walk either steps over a prompt byte, skips a
 * whole TinyMesh packet or SI frame whose length MessageLength reports, or steps over one stray
 * byte. Covered and FindPrompt use the same walk, so a '>' counts as a prompt only when the walk
 * lands on it between messages. LeadingPromptLength does not walk; it only counts the prompts and
 * line ends at the front.
 */
#include "duvuv/gateway_prompt.h"

#include "duvuv/stream_recogniser.h"
#include "duvuv/tinymesh_packet.h"
#include "si/si_frame.h"

namespace duvuv {
namespace {

unsigned char At(std::string_view bytes, std::size_t i) {
  // Past the end this yields 0 instead of reading out of range, so the header checks below work on
  // buffers of any length.
  return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
}

// The length of the packet or SI frame (wake-up byte, STX ... ETX) at the front of `bytes`;
// nothing when none begins there.
std::optional<std::size_t> MessageLength(std::string_view bytes) {
  if (const auto header = tinymesh::ReadHeader(bytes)) return header->length;
  // A wake-up 0xFF followed by STX gives stx = 1, and STX first gives 0; stx is the offset of STX.
  const std::size_t stx = At(bytes, 0) == 0xFF && At(bytes, 1) == si::kSTX ? 1 : 0;
  if (At(bytes, stx) != si::kSTX || !IsPlausibleFrameStart(bytes.substr(stx))) return std::nullopt;
  const std::string_view frame = bytes.substr(stx + 1);
  // ExpectedFrameLength is asked only when at least two bytes follow STX; with fewer, the length
  // stays unknown.
  const std::optional<std::size_t> length =
      frame.size() >= 2 ? ExpectedFrameLength(frame) : std::nullopt;
  // A frame of unknown length covers everything after it, so no later '>' is taken for a prompt
  // until the frame is complete.
  if (!length) return bytes.size();
  // The wake-up byte (if any), STX and the frame: with a wake-up byte and a frame length of 10,
  // this gives 12.
  return stx + 1 + *length;
}

// Walks the messages from the front up to `at`; true when one of them covers `at`.
bool Covered(std::string_view bytes, std::size_t at) {
  std::size_t i = 0;
  while (i < at) {
    if (bytes[i] == kGatewayPrompt) {
      ++i;
      continue;
    }
    const std::optional<std::size_t> length = MessageLength(bytes.substr(i));
    // A missing or zero length advances by one byte so that the walk always moves forward.
    if (length && *length > 0) {
      // The message spans [i, i + length).
      if (at < i + *length) return true;
      i += *length;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace

bool InsideMessage(std::string_view bytes, std::size_t at) {
  return at < bytes.size() && Covered(bytes, at);
}

std::optional<std::size_t> FindPrompt(std::string_view bytes, std::size_t from) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == kGatewayPrompt) {
      // Prompts before `from` are still walked over, so a message after them is measured from its
      // true start.
      if (i >= from) return i;
      ++i;
      continue;
    }
    const std::optional<std::size_t> length = MessageLength(bytes.substr(i));
    i += length && *length > 0 ? *length : 1;
  }
  return std::nullopt;
}

bool EndsWithPrompt(std::string_view bytes) {
  // A last byte that is '>' but lies inside an unfinished frame is a punch byte, not the prompt.
  return !bytes.empty() && bytes.back() == kGatewayPrompt && !InsideMessage(bytes, bytes.size() - 1);
}

std::size_t LeadingPromptLength(std::string_view bytes) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // `end` stops after the last prompt, so line ends after it stay in the rest: ">\r\n>X" gives 4
    // and "> \r" gives 1.
    if (bytes[i] == kGatewayPrompt)
      end = i + 1;
    else if (bytes[i] != '\r' && bytes[i] != '\n')
      break;
  }
  return end;
}

}  // namespace duvuv
