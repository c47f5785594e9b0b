// Lists real interfaces made for the test inside a network namespace of its own, so the
// expected list is known exactly. Listing sends nothing on the wire. The peers of the
// veth pairs stay down and carry no address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nic/nic.h"

namespace nic {
namespace {

constexpr const char* kNamespace = BVX_NIC_NAMESPACE;

bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

class NamespaceList : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      const char* ci = std::getenv("CI");
      if (ci == nullptr || std::string(ci) != "true") {
        GTEST_SKIP() << "needs root to create a network namespace";
      }
      FAIL() << "needs root to create a network namespace (CI=true)";
    }
    RunCommand(std::string("ip netns del ") + kNamespace + " 2>/dev/null");
    const std::string ns = std::string("ip -n ") + kNamespace + " ";
    const std::vector<std::string> steps = {
        std::string("ip netns add ") + kNamespace,
        ns + "link set lo up",
        // Two IPv4 addresses and a link-local one on one interface.
        ns + "link add d0 type veth peer name p0",
        ns + "link set d0 addrgenmode none address 02:00:00:00:00:01 up",
        ns + "addr add 10.10.0.5/24 dev d0",
        ns + "addr add 169.254.3.3/16 dev d0",
        ns + "addr add 10.20.1.7/16 dev d0",
        // A labelled address is still d0's: same name, same MAC.
        ns + "addr add 10.30.0.9/24 dev d0 label d0:lab",
        // IPv6 beside them: a link-local and a global address, the kernel's order kept.
        ns + "addr add fe80::5/64 dev d0 nodad",
        ns + "addr add 2001:db8:1::5/64 dev d0 nodad",
        // A down interface with an address.
        ns + "link add d1 type veth peer name p1",
        ns + "addr add 10.11.0.1/24 dev d1",
        // An interface with IPv6 only.
        ns + "link add d2 type veth peer name p2",
        ns + "link set d2 addrgenmode none up",
        ns + "addr add fd00::1/64 dev d2 nodad",
        // A name that reads as wireless.
        ns + "link add wl0 type veth peer name pw0",
        ns + "link set wl0 addrgenmode none up",
        ns + "addr add 10.12.0.1/30 dev wl0",
        // Labelled so that the label reads as wireless while the interface does not.
        ns + "link add e3 type veth peer name p3",
        ns + "link set e3 addrgenmode none address 02:00:00:00:00:03 up",
        ns + "addr add 10.13.0.1/24 dev e3 label e3:wlan",
        // Default routes: two out of d0 (the lower metric wins), one out of wl0, and one
        // out of e3 in a table of its own only.
        ns + "route add default via 10.10.0.1 dev d0 metric 100",
        ns + "route add default via 10.10.0.254 dev d0 metric 10",
        ns + "route add default via 10.12.0.2 dev wl0 metric 50",
        ns + "route add default via 10.13.0.7 dev e3 table 100",
    };
    for (const auto& step : steps) ASSERT_TRUE(RunCommand(step)) << step;
  }
  void TearDown() override {
    RunCommand(std::string("ip netns del ") + kNamespace + " 2>/dev/null");
  }

  // Runs `call` on a thread that has joined the namespace; the rest of the process stays put.
  template <class T>
  std::expected<T, base::Error> InNamespace(
      const std::function<std::expected<T, base::Error>()>& call) {
    std::expected<T, base::Error> result = std::unexpected(base::Error("not run"));
    std::thread worker([&] {
      int fd = open((std::string("/run/netns/") + kNamespace).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        result = std::unexpected(base::Error("joining the namespace failed"));
      } else {
        result = call();
      }
      if (fd >= 0) close(fd);
    });
    worker.join();
    return result;
  }

  std::expected<std::vector<Interface>, base::Error> ListInNamespace() {
    return InNamespace<std::vector<Interface>>([] { return List(); });
  }
};

TEST_F(NamespaceList, ListsExactlyTheUsableAddresses) {
  auto list = ListInNamespace();
  ASSERT_TRUE(list.has_value()) << list.error().Message();
  std::vector<std::string> got;
  for (const auto& i : *list) {
    got.push_back(i.Name + " " + i.IP.String() + " " + i.CIDR() + " " +
                  std::to_string(i.HostCount()) + (i.IsWireless ? " wireless" : ""));
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "d0 10.10.0.5 10.10.0.0/24 254", "d0 10.20.1.7 10.20.0.0/16 65534",
                     "d0 10.30.0.9 10.30.0.0/24 254", "wl0 10.12.0.1 10.12.0.0/30 2 wireless",
                     "e3 10.13.0.1 10.13.0.0/24 254"}));
  ASSERT_EQ(list->size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*list)[i].MAC, (HardwareAddr{0x02, 0, 0, 0, 0, 0x01})) << got[i];
  }
  EXPECT_EQ((*list)[4].MAC, (HardwareAddr{0x02, 0, 0, 0, 0, 0x03}));
}

TEST_F(NamespaceList, CarriesEachInterfacesIPv6Addresses) {
  auto list = ListInNamespace();
  ASSERT_TRUE(list.has_value()) << list.error().Message();
  ASSERT_FALSE(list->empty());
  std::vector<std::string> got;
  for (const auto& addr : list->front().IPv6) {
    got.push_back(addr.IP.String() + "/" + std::to_string(addr.PrefixLength) +
                  (addr.Temporary ? " temporary" : ""));
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"2001:db8:1::5/64", "fe80::5/64"}));
  for (const auto& iface : *list) {
    if (iface.Name != "d0") {
      EXPECT_TRUE(iface.IPv6.empty()) << iface.Name;
    }
  }
}

// The gateway of each interface's default route, as the kernel's route dump gives it.
TEST_F(NamespaceList, FindsEachInterfacesDefaultGateway) {
  using Gateway = std::optional<IPv4Address>;
  const auto gatewayOf = [this](const char* name) {
    return InNamespace<Gateway>([name]() -> std::expected<Gateway, base::Error> {
      const auto link = FindLink(name);
      if (!link) return std::unexpected(base::Error(std::string("no link ") + name));
      return DefaultGateway(link->Index);
    });
  };
  const std::pair<const char*, Gateway> cases[] = {
      {"d0", IPv4Address(10, 10, 0, 254)},  // the lower metric of two
      {"wl0", IPv4Address(10, 12, 0, 2)},
      {"e3", std::nullopt},  // its default route is in another table
      {"d2", std::nullopt},  // none at all
  };
  for (const auto& [name, want] : cases) {
    const auto got = gatewayOf(name);
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error().Message();
    EXPECT_EQ(*got, want) << name;
  }
}

}  // namespace
}  // namespace nic
