#pragma once

#include <string>

#include "ui/console/key_combination.h"

namespace ui {

// One line of the console, as an operator action.
struct ConsoleCommand {
  enum class Kind {
    kEntry,       // any line that is not a command: typed into the entry box
    kQuit,        // :quit
    kConnect,     // :connect N [chooser text]
    kDisconnect,  // :disconnect N
    kTest,        // :test N
    kResend,      // :resend N [shift] [alt]
    kAdd,         // :add
    kRemove,      // :remove
    kHeartbeat,   // :heartbeat [alt]
    kRequery,     // :requery
    kChipView,    // :chipview
    kChipMerge,   // :chipmerge
    kEscape,      // :esc
    kPanel,       // :panel
    kKey,         // :key <combination>: `key` (with its error when not understood)
    kHelp,        // :help
    kUnknown,     // a ":" line that is none of these, or with a bad slot number
  };
  Kind kind = Kind::kEntry;
  int slot = -1;
  std::string text;  // the chooser text of :connect, the entry text, or the unknown line
  bool shift = false;
  bool alt = false;
  KeyCombination key;
};

ConsoleCommand ParseConsoleCommand(const std::string& line);

// The commands of the console, one a line, for ":help".
std::string ConsoleHelpText();

}  // namespace ui
