// Reading the kernel's neighbour-table dump: the IPv4 table's own message among the
// interfaces' and other families' ones, replies to other requests, the dump's end, and
// cut-off or error replies.
#include "scanner/internal/neighbour_table_linux.h"

#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

namespace scanner::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kSequence = 7;

void Pad(Bytes& bytes) { bytes.resize((bytes.size() + 3) & ~std::size_t{3}); }

template <class T>
void Append(Bytes& bytes, const T& value) {
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
  bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

Bytes Attribute(unsigned short type, const Bytes& payload) {
  Bytes bytes;
  Append(bytes, rtattr{static_cast<unsigned short>(sizeof(rtattr) + payload.size()), type});
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  Pad(bytes);
  return bytes;
}

template <class T>
Bytes Value(const T& value) {
  Bytes bytes;
  Append(bytes, value);
  return bytes;
}

Bytes Name(const std::string& name) { return Bytes(name.c_str(), name.c_str() + name.size() + 1); }

Bytes Message(std::uint16_t type, const Bytes& body, std::uint32_t sequence = kSequence) {
  Bytes bytes;
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(sizeof(nlmsghdr) + body.size());
  header.nlmsg_type = type;
  header.nlmsg_flags = NLM_F_MULTI;
  header.nlmsg_seq = sequence;
  Append(bytes, header);
  bytes.insert(bytes.end(), body.begin(), body.end());
  Pad(bytes);
  return bytes;
}

// An RTM_NEWNEIGHTBL message of `family` with the attributes given.
Bytes TableMessage(unsigned char family, const std::vector<Bytes>& attributes,
                   std::uint32_t sequence = kSequence) {
  Bytes body;
  ndtmsg message{};
  message.ndtm_family = family;
  Append(body, message);
  for (const Bytes& attribute : attributes)
    body.insert(body.end(), attribute.begin(), attribute.end());
  return Message(RTM_NEWNEIGHTBL, body, sequence);
}

// The IPv4 table's own message as the kernel sends it first.
Bytes ArpTable(std::uint32_t entries, std::uint32_t thresh2 = 131072,
               std::uint32_t sequence = kSequence) {
  ndt_config config{};
  config.ndtc_key_len = 4;
  config.ndtc_entries = entries;
  return TableMessage(
      AF_INET,
      {Attribute(NDTA_NAME, Name("arp_cache")), Attribute(NDTA_THRESH1, Value(std::uint32_t{128})),
       Attribute(NDTA_THRESH2, Value(thresh2)),
       Attribute(NDTA_THRESH3, Value(std::uint32_t{262144})), Attribute(NDTA_CONFIG, Value(config)),
       Attribute(NDTA_PARMS, Attribute(NDTPA_BASE_REACHABLE_TIME, Value(std::uint64_t{30000})))},
      sequence);
}

// One interface's parameters: named like the table, without thresholds or NDTA_CONFIG.
Bytes InterfaceParameters() {
  return TableMessage(AF_INET, {Attribute(NDTA_NAME, Name("arp_cache")),
                                Attribute(NDTA_PARMS, Attribute(NDTPA_IFINDEX, Value(2u)))});
}

Bytes Done(std::uint32_t sequence = kSequence) { return Message(NLMSG_DONE, Value(0), sequence); }

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const ArpTableReport kExpected{.GCThresh1 = 128,
                               .GCThresh2 = 131072,
                               .GCThresh3 = 262144,
                               .Entries = 42,
                               .BaseReachableTime = std::chrono::milliseconds(30000)};

TEST(NeighbourTableDump, FindsTheIPv4TableAmongTheOtherMessages) {
  const Bytes ipv6 = TableMessage(
      AF_INET6, {Attribute(NDTA_NAME, Name("ndisc_cache")), Attribute(NDTA_THRESH1, Value(1u)),
                 Attribute(NDTA_THRESH2, Value(2u)), Attribute(NDTA_THRESH3, Value(3u)),
                 Attribute(NDTA_CONFIG, Value(ndt_config{}))});
  std::optional<ArpTableReport> report;
  EXPECT_EQ(ReadNeighbourTableDatagram(Join({ArpTable(9, 512, kSequence + 1), ipv6, ArpTable(42),
                                             InterfaceParameters(), Done()}),
                                       kSequence, report),
            DumpProgress::kDone);
  EXPECT_EQ(report, kExpected) << "the other request's table and the IPv6 table are not it";
}

TEST(NeighbourTableDump, ADumpGoesOnOverSeveralDatagrams) {
  std::optional<ArpTableReport> report;
  EXPECT_EQ(ReadNeighbourTableDatagram(ArpTable(42), kSequence, report), DumpProgress::kMore);
  EXPECT_EQ(ReadNeighbourTableDatagram(Join({InterfaceParameters(), Done(kSequence + 1)}),
                                       kSequence, report),
            DumpProgress::kMore)
      << "another request's end is not this dump's";
  EXPECT_EQ(ReadNeighbourTableDatagram(Done(), kSequence, report), DumpProgress::kDone);
  EXPECT_EQ(report, kExpected);
}

TEST(NeighbourTableDump, BrokenOrErrorRepliesFail) {
  Bytes cutMessage = ArpTable(42);
  cutMessage.resize(cutMessage.size() - 8);  // the header still counts the whole message
  Bytes cutHeader = ArpTable(42);
  cutHeader.resize(10);
  Bytes longAttribute = TableMessage(AF_INET, {Attribute(NDTA_NAME, Name("arp_cache"))});
  longAttribute[sizeof(nlmsghdr) + sizeof(ndtmsg)] = 200;  // rta_len beyond the message
  const struct {
    const char* Label;
    Bytes Datagram;
  } kCases[] = {
      {"an error reply", Message(NLMSG_ERROR, Value(nlmsgerr{.error = -EPERM, .msg = {}}))},
      {"a message cut off", cutMessage},
      {"a header cut off", cutHeader},
      {"an attribute longer than its message", longAttribute},
  };
  for (const auto& c : kCases) {
    std::optional<ArpTableReport> report;
    EXPECT_EQ(ReadNeighbourTableDatagram(c.Datagram, kSequence, report), DumpProgress::kFailed)
        << c.Label;
  }
}

TEST(NeighbourTableDump, ATableMessageWithoutItsThresholdsIsNotTheReport) {
  ndt_config config{};
  config.ndtc_entries = 5;
  std::optional<ArpTableReport> report;
  EXPECT_EQ(ReadNeighbourTableDatagram(
                Join({TableMessage(AF_INET, {Attribute(NDTA_NAME, Name("arp_cache")),
                                             Attribute(NDTA_CONFIG, Value(config))}),
                      Done()}),
                kSequence, report),
            DumpProgress::kDone);
  EXPECT_FALSE(report.has_value());
}

}  // namespace
}  // namespace scanner::detail
