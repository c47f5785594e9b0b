#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <expected>
#include <string>

#include "base/unique_fd.h"
#include "testsupport/expected_matchers.h"
#include "testsupport/process_counters.h"

namespace testsupport {
namespace {

using ::testing::Not;

TEST(ExpectedMatchers, ValueAndErrorText) {
  const std::expected<int, base::Error> value = 3;
  const std::expected<int, base::Error> error =
      std::unexpected(base::Error::Wrap("listing interfaces", base::Error("no such device")));
  const std::expected<int, std::string> textError = std::unexpected(std::string("bad flag -x"));

  EXPECT_THAT(value, HasValue());
  EXPECT_THAT(error, Not(HasValue()));
  EXPECT_THAT(error, HasError("listing interfaces: no such"));
  EXPECT_THAT(error, HasError(""));
  EXPECT_THAT(error, Not(HasError("timed out")));
  EXPECT_THAT(value, Not(HasError("")));
  EXPECT_THAT(textError, HasError("-x"));

  // A failure names the error it found.
  testing::StringMatchResultListener listener;
  EXPECT_FALSE(testing::ExplainMatchResult(HasValue(), error, &listener));
  EXPECT_EQ(listener.str(), "holds the error \"listing interfaces: no such device\"");
}

TEST(ProcessCounters, SeeADescriptorAndAZombie) {
  const int before = OpenDescriptorCount();
  const auto inheritableBefore = InheritableDescriptors();
  {
    base::UniqueFd closing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    base::UniqueFd inherited(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(closing.Valid() && inherited.Valid());
    EXPECT_EQ(OpenDescriptorCount(), before + 2);
    EXPECT_TRUE(InheritableDescriptors().contains(std::to_string(inherited.Get())));
    EXPECT_FALSE(InheritableDescriptors().contains(std::to_string(closing.Get())));
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
  EXPECT_EQ(InheritableDescriptors(), inheritableBefore);

  EXPECT_EQ(ZombieChildCount(), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // The child shows as a zombie until it is waited for; siginfo_t lets it be seen
  // without reaping it.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(ZombieChildCount(), 1);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(ZombieChildCount(), 0);
}

}  // namespace
}  // namespace testsupport
