#include "ui/entry_box_editing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using ui::EntryEdit;

constexpr char kTemplate[] = "# ChipNr=?, CodeNr=?, Time=10:07:03";

struct TypeCase {
  const char* what;
  EntryEdit before;
  char typed;
  bool shift;
  std::optional<EntryEdit> after;  // nullopt: typed as usual
};

TEST(EntryBoxEditingTest, AidsOfTheTypedCharacters) {
  const std::string t = kTemplate;
  const std::string filled = "# ChipNr=123456, CodeNr=?, Time=10:07:03";
  const std::string two = "# ChipNr=1, CodeNr=2, Time=10:07:03# ChipNr=?, CodeNr=?, Time=10:07:05";
  const TypeCase cases[] = {
      {"# in an empty box starts the template, ChipNr's ? selected", {"", 0, 0}, '#', false,
       EntryEdit{t, 9, 1}},
      {"# with Shift: the literal time placeholder", {"", 0, 0}, '#', true,
       EntryEdit{"# ChipNr=?, CodeNr=?, Time=hh:mm:ss", 9, 1}},
      {"# replacing the selected hint", {"hint text", 0, 9}, '#', false, EntryEdit{t, 9, 1}},
      {"# after a finished punch starts the next one",
       {"#1,31,10:00:00", 14, 0}, '#', false,
       EntryEdit{"#1,31,10:00:00# ChipNr=?, CodeNr=?, Time=10:07:03", 23, 1}},
      {"# in the middle is typed as usual", {"#12,31", 3, 0}, '#', false, std::nullopt},
      {", before , moves to the CodeNr value", {filled, 15, 0}, ',', false,
       EntryEdit{filled, 24, 1}},
      {", with ChipNr's ? still selected moves on", {t, 9, 1}, ',', false, EntryEdit{t, 19, 1}},
      {", before the time's , selects the whole time", {t, 19, 1}, ',', false,
       EntryEdit{t, 27, 8}},
      {", before # moves to the next punch's ChipNr", {two, 35, 0}, ',', false,
       EntryEdit{two, 44, 1}},
      {", without labels selects the next value", {"#12,31,10:00:00", 3, 0}, ',', false,
       EntryEdit{"#12,31,10:00:00", 4, 2}},
      {", at the end is typed as usual", {"#12", 3, 0}, ',', false, std::nullopt},
      {", before another character is typed as usual", {"#12,31", 2, 0}, ',', false,
       std::nullopt},
      {"other characters are typed as usual", {t, 9, 1}, '5', false, std::nullopt},
      {"a selection past the end is clamped", {"", 5, 3}, '#', false, EntryEdit{t, 9, 1}},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ui::TypeInEntryBox(c.before, c.typed, c.shift, "10:07:03"), c.after);
  }
}

TEST(EntryBoxEditingTest, EnterOnTheHintStartsTheTemplate) {
  EXPECT_EQ(ui::StartPunchTemplate(false, "10:07:03"), (EntryEdit{kTemplate, 9, 1}));
  EXPECT_EQ(ui::StartPunchTemplate(true, "10:07:03").text, "# ChipNr=?, CodeNr=?, Time=hh:mm:ss");
}

}  // namespace
