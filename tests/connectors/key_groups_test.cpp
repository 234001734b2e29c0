/*
 * Checks the two steps that turn a key text into input events. SplitKeyGroups cuts the text into
 * groups, each one key with its modifier prefix, a braced name or a parenthesised run.
 * TranslateKeyGroup turns a single group into XdoCall entries that either type text or press a key
 * sequence. A failed split names the offending group, and its groups are then not compared. A
 * failed translation carries an error and no calls.
 */
#include "connectors/key_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/key_sender.h"

namespace connectors {
namespace {

struct SplitCase {
  const char* text;
  std::vector<std::string> groups;
  const char* bad_group;  // "" when the text splits
};

TEST(KeyGroupsTest, SplitsTextIntoGroups) {
  // Modifiers stay with the key that follows. A braced or parenthesised part is one group, '}' and
  // '{' in braces are escaped keys, and an unclosed or empty pair becomes the bad group.
  const SplitCase cases[] = {
      {"", {}, ""},
      {"ab", {"a", "b"}, ""},
      {"^a{ENTER}", {"^a", "{ENTER}"}, ""},
      {"+^%a.", {"+^%a", "."}, ""},
      {"+{TAB}x", {"+{TAB}", "x"}, ""},
      {"^(ab)c", {"^(ab)", "c"}, ""},
      {"{}}{{}", {"{}}", "{{}"}, ""},
      {"{a 3}~", {"{a 3}", "~"}, ""},
      {"x^", {"x", "^"}, ""},  // the modifier at the end: the key translation refuses it
      {"\xc3\xa9!", {"\xc3\xa9", "!"}, ""},  // a UTF-8 character is one group
      {"12:07.{ENTER}", {"1", "2", ":", "0", "7", ".", "{ENTER}"}, ""},
      {"a{}", {}, "{}"},
      {"a()b", {}, "()"},
      {"ab{ENTER", {}, "{ENTER"},
      {"^(ab", {}, "^(ab"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    KeyGroupSplit split = SplitKeyGroups(c.text);
    EXPECT_EQ(split.bad_group, c.bad_group);
    if (split.ok()) {
      EXPECT_EQ(split.groups, c.groups);
    }
  }
}

using Call = host::XdoCall;
constexpr auto kText = host::XdoCall::Type::kEnterText;
constexpr auto kKeys = host::XdoCall::Type::kKeySequence;

struct TranslationCase {
  const char* group;
  std::vector<Call> calls;
};

TEST(KeyGroupsTest, TranslatesGroupsIntoXdoCalls) {
  // Plain characters are typed as text and named keys become keysyms. A count repeats text in one
  // call but a key press in separate calls, and 0 gives none. Modifiers join with '+' in written
  // order, reach every key of a parenthesised run, and turn a symbol or non-ASCII character into a
  // keysym name.
  const TranslationCase cases[] = {
      {"a", {{kText, "a"}}},
      {"A", {{kText, "A"}}},
      {"\xc3\xa9", {{kText, "\xc3\xa9"}}},
      {"{ENTER}", {{kKeys, "Return"}}},
      {"{enter}", {{kKeys, "Return"}}},
      {"~", {{kKeys, "Return"}}},
      {"{TAB}", {{kKeys, "Tab"}}},
      {"{ESC}", {{kKeys, "Escape"}}},
      {"{BS}", {{kKeys, "BackSpace"}}},
      {"{BACKSPACE}", {{kKeys, "BackSpace"}}},
      {"{DEL}", {{kKeys, "Delete"}}},
      {"{PGUP}", {{kKeys, "Prior"}}},
      {"{PGDN}", {{kKeys, "Next"}}},
      {"{F1}", {{kKeys, "F1"}}},
      {"{F12}", {{kKeys, "F12"}}},
      {"{+}", {{kText, "+"}}},
      {"{^}", {{kText, "^"}}},
      {"{%}", {{kText, "%"}}},
      {"{~}", {{kText, "~"}}},
      {"{(}", {{kText, "("}}},
      {"{}}", {{kText, "}"}}},
      {"{{}", {{kText, "{"}}},
      {"{a 3}", {{kText, "aaa"}}},
      {"{a 0}", {}},
      {"{LEFT 2}", {{kKeys, "Left"}, {kKeys, "Left"}}},
      {"^a", {{kKeys, "ctrl+a"}}},
      {"+a", {{kKeys, "shift+a"}}},
      {"%{F4}", {{kKeys, "alt+F4"}}},
      {"+^{TAB}", {{kKeys, "shift+ctrl+Tab"}}},
      {"^,", {{kKeys, "ctrl+comma"}}},
      {"^{+}", {{kKeys, "ctrl+plus"}}},
      {"^\xc3\xa9", {{kKeys, "ctrl+U00E9"}}},
      {"^(ab)", {{kKeys, "ctrl+a"}, {kKeys, "ctrl+b"}}},
      {"+(a{ENTER})", {{kKeys, "shift+a"}, {kKeys, "shift+Return"}}},
      {"\n", {{kKeys, "Return"}}},  // %NewLine% gives CR LF: one Enter
      {"\r", {}},
      {"\t", {{kKeys, "Tab"}}},
  };
  for (const TranslationCase& c : cases) {
    SCOPED_TRACE(c.group);
    host::KeyGroupTranslation translation = host::TranslateKeyGroup(c.group);
    EXPECT_TRUE(translation.ok()) << translation.error;
    EXPECT_EQ(translation.calls, c.calls);
  }
}

TEST(KeyGroupsTest, RefusesGroupsThatAreNotKeys) {
  // Refused are empty or modifier-only groups, unknown names, function numbers outside the ones
  // accepted, two keys in one group, a bad or too large count, stray brackets, a modifier inside a
  // run, and a control character.
  const char* const groups[] = {
      "",   "^",     "+%",       "{FOO}", "{F0}", "{F17}", "{}",     "{ENTER", "()",   "^(ab",
      "ab", "{a x}", "{a 1001}", "(",     ")",    "}",     "^(a^b)", "{ 3}",   "\x01",
  };
  for (const char* group : groups) {
    SCOPED_TRACE(group);
    host::KeyGroupTranslation translation = host::TranslateKeyGroup(group);
    EXPECT_FALSE(translation.ok());
    EXPECT_TRUE(translation.calls.empty());
  }
}

}  // namespace
}  // namespace connectors
