#pragma once

#include <string>
#include <string_view>

namespace ui {
class Window;
}

namespace runtime {

class Log;

// An unexpected failure of the program itself (a caught exception, say).
struct RuntimeError {
  int number = 0;
  std::string source;
  std::string description;
};

// Product facts shown in the last-resort report.
struct ProductInfo {
  std::string title = "Zeb_Duvuv";
  std::string version;
  std::string contact = "the maintainers of your Zeb_Duvuv distribution";
};

// The host's message text for a system error code (errno), trimmed; "Unknown error!" when
// the host has none.
std::string SystemErrorText(int code);
// A short English description of an error number given by a caller.
std::string ErrorNumberText(int number);

class ErrorReporting {
 public:
  ErrorReporting(Log& log, ui::Window& window, ProductInfo product);

  // Looks at, in this order, the caller's error `number` (with `message` as its text),
  // the system error of the host call just made, and a pending run-time error; logs the
  // first one found as one red line prefixed with `context`. `message` holds the composed
  // text afterwards. True when an error was found.
  bool CheckError(std::string_view context, int& number, std::string& message,
                  int system_error = 0, const RuntimeError* pending = nullptr);
  // The common case: a host call failed with `system_error` (errno), or did not (0).
  bool CheckError(std::string_view context, int system_error);

  // The last resort of the start-up sequence and the polling tick: shows the failure in
  // a dialog that closes itself after 60 s as OK, copies it to the clipboard and logs it.
  // `context` holds the report afterwards. True: skip the failing step; false: abandon.
  bool ReportPanic(std::string& context, const RuntimeError& error, int system_error = 0);

 private:
  Log& log_;
  ui::Window& window_;
  ProductInfo product_;
};

}  // namespace runtime
