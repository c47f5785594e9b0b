// Counters tests use to show that nothing is left behind: children that exited
// without being waited for, and descriptors this process holds open.
//
//   const int fdsBefore = testsupport::OpenDescriptorCount();
//   RunTheThing();
//   EXPECT_EQ(testsupport::ZombieChildCount(), 0);
//   EXPECT_EQ(testsupport::OpenDescriptorCount(), fdsBefore);
#pragma once

#include <set>
#include <string>

namespace testsupport {

// Children of this process that have exited but were not waited for; -1 when /proc
// cannot be read.
int ZombieChildCount();

// Descriptors open in this process, not counting the one used to list them.
int OpenDescriptorCount();

// Numbers of the descriptors a child started now would inherit (those without
// close-on-exec), always including 0, 1 and 2.
std::set<std::string> InheritableDescriptors();

}  // namespace testsupport
