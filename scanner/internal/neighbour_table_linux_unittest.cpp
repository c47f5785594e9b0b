// Reading the kernel's neighbour-table dump: the IPv4 table's own message among the
// interfaces' and other families' ones, replies to other requests, the dump's end, and
// cut-off or error replies. Reading neighbour entries and link changes, of the dump and
// of events, into typed values.
#include "scanner/internal/neighbour_table_linux.h"

#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/socket_io.h"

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

// An RTM_NEWNEIGH (or `type`) message of `family` for `ifindex` with `state` and the
// attributes given.
Bytes NeighbourMessage(std::uint16_t type, unsigned char family, int ifindex, std::uint16_t state,
                       const std::vector<Bytes>& attributes, std::uint32_t sequence = 0) {
  Bytes body;
  ndmsg message{};
  message.ndm_family = family;
  message.ndm_ifindex = ifindex;
  message.ndm_state = state;
  Append(body, message);
  for (const Bytes& attribute : attributes)
    body.insert(body.end(), attribute.begin(), attribute.end());
  return Message(type, body, sequence);
}

const Bytes kDst = Attribute(NDA_DST, Bytes{10, 77, 14, 5});
const Bytes kLladdr = Attribute(NDA_LLADDR, Bytes{0x00, 0x03, 0x93, 0x77, 0x0e, 0x05});
const nic::MacAddress kMAC({0x00, 0x03, 0x93, 0x77, 0x0e, 0x05});

Bytes LinkMessageBytes(std::uint16_t type, int ifindex, unsigned flags,
                       std::uint32_t sequence = 0) {
  Bytes body;
  ifinfomsg message{};
  message.ifi_index = ifindex;
  message.ifi_flags = flags;
  Append(body, message);
  return Message(type, body, sequence);
}

struct Read {
  std::vector<Neighbour> Entries;
  std::vector<LinkMessage> Links;
  DumpProgress Progress = DumpProgress::kMore;
};

Read ReadAll(const Bytes& datagram) {
  Read out;
  out.Progress = ReadRouteDatagram(
      datagram, kSequence,
      {.OnNeighbour = [&](const Neighbour& entry) { out.Entries.push_back(entry); },
       .OnLink = [&](const LinkMessage& link) { out.Links.push_back(link); }});
  return out;
}

TEST(NeighbourMessages, ReadEntriesOfTheDumpAndOfEventsAsTypedValues) {
  Bytes cutAttribute = NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_REACHABLE, {kDst, kLladdr});
  cutAttribute[sizeof(nlmsghdr) + sizeof(ndmsg)] = 200;  // rta_len beyond the message
  const auto entry = [](NeighbourState state, std::optional<nic::MacAddress> mac = kMAC,
                        bool removed = false) {
    return Neighbour{.IP = nic::IPv4Address(10, 77, 14, 5),
                     .MAC = mac,
                     .State = state,
                     .IfIndex = 2,
                     .Removed = removed};
  };
  const struct {
    const char* Label;
    Bytes Datagram;
    std::vector<Neighbour> Want;
  } kCases[] = {
      {"reachable, from the dump",
       NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_REACHABLE, {kDst, kLladdr}, kSequence),
       {entry(NeighbourState::kReachable)}},
      {"stale, an event",
       NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_STALE, {kDst, kLladdr}),
       {entry(NeighbourState::kStale)}},
      {"delay",
       NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_DELAY, {kDst, kLladdr}),
       {entry(NeighbourState::kDelay)}},
      {"probe",
       NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_PROBE, {kDst, kLladdr}),
       {entry(NeighbourState::kProbe)}},
      {"permanent",
       NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_PERMANENT, {kDst, kLladdr}),
       {entry(NeighbourState::kPermanent)}},
      {"no-ARP beside reachable",
       NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_NOARP | NUD_REACHABLE, {kDst}),
       {entry(NeighbourState::kNoArp, std::nullopt)}},
      {"incomplete: no address yet",
       NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_INCOMPLETE, {kDst}),
       {entry(NeighbourState::kIncomplete, std::nullopt)}},
      {"failed",
       NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_FAILED, {kDst}),
       {entry(NeighbourState::kFailed, std::nullopt)}},
      {"removed",
       NeighbourMessage(RTM_DELNEIGH, AF_INET, 2, NUD_STALE, {kDst, kLladdr}),
       {entry(NeighbourState::kStale, kMAC, true)}},
      {"a link address that is not Ethernet's",
       NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_REACHABLE,
                        {kDst, Attribute(NDA_LLADDR, Bytes(20, 0x11))}),
       {entry(NeighbourState::kReachable, std::nullopt)}},
      {"IPv6: not an IPv4 entry",
       NeighbourMessage(RTM_NEWNEIGH, AF_INET6, 2, NUD_REACHABLE,
                        {Attribute(NDA_DST, Bytes(16, 0xfe)), kLladdr}),
       {}},
      {"without a destination",
       NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_REACHABLE, {kLladdr}),
       {}},
      {"a destination of the wrong length",
       NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_REACHABLE,
                        {Attribute(NDA_DST, Bytes{10, 77, 14}), kLladdr}),
       {}},
      {"an attribute longer than its message", cutAttribute, {}},
      {"another request's answer",
       NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_REACHABLE, {kDst, kLladdr}, kSequence + 1),
       {}},
      {"two in one datagram, in order",
       Join({NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_STALE, {kDst, kLladdr}),
             NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_REACHABLE, {kDst, kLladdr})}),
       {entry(NeighbourState::kStale), entry(NeighbourState::kReachable)}},
  };
  for (const auto& c : kCases) {
    const Read read = ReadAll(c.Datagram);
    EXPECT_EQ(read.Entries, c.Want) << c.Label;
    EXPECT_EQ(read.Progress, DumpProgress::kMore) << c.Label;
  }
}

