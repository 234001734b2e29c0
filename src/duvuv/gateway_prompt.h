#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// Telling the TinyMesh gateway's configuration prompt ">" from a byte 0x3E inside the punches
// that arrive around it: packets in packet mode, plain SI frames in transparent mode. The
// bytes are walked message by message from the front; a ">" counts as the prompt only where
// no packet or frame that began before it is still running.
namespace duvuv {

inline constexpr char kGatewayPrompt = '>';

// Whether the byte at `at` lies inside a TinyMesh packet or an SI frame that begins before it
// (a frame whose length is not known yet runs to the end of `bytes`).
bool InsideMessage(std::string_view bytes, std::size_t at);

// The first prompt at or after `from`; nothing when every ">" there is a punch byte.
std::optional<std::size_t> FindPrompt(std::string_view bytes, std::size_t from = 0);

// `bytes` end with the gateway's prompt (not with a punch byte 0x3E).
bool EndsWithPrompt(std::string_view bytes);

// The bytes read after the gateway was told "X": its prompts come first, then the punches it
// held in configuration mode. How many bytes at the front are prompts (and line ends); the
// rest is kept, a 0x3E inside a held punch included.
std::size_t LeadingPromptLength(std::string_view bytes);

}  // namespace duvuv
