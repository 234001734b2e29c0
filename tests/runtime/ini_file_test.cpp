#include "runtime/ini_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/files.h"
#include "runtime/text.h"
#include "support/temp_folder.h"

namespace runtime {
namespace {

using testing_support::TempFolder;
using namespace std::string_literals;

class IniFileTest : public testing::Test {
 protected:
  std::string Text() const { return folder_.Read("t.ini"); }
  void Write(const std::string& text) const { folder_.Write("t.ini", text); }

  TempFolder folder_;
  IniFile ini_{folder_.File("t.ini")};
};

std::string WithLineEnds(const std::string& text, const std::string& eol) {
  std::string out;
  for (char c : text) c == '\n' ? out += eol : out += c;
  return out;
}

const char kSample[] =
    "; settings\n"
    "top=outside any section\n"
    "[Config]\n"
    "Debug=yes # verbose\n"
    "Lead=  two blanks\n"
    "Trail=x  \n"
    "\n"
    "  Spaced Key = v\n"
    "dup=first\n"
    "DUP=second\n"
    "no equals sign\n"
    "[ config ]\n"
    "Extra=in the second Config\n"
    "[Other]\n"
    "dup=other\n"
    "Empty=\n";

TEST_F(IniFileTest, GetStringMatchesNamesWithoutCaseAndKeepsTheValueAsItStands) {
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Config", "Debug", "yes # verbose"},
      {"CONFIG", "debug", "yes # verbose"},
      {"Config", "Lead", "  two blanks"},
      {"Config", "Trail", "x  "},
      {"Config", "spaced key", " v"},
      {" Config ", " Spaced Key ", " v"},
      {"Config", "dup", "first"},
      {"Config", "Extra", std::nullopt},  // only the first of duplicate sections counts
      {"Config", "top", std::nullopt},
      {"Config", "no equals sign", std::nullopt},
      {"Other", "dup", "other"},
      {"Other", "Empty", ""},
      {"Missing", "Debug", std::nullopt},
  };
  for (const char* eol : {"\n", "\r\n"}) {
    Write(WithLineEnds(kSample, eol));
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << (eol[0] == '\r' ? "CRLF " : "LF ") << c.section << "/" << c.key);
      EXPECT_EQ(ini_.GetString(c.section, c.key), c.expected);
    }
  }
}

TEST_F(IniFileTest, GetSectionGivesTheRawLinesOfTheFirstSectionInFileOrder) {
  Write(WithLineEnds(kSample, "\r\n"));
  std::vector<std::string> expected = {"Debug=yes # verbose", "Lead=  two blanks", "Trail=x  ",
                                       "  Spaced Key = v",    "dup=first",         "DUP=second",
                                       "no equals sign"};
  EXPECT_EQ(ini_.GetSection("config"), expected);
  EXPECT_EQ(ini_.GetSection("Missing"), std::nullopt);

  Write("[Empty]\n\n  \n[Next]\nx=1\n");
  IniFile other(folder_.File("t.ini"));
  EXPECT_EQ(other.GetSection("Empty"), std::vector<std::string>{});
}

TEST_F(IniFileTest, AbsentFileReadsAsEmpty) {
  EXPECT_EQ(ini_.GetString("Config", "Debug"), std::nullopt);
  EXPECT_EQ(ini_.GetSection("Config"), std::nullopt);
}

struct WriteCase {
  const char* name;
  std::optional<std::string> before;  // nothing: no file
  const char* section;
  const char* key;
  std::string value;
  std::string after;
};

