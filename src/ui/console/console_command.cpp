#include "ui/console/console_command.h"

#include <sstream>
#include <vector>

#include "runtime/text.h"

namespace ui {
namespace {

struct Verb {
  const char* word;
  ConsoleCommand::Kind kind;
  bool needs_slot;
};

constexpr Verb kVerbs[] = {
    {":quit", ConsoleCommand::Kind::kQuit, false},
    {":connect", ConsoleCommand::Kind::kConnect, true},
    {":disconnect", ConsoleCommand::Kind::kDisconnect, true},
    {":test", ConsoleCommand::Kind::kTest, true},
    {":resend", ConsoleCommand::Kind::kResend, true},
    {":add", ConsoleCommand::Kind::kAdd, false},
    {":remove", ConsoleCommand::Kind::kRemove, false},
    {":heartbeat", ConsoleCommand::Kind::kHeartbeat, false},
    {":esc", ConsoleCommand::Kind::kEscape, false},
};

ConsoleCommand Command(ConsoleCommand::Kind kind, const std::string& text = "") {
  ConsoleCommand command;
  command.kind = kind;
  command.text = text;
  return command;
}

}  // namespace

ConsoleCommand ParseConsoleCommand(const std::string& line) {
  std::string trimmed = runtime::TrimControl(line);
  if (trimmed.empty() || trimmed.front() != ':') return Command(ConsoleCommand::Kind::kEntry, line);

  std::size_t verb_end = trimmed.find(' ');
  std::string word = trimmed.substr(0, verb_end);
  std::string rest =
      verb_end == std::string::npos ? "" : runtime::TrimControl(trimmed.substr(verb_end + 1));
  for (const Verb& verb : kVerbs) {
    if (word != verb.word) continue;
    ConsoleCommand command = Command(verb.kind);
    if (verb.needs_slot) {
      std::size_t number_end = rest.find(' ');
      std::string number = rest.substr(0, number_end);
      if (number.size() != 1 || number[0] < '0' || number[0] > '9') return Command(ConsoleCommand::Kind::kUnknown, line);
      command.slot = number[0] - '0';
      rest = number_end == std::string::npos ? "" : runtime::TrimControl(rest.substr(number_end + 1));
    }
    if (command.kind == ConsoleCommand::Kind::kConnect) {
      command.text = rest;  // the chooser text keeps its blanks
      return command;
    }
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
  return Command(ConsoleCommand::Kind::kUnknown, line);
}

}  // namespace ui
