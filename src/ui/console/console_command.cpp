/*
 * Turns one console line into a ConsoleCommand. A line that, once trimmed, does not begin with ":"
 * is an entry; otherwise its first word is looked up in the verb table, a single slot digit is
 * taken where the verb needs one, and the rest is read as chooser text, a key combination or
 * modifier words. Anything not matched, including a bad slot number or an unexpected modifier,
 * becomes kUnknown carrying the line as typed. The help text is the fixed list of lines below,
 * each ended with a newline.
 */
#include "ui/console/console_command.h"

#include <sstream>
#include <vector>

#include "runtime/text.h"

namespace ui {
namespace {

// One row of the verb table: the exact word to match, the kind it yields, and whether one slot
// digit must follow it.
struct Verb {
  const char* word;
  ConsoleCommand::Kind kind;
  bool needs_slot;
};

// Searched in order by ParseConsoleCommand. The first word must equal an entry exactly (plain
// string comparison), so ":Quit" or ":q" is unknown.
constexpr Verb kVerbs[] = {
    {":quit", ConsoleCommand::Kind::kQuit, false},
    {":connect", ConsoleCommand::Kind::kConnect, true},
    {":disconnect", ConsoleCommand::Kind::kDisconnect, true},
    {":test", ConsoleCommand::Kind::kTest, true},
    {":resend", ConsoleCommand::Kind::kResend, true},
    {":add", ConsoleCommand::Kind::kAdd, false},
    {":remove", ConsoleCommand::Kind::kRemove, false},
    {":heartbeat", ConsoleCommand::Kind::kHeartbeat, false},
    {":requery", ConsoleCommand::Kind::kRequery, false},
    {":esc", ConsoleCommand::Kind::kEscape, false},
    {":chipview", ConsoleCommand::Kind::kChipView, false},
    {":chipmerge", ConsoleCommand::Kind::kChipMerge, false},
    {":panel", ConsoleCommand::Kind::kPanel, false},
    {":key", ConsoleCommand::Kind::kKey, false},
    {":help", ConsoleCommand::Kind::kHelp, false},
};

// Printed by ConsoleHelpText, each entry as exactly one output line.
constexpr const char* kHelpLines[] = {
    ":quit                       close the program (asks while the source is connected)",
    ":connect N [chooser text]   connect slot N (0 the source, 1 to 9 the targets), e.g.",
    "                            :connect 1 FILE: Write punches to a file",
    "                            :connect 0 /dev/ttyUSB0   (a serial port)",
    "                            :connect 0 SIRAPv2: Server to receive SIRAP punches",
    "                            :connect 2 TcpIp: Send punches over a TCP/IP socket",
    "                            (a text that begins with a kind's name and \":\" selects it:",
    "                            SIRAPv1, SIRAPv2, TcpIp, FILE, SendKeys, ShellExec)",
    "                            without text: the port the slot last connected to",
    ":disconnect N               disconnect slot N",
    ":test N                     send a test punch to target N",
    ":resend N [shift] [alt]     resend the last 20 punches to target N (shift: 100;",
    "                            alt: list them instead of sending)",
    ":esc                        stop a running resend; close the entry box without Enter",
    ":add, :remove               show the next target slot, hide the last one",
    ":heartbeat [alt]            ping the source once (alt: start auto-ping; again: stop)",
    ":requery                    look for serial ports again and list each shown slot's",
    "                            chooser (\"*\" marks the entry selected)",
    ":chipview                   show or hide the chip view (the chip view's switch)",
    ":chipmerge                  merge the next chip read into the one shown (ChipMerge)",
    ":panel                      print the panel of stations and radios: each line with its",
    "                            colour named and its tool tip",
    ":key <combination>          a key pressed in the window, e.g. :key ctrl+d, :key f5,",
    "                            :key ctrl+shift+z, :key ctrl+numpad-minus (modifiers shift,",
    "                            ctrl, alt in any order, then the key: a-z, 0-9, f1-f12, space,",
    "                            up, down, left, right, pageup, pagedown, plus, minus,",
    "                            numpad-plus, numpad-minus, enter, esc, ...)",
    ":help                       this list",
    "#chip,code,time             a manual punch, e.g. #123456,31,10:07:03 (several: #...#...;",
    "                            the time may be OK, DNS, DNF, MP, DSQ, OT)",
    "02 D3 0D ...                hexadecimal bytes for the source's receive buffer",
    "Ctrl+C on the terminal asks to close (:key ctrl+c is the copy command); SIGTERM",
    "closes without asking.",
};

// Only kind and text are set; slot stays -1, and shift, alt and key keep their defaults.
ConsoleCommand Command(ConsoleCommand::Kind kind, const std::string& text = "") {
  ConsoleCommand command;
  command.kind = kind;
  command.text = text;
  return command;
}

}  // namespace

ConsoleCommand ParseConsoleCommand(const std::string& line) {
  std::string trimmed = runtime::TrimControl(line);
  // The test uses the trimmed line, but an entry keeps the line as typed, so the entry box gets
  // exactly what was entered.
  if (trimmed.empty() || trimmed.front() != ':') return Command(ConsoleCommand::Kind::kEntry, line);

  // The verb ends at the first blank; with none, npos makes substr take the whole line and the
  // rest is empty.
  std::size_t verb_end = trimmed.find(' ');
  std::string word = trimmed.substr(0, verb_end);
  std::string rest =
      verb_end == std::string::npos ? "" : runtime::TrimControl(trimmed.substr(verb_end + 1));
  for (const Verb& verb : kVerbs) {
    if (word != verb.word) continue;
    ConsoleCommand command = Command(verb.kind);
    if (verb.needs_slot) {
      // Exactly one digit is accepted: ":test 10" or ":test x" gives kUnknown, while ":resend 3
      // shift" takes slot 3 and leaves "shift" in the rest for the modifier loop.
      std::size_t number_end = rest.find(' ');
      std::string number = rest.substr(0, number_end);
      if (number.size() != 1 || number[0] < '0' || number[0] > '9') return Command(ConsoleCommand::Kind::kUnknown, line);
      // For example, '7' - '0' gives slot 7.
      command.slot = number[0] - '0';
      rest = number_end == std::string::npos ? "" : runtime::TrimControl(rest.substr(number_end + 1));
    }
    // The whole rest is the combination. Bit 1 of its shift state sets shift and bit 4 sets alt,
    // so IsKeyDown reports those modifiers as held while the key's action runs.
    if (command.kind == ConsoleCommand::Kind::kKey) {
      command.key = ParseKeyCombination(rest);
      command.shift = (command.key.shift_state & 1) != 0;
      command.alt = (command.key.shift_state & 4) != 0;
      command.text = rest;
      return command;
    }
    if (command.kind == ConsoleCommand::Kind::kConnect) {
      command.text = rest;  // the chooser text keeps its blanks
      return command;
    }
    // The remaining words are modifiers: "shift" only for :resend, "alt" for :resend and
    // :heartbeat. Any other word, or any word after a verb that takes none (":add 2", ":heartbeat
    // shift"), makes the whole line unknown. Repeating a word is accepted.
    std::istringstream modifiers(rest);
    std::string modifier;
    while (modifiers >> modifier) {
      if (modifier == "shift" && command.kind == ConsoleCommand::Kind::kResend)
        command.shift = true;
      else if (modifier == "alt" && (command.kind == ConsoleCommand::Kind::kResend ||
                                     command.kind == ConsoleCommand::Kind::kHeartbeat))
        command.alt = true;
      else
        return Command(ConsoleCommand::Kind::kUnknown, line);
    }
    return command;
  }
  // No verb matched the first word.
  return Command(ConsoleCommand::Kind::kUnknown, line);
}

std::string ConsoleHelpText() {
  std::string text;
  for (const char* line : kHelpLines) text += std::string(line) + "\n";
  return text;
}

}  // namespace ui
