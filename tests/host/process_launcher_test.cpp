#include "host/process_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace host {
namespace {

using testing_support::TempFolder;

TEST(SplitShellWordsTest, WordsAsAShellSplitsThem) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"-a  b\tc", {"-a", "b", "c"}},
      {"'two words' \"and three words\"", {"two words", "and three words"}},
      {"'$HOME \\n \"x\"'", {"$HOME \\n \"x\""}},
      {R"("a \"quoted\" \\ \$ \n")", {R"(a "quoted" \ $ \n)"}},
      {R"(a\ b \'c)", {"a b", "'c"}},
      {"pre'mid dle'\"post\"", {"premid dlepost"}},
      {"'' \"\"", {"", ""}},
      {"-c 'echo ChipNr=1, CodeNr=31; sleep 3'", {"-c", "echo ChipNr=1, CodeNr=31; sleep 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::vector<std::string>> words = SplitShellWords(c.text);
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(*words, c.words);
  }
  for (const char* unclosed : {"'abc", "a \"b", "\"a\\\""}) {
    SCOPED_TRACE(unclosed);
    EXPECT_FALSE(SplitShellWords(unclosed).has_value());
  }
}

class ProcessLauncherTest : public testing::Test {
 protected:
  // A shell script in the temporary folder, executable or not.
  std::string Script(const std::string& name, const std::string& body, bool executable = true) {
    folder.Write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(folder.File(name).c_str(), executable ? 0755 : 0644);
    return folder.File(name);
  }
  // Waits up to 5 s for a file a started program writes (complete when it ends in a newline).
  std::string AwaitFile(const std::string& name) {
    for (int i = 0; i < 500; ++i) {
      std::string text = folder.Read(name);
      if (!text.empty() && text.back() == '\n') return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  TempFolder folder;
};

TEST_F(ProcessLauncherTest, RunsProgramByQuotedPathWithParameters) {
  std::string script = Script("my tool.sh", "printf '%s|' \"$@\" > \"$1\"; echo >> \"$1\"");
  SpawnProcessLauncher launcher;
  std::string out = folder.File("args.txt");

  EXPECT_EQ(launcher.Launch("\"" + script + "\"", "'" + out + "' \"two words\" x\\ y"), 0);

  EXPECT_EQ(AwaitFile("args.txt"), out + "|two words|x y|\n");
}

TEST_F(ProcessLauncherTest, ChildHasQuietInputAndDefaultSignals) {
  // Input is /dev/null (read gives end of file at once); SIGPIPE is not ignored even when
  // the launching program ignores it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);
  std::string script = Script("probe.sh",
                              "read line; echo \"read=$?\" > \"$1.tmp\"; "
                              "grep SigIgn /proc/$$/status >> \"$1.tmp\"; mv \"$1.tmp\" \"$1\"");
  SpawnProcessLauncher launcher;
  EXPECT_EQ(launcher.Launch(script, folder.File("probe.txt")), 0);
  std::string probe = AwaitFile("probe.txt");
  ::sigaction(SIGPIPE, &previous, nullptr);

  EXPECT_EQ(probe.substr(0, 7), "read=1\n");
  // SIGPIPE is signal 13: bit 0x1000 of the ignored set.
  std::size_t mask_at = probe.find("SigIgn:");
  ASSERT_NE(mask_at, std::string::npos);
  unsigned long long ignored = std::stoull(probe.substr(mask_at + 7), nullptr, 16);
  EXPECT_EQ(ignored & 0x1000ULL, 0ULL);
}

TEST_F(ProcessLauncherTest, DocumentsAndUrlsGoToTheOpener) {
  std::string opener = Script("opener.sh", "echo \"$@\" >> \"$(dirname \"$0\")/opened.txt\"");
  folder.Write("report.txt", "a document");
  ::mkdir(folder.File("sub").c_str(), 0755);
  SpawnProcessLauncher launcher(opener);

  // One at a time, so that the lines arrive in order.
  const std::string documents[] = {folder.File("report.txt"), "https://example.org/x?a=1",
                                   "mailto:office@example.org", folder.File("sub")};
  std::string expected;
  for (const std::string& document : documents) {
    EXPECT_EQ(launcher.Launch(document, "-ignored"), 0);
    expected += document + "\n";
    for (int i = 0; i < 500 && folder.Read("opened.txt") != expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(folder.Read("opened.txt"), expected);
}

TEST_F(ProcessLauncherTest, FailuresAreErrorNumbers) {
  SpawnProcessLauncher launcher;
  EXPECT_EQ(launcher.Launch("zeb-no-such-program-4711", "-a"), ENOENT);
  EXPECT_EQ(launcher.Launch(folder.File("missing.sh"), ""), ENOENT);
  EXPECT_EQ(launcher.Launch("\"\"", ""), ENOENT);
  EXPECT_EQ(launcher.Launch("sh", "-c 'unclosed"), EINVAL);
  // A document without an opener.
  folder.Write("report.txt", "a document");
  SpawnProcessLauncher no_opener("zeb-no-such-opener-4711");
  EXPECT_EQ(no_opener.Launch(folder.File("report.txt"), ""), ENOENT);
  EXPECT_EQ(no_opener.ReapFinished(), 0U);
}

TEST_F(ProcessLauncherTest, EndedChildrenAreCollected) {
  SpawnProcessLauncher launcher;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(launcher.Launch("true", ""), 0);
  std::size_t running = launcher.ReapFinished();
  for (int i = 0; i < 500 && running > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running = launcher.ReapFinished();
  }
  EXPECT_EQ(running, 0U);
}

}  // namespace
}  // namespace host
