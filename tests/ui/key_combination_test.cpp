#include "ui/console/key_combination.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KeyCombinationTest, NamesTheKeyCodeAndShiftStateOfTheWindowsKeyEvents) {
  struct Case {
    const char* text;
    int key_code;
    int shift_state;
  };
  const Case cases[] = {
      {"ctrl+c", 67, 2},
      {"CTRL+Shift+ALT+g", 71, 7},
      {"alt+shift+ctrl+f", 70, 7},  // modifiers in any order
      {"control+d", 68, 2},
      {"f5", 116, 0},
      {"shift+F5", 116, 1},
      {"f1", 112, 0},
      {"f12", 123, 0},
      {"ctrl+0", 48, 2},
      {"ctrl+9", 57, 2},
      {"ctrl+plus", 187, 2},
      {"ctrl+minus", 189, 2},
      {"ctrl++", 187, 2},
      {"ctrl+-", 189, 2},
      {"ctrl+numpad-plus", 107, 2},
      {"ctrl+numpad-minus", 109, 2},
      {"ctrl+pageup", 33, 2},
      {"ctrl+shift+pagedown", 34, 3},
      {"ctrl+up", 38, 2},
      {"ctrl+down", 40, 2},
      {"ctrl+left", 37, 2},
      {"shift+ctrl+right", 39, 3},
      {"space", 32, 0},
      {" ctrl + z ", 90, 2},  // blanks around the parts
      {"ctrl", 17, 2},        // a modifier key alone is held while pressed
      {"ctrl+shift", 16, 3},
  };
  for (const Case& c : cases) {
    ui::KeyCombination key = ui::ParseKeyCombination(c.text);
    EXPECT_TRUE(key.ok()) << c.text << ": " << key.error;
    EXPECT_EQ(key.key_code, c.key_code) << c.text;
    EXPECT_EQ(key.shift_state, c.shift_state) << c.text;
  }
}

TEST(KeyCombinationTest, SaysWhatItDidNotUnderstand) {
  struct Case {
    std::string text;
    const char* error_part;
  };
  const Case cases[] = {
      {"", "no key given"},
      {"   ", "no key given"},
      {"hyper+c", "\"hyper\" is no modifier"},
      {"ctrl+foo", "\"foo\" is no key name"},
      {"ctrl+f13", "\"f13\" is no key name"},
      {"ctrl+f0", "\"f0\" is no key name"},
      {"c+ctrl", "\"c\" is a key, not a modifier"},
      {"ctrl+ctrl+c", "\"ctrl\" is given twice"},
      {"ctrl++c", "an empty part"},
      {"ctrl+", "an empty part"},
      {"+c", "an empty part"},
      {"ctrl+c d", "\"c d\" is no key name"},
      {"ctrl+\x01", "is no key name"},
      // Long garbage is named by its start and length, not printed whole.
      {"ctrl+" + std::string(70000, 'x'),
       "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" (70000 characters) is no key name"},
      {std::string(5000, '+'), "an empty part"},
  };
  for (const Case& c : cases) {
    ui::KeyCombination key = ui::ParseKeyCombination(c.text);
    EXPECT_FALSE(key.ok()) << c.text.substr(0, 50);
    EXPECT_NE(key.error.find(c.error_part), std::string::npos)
        << c.text.substr(0, 50) << " -> " << key.error;
    EXPECT_LT(key.error.size(), 200u) << c.text.substr(0, 50);
  }
}

}  // namespace