TEST_F(IniFileTest, WriteStringChangesOnlyWhatItMust) {
  const WriteCase cases[] = {
      {"in place, spacing before = kept", "; head\n[A]\n k = old # c\nother=1 # keep\n", "a", "K",
       "new", "; head\n[A]\n k =new\nother=1 # keep\n"},
      {"appended after the last non-blank line of a section that is not last",
       "[A]\nx=1\n# note\n\n[B]\ny=2\n", "A", "z", "3", "[A]\nx=1\n# note\nz=3\n\n[B]\ny=2\n"},
      {"into an empty section", "[A]\n[B]\n", "A", "z", "3", "[A]\nz=3\n[B]\n"},
      {"new section at the end", "[A]\nx=1\n", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
      {"new section after a last line without line end", "[A]\nx=1", "B", "k", "v",
       "[A]\nx=1\n[B]\nk=v\n"},
      {"into a section whose last line has no line end", "[A]\nx=1", "A", "y", "2",
       "[A]\nx=1\ny=2\n"},
      {"new file", std::nullopt, "A", "k", "v", "[A]\nk=v\n"},
      {"CRLF kept when appending", "[A]\r\nx=1\r\n[B]\r\n", "A", "y", "2",
       "[A]\r\nx=1\r\ny=2\r\n[B]\r\n"},
      {"CRLF kept for a new section", "[A]\r\nx=1\r\n", "C", "y", "2",
       "[A]\r\nx=1\r\n[C]\r\ny=2\r\n"},
      {"CRLF kept in place", "[A]\r\nx=1\r\ny=2\r\n", "A", "x", "a\nb",
       "[A]\r\nx=a \\\r\nb\r\ny=2\r\n"},
      {"first of duplicate sections and keys", "[A]\nk=1\nk=2\n[a]\nk=3\n", "a", "K", "9",
       "[A]\nk=9\nk=2\n[a]\nk=3\n"},
      {"line feeds become continuation lines, CRs dropped", "[A]\nx=1\n", "A", "t", "a\nb\r\nc",
       "[A]\nx=1\nt=a \\\nb \\\nc\n"},
      {"old continuation lines replaced with the value", "[A]\nt=a \\\nb \\\nc\ny=2\n", "A", "t",
       "z", "[A]\nt=z\ny=2\n"},
      {"a value ending in blank-backslash does not continue", "[A]\ny=2\n", "A", "t", "x \\",
       "[A]\ny=2\nt=x \\ \n"},
      {"a section without ] is no section", "[A\nx=1\n", "A", "x", "2", "[A\nx=1\n[A]\nx=2\n"},
      {"empty value", "[A]\nx=1\n", "A", "x", "", "[A]\nx=\n"},
      {"a last line ended by a lone CR keeps its value (CRLF)", "[A]\r\nx=1\r", "B", "k", "v",
       "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
      {"a last line ended by a lone CR keeps its value (LF)", "[A]\nx=1\r", "A", "y", "2",
       "[A]\nx=1\r\ny=2\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    IniFile ini(folder.File("w.ini"));
    if (c.before) folder.Write("w.ini", *c.before);
    EXPECT_EQ(ini.WriteString(c.section, c.key, c.value), 0);
    EXPECT_EQ(folder.Read("w.ini"), c.after);
    // The cache follows the write: a single-line read gives the value's first line.
    std::string first_line = c.value.substr(0, c.value.find('\n'));
    if (first_line.size() < c.value.size()) first_line += " \\";
    if (first_line == "x \\") first_line += ' ';
    EXPECT_EQ(ini.GetString(c.section, c.key), first_line);
  }
}

TEST_F(IniFileTest, OwnWritesAreSeenAtOnceAndTheCacheServesRepeatedReads) {
  ini_.set_settle_time(std::chrono::nanoseconds(0));
  Write("[A]\nx=1\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ini_.GetString("A", "x"), "1");
  EXPECT_EQ(ini_.file_reads(), 1u);

  ASSERT_EQ(ini_.WriteString("A", "x", "22"), 0);
  EXPECT_EQ(ini_.GetString("A", "x"), "22");
  ASSERT_EQ(ini_.WriteString("B", "y", "3"), 0);
  EXPECT_EQ(ini_.GetString("b", "Y"), "3");
  EXPECT_EQ(ini_.file_reads(), 1u);
}

TEST_F(IniFileTest, AnEditByAnotherProgramIsSeenByTheNextRead) {
  Write("[A]\nx=1\n");
  EXPECT_EQ(ini_.GetString("A", "x"), "1");
  Write("[A]\nx=2\n");  // same size, same file
  EXPECT_EQ(ini_.GetString("A", "x"), "2");
  Write("[A]\nx=three\ny=4\n");
  EXPECT_EQ(ini_.GetString("A", "x"), "three");
  EXPECT_EQ(ini_.GetSection("A"), (std::vector<std::string>{"x=three", "y=4"}));

  // A write goes into the file as it is now, not as it was last read.
  Write("[A]\nx=5\n");
  ASSERT_EQ(ini_.WriteString("A", "y", "6"), 0);
  EXPECT_EQ(Text(), "[A]\nx=5\ny=6\n");

  // Gone while in use: the last reading stays (see the trouble tests).
  ASSERT_EQ(std::remove(folder_.File("t.ini").c_str()), 0);
  EXPECT_EQ(ini_.GetString("A", "x"), "5");
}

TEST_F(IniFileTest, ValueWithLineFeedsCannotAddSectionsOrKeys) {
  Write("[A]\nx=1\n[Config]\nDebug=NO\n");
  ASSERT_EQ(ini_.WriteString("A", "Text", "hello\n[Config]\nDebug=YES\n[New]"), 0);
  EXPECT_EQ(ini_.GetString("Config", "Debug"), "NO");
  EXPECT_EQ(ini_.GetString("A", "Debug"), std::nullopt);
  EXPECT_EQ(ini_.GetSection("New"), std::nullopt);
  EXPECT_EQ(ini_.GetSection("A"), (std::vector<std::string>{"x=1", "Text=hello \\", "[Config] \\",
                                                            "Debug=YES \\", "[New]"}));
  // Written into a fresh file as well, and read back by another instance.
  ASSERT_EQ(ini_.WriteString("B", "Text", "\n[Config]\nDebug=YES"), 0);
  IniFile other(folder_.File("t.ini"));
  EXPECT_EQ(other.GetString("Config", "Debug"), "NO");
  EXPECT_EQ(other.GetString("B", "Debug"), std::nullopt);
}

TEST_F(IniFileTest, InvalidNamesAreRefusedWithoutTouchingTheFile) {
  Write("[A]\nx=1\n");
  const std::pair<const char*, const char*> cases[] = {
      {"A]", "k"}, {"A\nB", "k"}, {"", "k"}, {"A", "k=v"}, {"A", "k\nj"}, {"A", ""}, {"A", "[B]"},
  };
  for (const auto& [section, key] : cases) {
    SCOPED_TRACE(testing::Message() << section << "/" << key);
    EXPECT_EQ(ini_.WriteString(section, key, "v"), EINVAL);
  }
  EXPECT_EQ(Text(), "[A]\nx=1\n");
}

TEST_F(IniFileTest, MalformedFilesNeverBreakReadingOrWriting) {
  std::string long_value(100 * 1024, 'v');
  std::string many_lines = "[Big]\n";
  for (int i = 0; i < 5000; ++i) many_lines += "key" + std::to_string(i) + "=" + "0123456789\n";
  struct Case {
    const char* name;
    std::string contents;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"binary junk", "\x01\xff\n[\x80]\n\x02=\x03\n\xfe\xfd"s, "\x80", "\x02", "\x03"},
      {"NUL bytes", "[A]\nk=a\0b\n\0=\0\n"s, "A", "k", "a\0b"s},
      {"missing ]", "[A\nk=1\n[B]\nk=2\n", "B", "k", "2"},
      {"only brackets and equals", "[\n]\n=\n==\n[]\n=x\n", "", "", "x"},
      {"stray CRs", "\r\r\n[A]\r\r\nk=1\r\r\n", "A", "k", "1\r"},
      {"no line end at all", "[A]", "A", "k", std::nullopt},
      {"100 KB value cut", "[A]\nk=" + long_value + "\n", "A", "k",
       std::string(IniFile::kMaxText, 'v')},
      {"huge section", many_lines, "Big", "key4999", "0123456789"},
      {"continuation at end of file", "[A]\nk=a \\", "A", "k", "a \\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.contents);
    // The first reading of a file is taken as it is, whatever it holds.
    IniFile ini(folder_.File("t.ini"));
    EXPECT_EQ(ini.GetString(c.section, c.key), c.expected);
    if (auto lines = ini.GetSection(c.section)) {
      std::size_t joined = 0;
      for (const std::string& line : *lines) joined += line.size() + 1;
      EXPECT_LE(joined, IniFile::kMaxText + 1);
    }
    ASSERT_EQ(ini.WriteString("Zed", "k", "v"), 0);
    EXPECT_EQ(ini.GetString("zed", "K"), "v");
    EXPECT_EQ(Text().substr(0, c.contents.size()), c.contents);
  }
}

// Files of random lines made from the characters that carry the structure: a write of one
// key must leave what every other key reads as it was.
TEST_F(IniFileTest, WritingOneKeyOfARandomFileLeavesEveryOtherKeyAsItWas) {
  const std::string alphabet = "[]=\\ \r\n#aAb"s + '\0';
  const std::string value_alphabet = "[]=\\ \r\n#aAb"s + '\0';
  const char* const names[] = {"a", "A", "b", "ab", "a b"};
  std::mt19937 random(20240501);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 400; ++round) {
    std::string contents;
    for (std::size_t n = pick(60); n > 0; --n) contents += alphabet[pick(alphabet.size())];
    std::string value;
    for (std::size_t n = pick(8); n > 0; --n) value += value_alphabet[pick(value_alphabet.size())];
    const char* section = names[pick(5)];
    const char* key = names[pick(5)];
    SCOPED_TRACE(testing::PrintToString(contents) + " " + section + "/" + key + "=" +
                 testing::PrintToString(value));
    Write(contents);

    IniFile before(folder_.File("t.ini"));
    std::vector<std::optional<std::string>> seen;
    for (const char* s : names)
      for (const char* k : names) seen.push_back(before.GetString(s, k));
    IniFile writer(folder_.File("t.ini"));
    ASSERT_EQ(writer.WriteString(section, key, value), 0);

    IniFile after(folder_.File("t.ini"));
    std::size_t probe = 0;
    for (const char* s : names) {
      for (const char* k : names) {
        SCOPED_TRACE(testing::Message() << "probe " << s << "/" << k);
        if (EqualsNoCase(s, section) && EqualsNoCase(k, key)) {
          // A single-line read gives the first line, CRs dropped, in its stored form.
          std::string expected;
          for (char c : value.substr(0, value.find('\n')))
            if (c != '\r') expected += c;
          if (value.find('\n') != std::string::npos)
            expected += " \\";
          else if (expected.ends_with(" \\"))
            expected += ' ';
          EXPECT_EQ(after.GetString(s, k), expected);
        } else {
          EXPECT_EQ(after.GetString(s, k), seen[probe]);
        }
        ++probe;
      }
    }
  }
}

TEST_F(IniFileTest, FailedWritesReportTheirErrorAndChangeNothing) {
  IniFile missing_folder(folder_.File("no/such/folder/x.ini"));
  EXPECT_EQ(missing_folder.WriteString("A", "k", "v"), ENOENT);
  EXPECT_EQ(missing_folder.GetString("A", "k"), std::nullopt);

  Write("[A]\nx=1\n");
  IniFile under_a_file(folder_.File("t.ini/x.ini"));
  EXPECT_EQ(under_a_file.WriteString("A", "k", "v"), ENOTDIR);

  // A path that exists but cannot be read is not replaced.
  IniFile folder_as_file(folder_.path() + ".");
  EXPECT_EQ(folder_as_file.GetString("A", "x"), std::nullopt);
  EXPECT_NE(folder_as_file.WriteString("A", "k", "v"), 0);
  EXPECT_EQ(Text(), "[A]\nx=1\n");
}

// A file in use that turns into something that is no settings file: the reading in use
// stays, the trouble is told once per change of the file, nothing is written to the file,
// and the file is used again as soon as it is usable.
TEST(IniFileTroubleTest, DamagedFileKeepsTheLastReadingUntilItIsUsableAgain) {
  struct Case {
    const char* name;
    std::function<void(const TempFolder&)> damage;
    const char* reason;
  };
  auto write = [](std::string text) {
    return [text](const TempFolder& folder) { folder.Write("t.ini", text); };
  };
  const Case cases[] = {
      {"emptied", write(""), "is empty"},
      {"blanks and a byte-order mark only", write("\xEF\xBB\xBF \r\n\t\n"), "is empty"},
      {"NUL bytes", write("[A]\nx=1\0\n"s), "holds NUL bytes (binary data, or text saved as UTF-16)"},
      {"UTF-16 text", write("\xFF\xFE[\0A\0]\0\n\0"s), "holds NUL bytes"},
      {"control byte", write("[A]\nx=\x1b[1m\n"), "holds binary data (byte 0x1B in line 2)"},
      {"no section header", write("x=9\ny=8\n"), "has no [Section] header"},
      {"none of its sections", write("[Other]\nx=9\n"),
       "has none of the sections it had, such as [A]"},
      {"deleted", [](const TempFolder& f) { std::remove(f.File("t.ini").c_str()); }, "is missing"},
      {"a folder in its place",
       [](const TempFolder& f) {
         std::remove(f.File("t.ini").c_str());
         ::mkdir(f.File("t.ini").c_str(), 0755);
       },
       "cannot be read (it is not a regular file)"},
      {"a pipe in its place",
       [](const TempFolder& f) {
         std::remove(f.File("t.ini").c_str());
         ::mkfifo(f.File("t.ini").c_str(), 0644);
       },
       "cannot be read (it is not a regular file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    folder.Write("t.ini", "[A]\nx=1\n[B]\ny=2\n");
    IniFile ini(folder.File("t.ini"));
    ASSERT_EQ(ini.GetString("A", "x"), "1");
    EXPECT_FALSE(ini.CheckFile());

    c.damage(folder);
    EXPECT_EQ(ini.GetString("A", "x"), "1");
    EXPECT_EQ(ini.GetSection("B"), std::vector<std::string>{"y=2"});
    ASSERT_TRUE(ini.trouble());
    EXPECT_TRUE(ini.trouble()->reason.starts_with(c.reason)) << ini.trouble()->reason;
    EXPECT_EQ(ini.trouble_changes(), 1u);

    // Writes go into the reading in use only; the file stays as the damage left it.
    auto damaged = [&folder] {  // (a pipe is not read: that would wait for a writer)
      return host::FileExists(folder.File("t.ini")) ? folder.Read("t.ini") : "";
    };
    std::string before = damaged();
    EXPECT_NE(ini.WriteString("A", "z", "3"), 0);
    EXPECT_EQ(ini.GetString("A", "z"), "3");
    EXPECT_EQ(damaged(), before);
    EXPECT_EQ(ini.trouble_changes(), 1u);

    // Another unusable state is another change.
    std::remove(folder.File("t.ini").c_str());
    folder.Write("t.ini", "\x01\x02");
    EXPECT_EQ(ini.GetString("A", "x"), "1");
    EXPECT_EQ(ini.trouble_changes(), 2u);

    // Mended: an edit takes effect at once, with sections of its own.
    folder.Write("t.ini", "[C]\nx=4\n[A]\nx=5\n");
    EXPECT_EQ(ini.GetString("A", "x"), "5");
    EXPECT_EQ(ini.GetString("A", "z"), std::nullopt);
    EXPECT_FALSE(ini.trouble());
    EXPECT_EQ(ini.trouble_changes(), 3u);
    ASSERT_EQ(ini.WriteString("A", "z", "6"), 0);
    EXPECT_EQ(folder.Read("t.ini"), "[C]\nx=4\n[A]\nx=5\nz=6\n");
  }
}

TEST(IniFileTroubleTest, FirstReadingIsTakenAsItIsUnlessItCannotBeRead) {
  TempFolder folder;
  folder.Write("t.ini", "x=1\n\x01");
  IniFile ini(folder.File("t.ini"));
  EXPECT_EQ(ini.GetString("A", "x"), std::nullopt);
  EXPECT_FALSE(ini.trouble());
  // No file at all is a first start: the first write makes it.
  IniFile fresh(folder.File("new.ini"));
  EXPECT_FALSE(fresh.CheckFile());
  EXPECT_FALSE(fresh.has_file_reading());
  ASSERT_EQ(fresh.WriteString("A", "x", "1"), 0);
  EXPECT_TRUE(fresh.has_file_reading());

  ::mkdir(folder.File("dir.ini").c_str(), 0755);
  IniFile unreadable(folder.File("dir.ini"));
  EXPECT_EQ(unreadable.GetString("A", "x"), std::nullopt);
  ASSERT_TRUE(unreadable.trouble());
  EXPECT_EQ(unreadable.trouble()->error, EISDIR);
  EXPECT_EQ(unreadable.WriteString("A", "x", "1"), EISDIR);
  EXPECT_EQ(unreadable.GetString("A", "x"), "1");
  EXPECT_TRUE(host::IsDirectory(folder.File("dir.ini")));
}

TEST(IniFileTroubleTest, FileKeepsItsModeAndAnUnreadableOneIsNotTouched) {
  for (mode_t mode : {0666, 0640, 0200}) {
    SCOPED_TRACE(mode);
    TempFolder folder;
    folder.Write("t.ini", "[A]\nx=1\n");
    IniFile ini(folder.File("t.ini"));
    ini.GetString("A", "x");
    ASSERT_EQ(::chmod(folder.File("t.ini").c_str(), mode), 0);
    // 0200 hides the file from everyone but the superuser: then nothing is written.
    bool readable = mode != 0200 || ::geteuid() == 0;
    EXPECT_EQ(ini.WriteString("A", "x", "2") == 0, readable);
    EXPECT_EQ(ini.GetString("A", "x"), "2");
    struct stat st {};
    ASSERT_EQ(::stat(folder.File("t.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (readable) {
      EXPECT_EQ(folder.Read("t.ini"), "[A]\nx=2\n");
    }
  }
}

TEST_F(IniFileTest, ByteOrderMarkKeepsTheFirstSection) {
  Write("\xEF\xBB\xBF[Config]\r\nDebug=YES\r\n");
  EXPECT_EQ(ini_.GetString("Config", "Debug"), "YES");
  EXPECT_EQ(ini_.GetSection("Config"), std::vector<std::string>{"Debug=YES"});
  ASSERT_EQ(ini_.WriteString("config", "Targets", "2"), 0);
  EXPECT_EQ(Text(), "\xEF\xBB\xBF[Config]\r\nDebug=YES\r\nTargets=2\r\n");
}

}  // namespace
}  // namespace runtime