TEST(NeighbourMessages, TheDumpEndsOrFailsOnlyByItsOwnSequence) {
  const Bytes entry = NeighbourMessage(RTM_NEWNEIGH, AF_INET, 2, NUD_REACHABLE, {kDst}, kSequence);
  EXPECT_EQ(ReadAll(Join({entry, Done()})).Progress, DumpProgress::kDone);
  EXPECT_EQ(ReadAll(Join({entry, Done()})).Entries.size(), 1u);
  EXPECT_EQ(ReadAll(Done(kSequence + 1)).Progress, DumpProgress::kMore);
  EXPECT_EQ(ReadAll(Message(NLMSG_ERROR, Value(nlmsgerr{.error = -EBUSY, .msg = {}}))).Progress,
            DumpProgress::kFailed);
  EXPECT_EQ(
      ReadAll(Message(NLMSG_ERROR, Value(nlmsgerr{.error = -EBUSY, .msg = {}}), kSequence + 1))
          .Progress,
      DumpProgress::kMore);
  Bytes cutHeader = entry;
  cutHeader.resize(10);
  const Read cut = ReadAll(Join({entry, cutHeader}));
  EXPECT_EQ(cut.Entries.size(), 1u) << "what came before a cut-off header is kept";
  EXPECT_EQ(cut.Progress, DumpProgress::kMore);
}

TEST(NeighbourMessages, LinkChangesSayWhetherTheLinkIsUpOrGone) {
  const Read read =
      ReadAll(Join({LinkMessageBytes(RTM_NEWLINK, 4, IFF_UP | IFF_RUNNING),
                    LinkMessageBytes(RTM_NEWLINK, 4, IFF_UP), LinkMessageBytes(RTM_NEWLINK, 4, 0),
                    LinkMessageBytes(RTM_DELLINK, 4, IFF_UP | IFF_RUNNING)}));
  ASSERT_EQ(read.Links.size(), 4u);
  EXPECT_TRUE(read.Links[0].Up);
  EXPECT_FALSE(read.Links[1].Up) << "up without a carrier";
  EXPECT_FALSE(read.Links[2].Up);
  EXPECT_TRUE(read.Links[3].Removed);
  EXPECT_EQ(read.Links[3].IfIndex, 4);
}

TEST(NeighbourMessages, TheKernelsOwnTableReadsBackThroughTheSocket) {
  // Reads this namespace's real table; in a fresh namespace it may be empty, but the
  // dump must end.
  auto socket = NeighbourSocket::Open();
  ASSERT_TRUE(socket.has_value()) << socket.error().Message();
  ASSERT_TRUE(socket->RequestDump(kSequence).has_value());
  DumpProgress progress = DumpProgress::kMore;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (progress == DumpProgress::kMore && std::chrono::steady_clock::now() < deadline) {
    base::WaitReady(socket->Fd(), POLLIN, deadline);
    progress = socket->ReadWaiting(kSequence, {}).Dump;
  }
  EXPECT_EQ(progress, DumpProgress::kDone);
}

}  // namespace
}  // namespace scanner::detail
