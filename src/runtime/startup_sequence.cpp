#include "runtime/startup_sequence.h"

#include <exception>

#include "runtime/error_reporting.h"

namespace runtime {

bool StartupSequence::Run(ErrorReporting& errors, const std::string& source) {
  for (const auto& named : steps_) {
    if (stopped_) return true;
    current_ = named.name;
    RuntimeError failure;
    try {
      named.step();
      continue;
    } catch (const std::exception& e) {
      failure = {1, source, e.what()};
    } catch (...) {
      failure = {1, source, "Unknown exception"};
    }
    std::string context = ".FormLoad." + named.name;
    if (!errors.ReportPanic(context, failure)) return false;
  }
  return true;
}

}  // namespace runtime
