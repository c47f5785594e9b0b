#include "scanner/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testsupport/expected_matchers.h"
#include "testsupport/process_counters.h"

namespace scanner {
namespace {

using ::testing::HasSubstr;

TEST(RunQuietTest, ReportsExitStatusZeroOnly) {
  struct Case {
    std::string Program;
    std::vector<std::string> Args;
    bool Ok;
  };
  const std::vector<Case> cases = {
      {"true", {}, true},
      {"false", {}, false},
      {"sh", {"-c", "exit 3"}, false},
      {"sh", {"-c", "kill -9 $$"}, false},
      {"bvx-no-such-program", {}, false},
      {"/nonexistent/path/true", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunQuiet(c.Program, c.Args), c.Ok) << c.Program;
  }
  EXPECT_EQ(testsupport::ZombieChildCount(), 0);
}

TEST(RunOutputTest, CollectsStandardOutputWhole) {
  struct Case {
    std::string Program;
    std::vector<std::string> Args;
    std::string Output;
  };
  const std::vector<Case> cases = {
      // Arguments reach the program literally: no shell sees them.
      {"printf", {"%s|", "$HOME;", "a b", "*"}, "$HOME;|a b|*|"},
      // Standard input is the null device, so cat ends at once with nothing.
      {"cat", {}, ""},
      // Standard error is discarded, not mixed in.
      {"sh", {"-c", "echo err >&2; echo out"}, "out\n"},
  };
  for (const Case& c : cases) {
    auto out = RunOutput(c.Program, c.Args);
    ASSERT_THAT(out, testsupport::HasValue()) << c.Program;
    EXPECT_EQ(*out, c.Output) << c.Program;
  }

  auto big = RunOutput("head", {"-c", "3000000", "/dev/zero"});
  ASSERT_THAT(big, testsupport::HasValue());
  EXPECT_EQ(big->size(), 3000000u);
}

TEST(RunOutputTest, ErrorsSayWhatFailed) {
  struct Case {
    std::string Program;
    std::vector<std::string> Args;
    std::string Message;
    bool NotStarted;
  };
  const std::vector<Case> cases = {
      {"sh", {"-c", "echo partial; exit 1"}, "running sh: exit status 1", false},
      {"sh", {"-c", "kill -9 $$"}, "running sh: killed by signal 9", false},
      {"bvx-no-such-program", {}, "running bvx-no-such-program: No such file or directory", true},
      {"/dev/null", {}, "running /dev/null: Permission denied", true},
  };
  for (const Case& c : cases) {
    auto out = RunOutput(c.Program, c.Args);
    ASSERT_FALSE(out.has_value()) << c.Program;
    EXPECT_EQ(out.error().Message(), c.Message);
    EXPECT_EQ(IsNotStarted(out.error()), c.NotStarted) << c.Message;
  }
}

// A folder holding ./bvx-probe, sub/bvx-probe and bin/bvx-probe, each printing where it
// is, made the current folder for the test; PATH and the current folder come back after.
class SearchPathTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bvx-path-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_EQ(::mkdir((root_ + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root_ + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root_ + "/noexec").c_str(), 0755), 0);
    WriteProbe(root_ + "/bvx-probe", "current", 0755);
    WriteProbe(root_ + "/sub/bvx-probe", "relative", 0755);
    WriteProbe(root_ + "/bin/bvx-probe", "absolute", 0755);
    WriteProbe(root_ + "/noexec/bvx-probe", "not executable", 0644);
    const char* path = ::getenv("PATH");
    savedPath_ = path != nullptr ? std::optional<std::string>(path) : std::nullopt;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    savedCwd_ = cwd;
    ASSERT_EQ(::chdir(root_.c_str()), 0);
  }
  void TearDown() override {
    if (savedPath_) {
      ::setenv("PATH", savedPath_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    if (!savedCwd_.empty()) {
      EXPECT_EQ(::chdir(savedCwd_.c_str()), 0);
    }
    for (const char* file : {"/bvx-probe", "/sub/bvx-probe", "/bin/bvx-probe", "/noexec/bvx-probe",
                             "/sub", "/bin", "/noexec", ""}) {
      ::remove((root_ + file).c_str());
    }
  }
  static void WriteProbe(const std::string& file, const std::string& says, mode_t mode) {
    std::ofstream(file) << "#!/bin/sh\necho " << says << "\n";
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
  }
  std::string root_;
  std::optional<std::string> savedPath_;
  std::string savedCwd_;
};

TEST_F(SearchPathTest, EmptyAndRelativeEntriesAreNeverSearched) {
  struct Case {
    std::string Path;  // "/bin" and "/noexec" name the test's own folders
    std::string Output;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {":", ""},
      {".", ""},
      {"./", ""},
      {"sub", ""},
      {"::sub:.", ""},
      {"/noexec", ""},
      {":/bin", "absolute\n"},
      {".:sub:/bin", "absolute\n"},
      {"/bin/", "absolute\n"},
      {"/noexec:/bin", "absolute\n"},
  };
  for (const Case& c : cases) {
    std::string path;
    for (std::size_t start = 0; start <= c.Path.size();) {
      std::size_t end = c.Path.find(':', start);
      if (end == std::string::npos) end = c.Path.size();
      const std::string entry = c.Path.substr(start, end - start);
      if (start > 0) path += ':';
      path += entry.starts_with('/') ? root_ + entry : entry;
      start = end + 1;
    }
    ASSERT_EQ(::setenv("PATH", path.c_str(), 1), 0);
    auto out = RunOutput("bvx-probe", {});
    if (c.Output.empty()) {
      ASSERT_FALSE(out.has_value()) << path << ": ran the probe that says " << *out;
      EXPECT_TRUE(IsNotStarted(out.error())) << path;
      EXPECT_FALSE(RunQuiet("bvx-probe", {})) << path;
    } else {
      ASSERT_THAT(out, testsupport::HasValue()) << path;
      EXPECT_EQ(*out, c.Output) << path;
    }
  }
  // A program named with a slash is run as named, relative or not.
  EXPECT_EQ(RunOutput("./bvx-probe", {}).value_or(""), "current\n");
  EXPECT_EQ(RunOutput("sub/bvx-probe", {}).value_or(""), "relative\n");
  EXPECT_EQ(testsupport::ZombieChildCount(), 0);
}

TEST(RunOutputTest, ChildrenInheritNoneOfTheRunnersDescriptors) {
  // Runs on several threads at once, so each child is started while other runs hold
  // open pipes; none of those may reach it.
  std::set<std::string> allowed = testsupport::InheritableDescriptors();
  // ls opens the directory it lists itself, on the lowest number the child has free.
  for (int fd = 0;; ++fd) {
    if (!allowed.contains(std::to_string(fd))) {
      allowed.insert(std::to_string(fd));
      break;
    }
  }
  constexpr int kThreads = 8;
  std::vector<std::string> leaks(kThreads);
  // UBSan's vptr check, on a type it has not seen yet, probes memory through a pipe of its
  // own opened without close-on-exec, and a child spawned meanwhile inherits it. The
  // threads' start (a virtual call) is checked so: all have started before any spawns,
  // and their bodies split lines by hand instead of through a string stream.
  std::latch started(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &allowed, &leaks, &started] {
        started.arrive_and_wait();
        for (int i = 0; i < 20; ++i) {
          auto out = RunOutput("ls", {"/proc/self/fd"});
          if (!out) {
            leaks[t] += out.error().Message() + ";";
            continue;
          }
          std::string_view rest = *out;
          while (!rest.empty()) {
            const std::string fd(rest.substr(0, rest.find('\n')));
            rest.remove_prefix(std::min(rest.size(), fd.size() + 1));
            if (!allowed.contains(fd)) leaks[t] += fd + " ";
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(leaks[t], "") << "thread " << t;
}

TEST(RunOutputTest, ConcurrentRunsKeepTheirOwnOutputAndLeaveNothingBehind) {
  const int fdsBefore = testsupport::OpenDescriptorCount();
  constexpr int kThreads = 32;
  constexpr int kRunsEach = 5;
  std::vector<int> wrong(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &wrong] {
        for (int i = 0; i < kRunsEach; ++i) {
          const std::string text = std::to_string(t) + "-" + std::to_string(i);
          auto out = RunOutput("echo", {text});
          if (!out || *out != text + "\n") ++wrong[t];
          if (RunQuiet("false", {})) ++wrong[t];
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(testsupport::ZombieChildCount(), 0);
  EXPECT_EQ(testsupport::OpenDescriptorCount(), fdsBefore);
}

}  // namespace
}  // namespace scanner

namespace scanner {
namespace {

using Clock = LineChild::Clock;
using namespace std::chrono_literals;

TEST(LineChildTest, ReadsWholeLinesThenTheEndAndTheStatus) {
  const int fdsBefore = testsupport::OpenDescriptorCount();
  {
    auto child = LineChild::Start("sh", {"-c",
                                         "printf 'one\\ntwo\\n'; sleep 0.05; printf "
                                         "'three\\ncut'; exit 4"});
    ASSERT_TRUE(child.has_value()) << child.error().Message();
    std::vector<std::string> lines;
    for (;;) {
      auto line = child->ReadLine(16, Clock::now() + 10s);
      ASSERT_TRUE(line.has_value()) << line.error().Message();
      if (!*line) break;
      lines.push_back(**line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"})) << "a cut-off line is none";
    const auto finished = child->Finish();
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().Message(), "exit status 4");
    const auto again = child->Finish();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().Message(), "exit status 4") << "the same answer, without a wait";
  }
  EXPECT_EQ(testsupport::ZombieChildCount(), 0);
  EXPECT_EQ(testsupport::OpenDescriptorCount(), fdsBefore);
}

TEST(LineChildTest, ItsInputStaysOpenUntilFinishOrDrop) {
  // cat ends only when its input closes: Finish closes it first, then waits.
  auto child = LineChild::Start("cat", {});
  ASSERT_TRUE(child.has_value());
  const auto silent = child->ReadLine(16, Clock::now() + 100ms);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().Message(), "no line before the deadline");
  EXPECT_TRUE(child->Finish().has_value());
  EXPECT_EQ(testsupport::ZombieChildCount(), 0);
}

TEST(LineChildTest, AnOverlongLineEndsTheReading) {
  auto child = LineChild::Start("sh", {"-c", "printf 'short\\n0123456789abcdefXYZ\\nlater\\n'"});
  ASSERT_TRUE(child.has_value());
  const auto first = child->ReadLine(16, Clock::now() + 10s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, std::optional<std::string>("short"));
  const auto tooLong = child->ReadLine(16, Clock::now() + 10s);
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().Message(), "a line longer than 16 bytes");
  const auto after = child->ReadLine(16, Clock::now() + 10s);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, std::nullopt) << "nothing after it is read";
}

TEST(LineChildTest, KillFromAnotherThreadEndsABlockedReadAndDropReapsIt) {
  {
    auto child = LineChild::Start("sleep", {"30"});
    ASSERT_TRUE(child.has_value());
    std::jthread killer([&child] {
      std::this_thread::sleep_for(50ms);
      child->Kill();
    });
    const auto read = child->ReadLine(16, Clock::now() + 20s);
    ASSERT_TRUE(read.has_value()) << read.error().Message();
    EXPECT_EQ(*read, std::nullopt);
    killer.join();
    const auto finished = child->Finish();
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().Message(), "killed by signal 9");
  }
  {
    // Dropped while it runs: killed and reaped on the way out.
    auto child = LineChild::Start("sleep", {"30"});
    ASSERT_TRUE(child.has_value());
  }
  EXPECT_EQ(testsupport::ZombieChildCount(), 0);
}

TEST(LineChildTest, AProgramThatCannotStartSaysSo) {
  const auto child = LineChild::Start("bvx-no-such-program", {});
  ASSERT_FALSE(child.has_value());
  EXPECT_TRUE(IsNotStarted(child.error()));
  EXPECT_EQ(child.error().Message(), "running bvx-no-such-program: No such file or directory");
}

}  // namespace
}  // namespace scanner
