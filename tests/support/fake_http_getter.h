#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <utility>

#include "connectors/http_get.h"

namespace testing_support {

// An HTTP client for tests: it records every call and answers only when the test says so,
// in any order, as the real client does from its message loop.
class FakeHttpGetter final : public connectors::HttpGetter {
 public:
  struct Call {
    connectors::HttpCall call;
    Result done;
    Result late;
    bool answered = false;  // `done` was called
    bool finished = false;  // no more result will come
  };

  void HttpGet(const connectors::HttpCall& call, Result done, Result late) override {
    calls.push_back({call, std::move(done), std::move(late)});
  }
  std::size_t Running() const override {
    std::size_t running = 0;
    for (const Call& c : calls) running += c.finished ? 0 : 1;
    return running;
  }

  // Calls `done` of call `index` with `result`. "100 Continue#..." of an asynchronous call
  // leaves it running until Late.
  void Answer(std::size_t index, const std::string& result) {
    Call& c = calls.at(index);
    c.answered = true;
    c.finished = !(c.call.async && result.starts_with("100 Continue#"));
    Result done = std::move(c.done);  // the answer may start new calls
    done(result);
  }
  // Calls `late` of call `index`.
  void Late(std::size_t index, const std::string& result) {
    Call& c = calls.at(index);
    c.finished = true;
    Result late = std::move(c.late);
    if (late) late(result);
  }
  // Answers every call not yet answered with `result`, oldest first, also the calls these
  // answers start. The number of calls answered.
  std::size_t AnswerAll(const std::string& result) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].answered) continue;
      Answer(i, result);
      ++count;
    }
    return count;
  }

  // Every call in order (a deque: answers that start calls keep references valid).
  std::deque<Call> calls;
};

}  // namespace testing_support
