#pragma once

#include <functional>
#include <string>
#include <vector>

namespace runtime {

class ErrorReporting;

// A fixed list of named steps. A step that fails with an exception is reported through
// ReportPanic with the context ".FormLoad." + its name; the operator's OK goes on with the
// next step, Cancel ends the sequence there.
class StartupSequence {
 public:
  using Step = std::function<void()>;

  void Add(std::string name, Step step) { steps_.push_back({std::move(name), std::move(step)}); }
  // Runs the steps in order; false when the operator abandoned the sequence.
  // A step may end the sequence quietly by calling Stop() (a second instance that hands
  // over to the first, say).
  bool Run(ErrorReporting& errors, const std::string& source);
  void Stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }
  // The name of the step running now.
  const std::string& current_step() const { return current_; }

 private:
  struct Named {
    std::string name;
    Step step;
  };
  std::vector<Named> steps_;
  std::string current_;
  bool stopped_ = false;
};

}  // namespace runtime
