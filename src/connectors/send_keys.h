#pragma once

#include <string>
#include <string_view>

namespace connectors {

struct ConnectorServices;

// The outcome of typing a text: number 0 when it was typed; otherwise an error number
// (5: the text is not valid key syntax) and its description, for CheckError.
struct SendKeysResult {
  int number = 0;
  std::string message;
  bool ok() const { return number == 0; }
};

// The pause between key groups, from "SendKeys"/"Interval" (written when missing): at most
// 5000 ms, a negative value gives 50.
int ReadKeyInterval(ConnectorServices& services, int slot = 0);

// Types a text into the window that has the keyboard focus, one key group after the other
// (see connectors/key_groups.h and host/key_sender.h for the key syntax). With `wait`, the
// groups are paced by the interval. A text that is not valid key syntax is not typed at all.
// `slot` (1 to 9) lets a "SendKeys@<slot name>" section set the interval.
SendKeysResult SendKeys(ConnectorServices& services, std::string_view text, bool wait,
                        int slot = 0);

}  // namespace connectors
