/*
 * Turns error numbers into texts and reports them. ErrorNumberText looks a number up in a fixed
 * table and falls back to the host's message, and CheckError picks the first of three error
 * sources, composes one prefixed line and logs it. ReportPanic is the last resort: it builds a
 * report that goes to the clipboard, a dialog and the log, and returns whether the caller should
 * skip the failing step. Both use the Log and Window given at construction.
 */
#include "runtime/error_reporting.h"

#include <cstdint>
#include <string_view>

#include "host/system_info.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "ui/window.h"

namespace runtime {
namespace {

struct NumberText {
  int number;
  std::string_view text;
};

// Descriptions of the numbers callers hand in: the classic run-time error numbers and the
// socket error numbers other systems use.
constexpr NumberText kNumberTexts[] = {
    {3, "Return without GoSub"},
    {5, "Invalid procedure call or argument"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {91, "Object variable or With block variable not set"},
    {94, "Invalid use of Null"},
    {380, "Invalid property value"},
    {429, "ActiveX component can't create object"},
    {438, "Object doesn't support this property or method"},
    {440, "Automation error"},
    {10004, "Interrupted function call"},
    {10009, "Bad file handle"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open sockets"},
    {10035, "Resource temporarily unavailable"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on nonsocket"},
    {10040, "Message too long"},
    {10048, "Address already in use"},
    {10049, "Cannot assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Cannot send after socket shutdown"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {11001, "Host not found"},
    {11002, "Nonauthoritative host not found"},
    {11004, "Valid name, no data record of requested type"},
};

// Keeps the low 32 bits before formatting, so a negative number reaches Hex as its 32-bit two's
// complement: -1 arrives as 4294967295.
std::string HexNumber(long long number) {
  return Hex(static_cast<std::uint32_t>(static_cast<std::int64_t>(number)));
}

}  // namespace

std::string SystemErrorText(int code) {
  std::string text = TrimControl(host::SystemMessageText(code));
  // An empty host text gets a fixed fallback, so callers always have something to show.
  return text.empty() ? "Unknown error!" : text;
}

std::string ErrorNumberText(int number) {
  // The fixed table wins over the host's text, so a number found there, such as 53, never reaches
  // SystemMessageText.
  for (const auto& entry : kNumberTexts)
    if (entry.number == number) return std::string(entry.text);
  // Numbers from the host's own calls (errno) have the host's texts.
  std::string text = TrimControl(host::SystemMessageText(number));
  return text.empty() ? "Application-defined or object-defined error" : text;
}

ErrorReporting::ErrorReporting(Log& log, ui::Window& window, ProductInfo product)
    : log_(log), window_(window), product_(std::move(product)) {}

bool ErrorReporting::CheckError(std::string_view context, int& number, std::string& message,
                                int system_error, const RuntimeError* pending) {
  // A caller's number wins over a system error and a pending error. A message the caller passed is
  // kept as the text of that number, and only an empty one is looked up.
  if (number != 0) {
    if (message.empty()) message = ErrorNumberText(number);
    message = ".ERROR(Ext): 0x" + HexNumber(number) + "=" + message;
  } else if (system_error != 0) {
    message = ".ERROR(DLL): 0x" + HexNumber(system_error) + "=" + SystemErrorText(system_error);
  } else if (pending != nullptr && pending->number != 0) {
    message = ".ERROR(Int): 0x" + HexNumber(pending->number) + "=" + pending->description;
  }
  // When no source is set but the caller passed a message, that message is logged as it stands,
  // without a prefix, and counts as an error.
  if (message.empty()) return false;
  // Line breaks inside the texts become blanks, so the whole error stays one log line.
  log_.LogMessage(ReplaceAll(std::string(context) + message, "\r\n", " "), true, colour::kError);
  return true;
}

bool ErrorReporting::CheckError(std::string_view context, int system_error) {
  // A zero number and an empty message leave only the system error to be found; the composed text
  // is dropped with the locals.
  int number = 0;
  std::string message;
  return CheckError(context, number, message, system_error);
}

bool ErrorReporting::ReportPanic(std::string& context, const RuntimeError& error,
                                 int system_error) {
  std::string report =
      "PANIC! An error occurred!\n" + std::to_string(error.number) + "/" +
      std::to_string(system_error) + "='" + error.source + context + ": " + error.description +
      "'\n\nIn the interest of improving this software,\nplease send an error-report to the "
      "author.\n" +
      product_.title + " " + product_.version + ", " + product_.contact +
      "\n\nPlease include a description of what happened prior to this error, \n"
      "and the error description above, plus the application log-file stored under\n" +
      log_.path();
  // Copied before the dialog opens, so the report is on the clipboard while the user reads it.
  window_.SetClipboardText(report);

  ui::Dialog dialog;
  dialog.title = window_.Title();
  dialog.icon = ui::DialogIcon::kError;
  dialog.buttons = ui::DialogButtons::kOkCancel;
  dialog.default_result = ui::DialogResult::kOk;
  dialog.timeout_seconds = 60;
  dialog.text = report +
                "\n\nTHANK YOU, and sorry for the inconvenience.\n"
                "Note: The text above has been copied to the clipboard for you.\n\n"
                "After clicking [OK], this software will attempt to skip the step that caused "
                "the error. This might work, but will lead to unpredictable results, including "
                "more errors. So if all else fails, pressing [Cancel] will abort the current "
                "task.";
  // Any result but Cancel means skip, including a dialog closed by its 60 s timeout with its OK
  // default.
  bool skip = window_.ShowDialog(dialog) != ui::DialogResult::kCancel;

  // The caller's context is overwritten with the full report, which is also the text the log gets.
  context = report;
  log_.LogMessage(context, true, colour::kError);
  return skip;
}

}  // namespace runtime
