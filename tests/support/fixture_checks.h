// What the log-replaying fixture tests share: their test names, the expect-log match and the
// rule that every warning and error line must be expected.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "runtime/message_list.h"

namespace testing_support {

// A fixture's name as a test name: every character but letters and digits becomes "_".
inline std::string FixtureTestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Fails for every warning or error line from `first` on that no expectation matched.
inline void ExpectNoUnmatchedWarnings(const std::deque<runtime::MessageEntry>& entries,
                                      std::vector<bool> matched, std::size_t first) {
  matched.resize(entries.size());
  for (std::size_t i = first; i < entries.size(); ++i) {
    const auto colour = entries[i].colour;
    if ((colour == runtime::colour::kWarning || colour == runtime::colour::kError) && !matched[i])
      ADD_FAILURE() << "unexpected log line: " << entries[i].text;
  }
}

// expect-log: the first line from `cursor` on that contains `text` is marked matched and the
// cursor moves past it; fails when there is none.
inline void ExpectLogged(const std::deque<runtime::MessageEntry>& entries, const std::string& text,
                         std::size_t& cursor, std::vector<bool>& matched) {
  std::size_t i = cursor;
  while (i < entries.size() && entries[i].text.find(text) == std::string::npos) ++i;
  EXPECT_LT(i, entries.size()) << "not logged: " << text;
  if (i < entries.size()) {
    matched.resize(entries.size());
    matched[i] = true;
    cursor = i + 1;
  }
}

}  // namespace testing_support
