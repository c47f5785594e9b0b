#include "identity/dns_sd_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "identity/classify.h"
#include "identity/evidence.h"
#include "identity/kind.h"

namespace identity {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Writes DNS messages the way responders do: a header, then records whose names are
// written out or point back at an earlier name.
class Message {
 public:
  explicit Message(std::uint16_t id, std::uint16_t flags = 0x8400) {
    Put16(id);
    Put16(flags);
    for (int i = 0; i < 4; ++i) Put16(0);
  }
  // Writes `name` ("a.b.local", labels may not hold dots) and returns where it starts.
  std::size_t Name(const std::vector<std::string>& labels) {
    const std::size_t start = bytes_.size();
    for (const std::string& label : labels) {
      bytes_.push_back(static_cast<std::uint8_t>(label.size()));
      bytes_.insert(bytes_.end(), label.begin(), label.end());
    }
    bytes_.push_back(0);
    return start;
  }
  void Pointer(std::size_t to) {
    bytes_.push_back(static_cast<std::uint8_t>(0xc0 | (to >> 8)));
    bytes_.push_back(static_cast<std::uint8_t>(to & 0xff));
  }
  void RecordHead(std::uint16_t type, std::uint16_t rdLength, std::uint16_t klass = 0x8001) {
    Put16(type);
    Put16(klass);
    Put16(0);
    Put16(120);
    Put16(rdLength);
  }
  void Answer(const std::vector<std::string>& owner, std::uint16_t type,
              const std::vector<std::uint8_t>& rdata) {
    Name(owner);
    RecordHead(type, static_cast<std::uint16_t>(rdata.size()));
    bytes_.insert(bytes_.end(), rdata.begin(), rdata.end());
    Count(6);
  }
  void Count(std::size_t field) {
    const std::uint16_t n =
        static_cast<std::uint16_t>((bytes_[field] << 8) | bytes_[field + 1]) + 1;
    bytes_[field] = static_cast<std::uint8_t>(n >> 8);
    bytes_[field + 1] = static_cast<std::uint8_t>(n);
  }
  void Put16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(v));
  }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> NameBytes(const std::vector<std::string>& labels) {
  std::vector<std::uint8_t> out;
  for (const std::string& label : labels) {
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
  return out;
}

std::vector<std::uint8_t> Srv(std::uint16_t port, const std::vector<std::string>& target) {
  std::vector<std::uint8_t> out{
      0, 0, 0, 0, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
  const auto name = NameBytes(target);
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

std::vector<std::uint8_t> Txt(const std::vector<std::string>& entries) {
  std::vector<std::uint8_t> out;
  for (const std::string& e : entries) {
    out.push_back(static_cast<std::uint8_t>(e.size()));
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// A printer's answer as avahi gives it: the instance PTR, then SRV, TXT in the
// additional records, the instance name written once and pointed at.
Message PrinterReply(std::uint16_t id) {
  Message m(id);
  m.Name({"_ipp", "_tcp", "local"});
  m.RecordHead(kDnsTypePTR, 0);  // fixed below
  std::vector<std::uint8_t>& b = m.Bytes();
  const std::size_t lengthAt = b.size() - 2;
  const std::size_t instanceAt = m.Name({"Office LaserJet", "_ipp", "_tcp", "local"});
  b[lengthAt + 1] = static_cast<std::uint8_t>(b.size() - instanceAt);
  m.Count(6);
  m.Pointer(instanceAt);
  const auto srv = Srv(631, {"laserjet", "local"});
  m.RecordHead(kDnsTypeSRV, static_cast<std::uint16_t>(srv.size()));
  b.insert(b.end(), srv.begin(), srv.end());
  m.Count(10);
  m.Pointer(instanceAt);
  const auto txt = Txt({"txtvers=1", "ty=HP LaserJet Pro M404", "product=(HP LaserJet Pro M404)",
                        "TY=second", "Color=F", "air", "=novalue", std::string("bad\x01key=x")});
  m.RecordHead(kDnsTypeTXT, static_cast<std::uint16_t>(txt.size()));
  b.insert(b.end(), txt.begin(), txt.end());
  m.Count(10);
  return m;
}

TEST(DnsSdReplyTest, ReadsInstancesWithTheirPortAndTxt) {
  Message m = PrinterReply(0x4242);
  const DnsSdReply reply = ReadDnsSdReply(m.Bytes(), 0x4242);
  ASSERT_EQ(reply.Services.size(), 1U);
  const DnsSdService& s = reply.Services[0];
  EXPECT_EQ(s.Type, "_ipp._tcp");
  EXPECT_EQ(s.Instance, "Office LaserJet");
  EXPECT_EQ(s.Port, 631);
  // The first of a key counts; an entry without '=' is a key with no value; entries
  // with an empty or unprintable key are dropped.
  EXPECT_THAT(s.Txt, ElementsAre(Pair("txtvers", "1"), Pair("ty", "HP LaserJet Pro M404"),
                                 Pair("product", "(HP LaserJet Pro M404)"), Pair("Color", "F"),
                                 Pair("air", "")));
}

TEST(DnsSdReplyTest, AnythingButAWellFormedReplyToTheQueryGivesNothing) {
  Message good = PrinterReply(7);
  ASSERT_FALSE(ReadDnsSdReply(good.Bytes(), 7).Services.empty());
  EXPECT_THAT(ReadDnsSdReply(good.Bytes(), 8).Services, IsEmpty()) << "another query's id";
  for (std::size_t cut = 0; cut < good.Bytes().size(); ++cut) {
    const std::vector<std::uint8_t> shorter(good.Bytes().begin(), good.Bytes().begin() + cut);
    EXPECT_THAT(ReadDnsSdReply(shorter, 7).Services, IsEmpty()) << "cut at " << cut;
  }
  Message query = PrinterReply(7);
  query.Bytes()[2] = 0;  // the response bit clear
  EXPECT_THAT(ReadDnsSdReply(query.Bytes(), 7).Services, IsEmpty());
  Message error = PrinterReply(7);
  error.Bytes()[3] |= 3;  // NXDOMAIN
  EXPECT_THAT(ReadDnsSdReply(error.Bytes(), 7).Services, IsEmpty());
  // A pointer to itself.
  Message loop(7);
  loop.Pointer(12);
  loop.RecordHead(kDnsTypePTR, 0);
  loop.Count(6);
  EXPECT_THAT(ReadDnsSdReply(loop.Bytes(), 7).Services, IsEmpty());
}

TEST(DnsSdReplyTest, TheEnumerationGivesWellFormedTypesOnly) {
  Message m(1);
  const std::vector<std::string> enumeration{"_services", "_dns-sd", "_udp", "local"};
  m.Answer(enumeration, kDnsTypePTR, NameBytes({"_ipp", "_tcp", "local"}));
  m.Answer(enumeration, kDnsTypePTR, NameBytes({"_Airplay", "_TCP", "local"}));
  m.Answer(enumeration, kDnsTypePTR, NameBytes({"_ipp", "_tcp", "local"}));
  m.Answer(enumeration, kDnsTypePTR, NameBytes({"_x y", "_tcp", "local"}));
  m.Answer(enumeration, kDnsTypePTR, NameBytes({"_ssh", "_sctp", "local"}));
  m.Answer(enumeration, kDnsTypePTR, NameBytes({"_ssh", "_tcp", "example", "com"}));
  m.Answer(enumeration, kDnsTypePTR, NameBytes({"_averyveryverylongname", "_tcp", "local"}));
  const DnsSdReply reply = ReadDnsSdReply(m.Bytes(), 1);
  EXPECT_THAT(reply.ServiceTypes, ElementsAre("_airplay._tcp", "_ipp._tcp"));
}

TEST(DnsSdReplyTest, InstanceNamesAreCleanedAndBounded) {
  Message m(1);
  m.Answer({"_raop", "_tcp", "local"}, kDnsTypePTR,
           NameBytes({"A1B2@Kitchen\xe2\x80\xae"
                      "evil",
                      "_raop", "_tcp", "local"}));
  // An instance of another type than the PTR's owner is not taken.
  m.Answer({"_ipp", "_tcp", "local"}, kDnsTypePTR, NameBytes({"x", "_smb", "_tcp", "local"}));
  for (int i = 0; i < 40; ++i) {
    m.Answer({"_http", "_tcp", "local"}, kDnsTypePTR,
             NameBytes({"page " + std::to_string(i), "_http", "_tcp", "local"}));
  }
  const DnsSdReply reply = ReadDnsSdReply(m.Bytes(), 1);
  ASSERT_EQ(reply.Services.size(), kMaxServices);
  EXPECT_EQ(reply.Services.back().Type, "_raop._tcp");
  EXPECT_EQ(reply.Services.back().Instance,
            "A1B2@Kitchen\xe2\x9f\xa8U+202E\xe2\x9f\xa9"
            "evil");
}

TEST(DnsSdQueryTest, AsksForTheEnumerationAndTheCommonTypes) {
  const auto questions = ServiceDiscoveryQuestions();
  ASSERT_EQ(questions.size(), 1 + CommonServiceTypes().size());
  EXPECT_THAT(questions[0].Labels, ElementsAre("_services", "_dns-sd", "_udp", "local"));
  EXPECT_THAT(questions[4].Labels, ElementsAre("_ipp", "_tcp", "local"));
  const auto query = DnsSdQuery(questions, 0xbeef);
  ASSERT_GT(query.size(), 12U);
  EXPECT_LE(query.size(), 512U) << "fits one plain DNS datagram";
  EXPECT_EQ(query[0], 0xbe);
  EXPECT_EQ(query[1], 0xef);
  EXPECT_EQ(query[5], questions.size());

  const auto instance = InstanceQuestions({.Type = "_ipp._tcp", .Instance = "Office LaserJet"});
  ASSERT_EQ(instance.size(), 2U);
  EXPECT_EQ(instance[0].Type, kDnsTypeSRV);
  EXPECT_EQ(instance[1].Type, kDnsTypeTXT);
  EXPECT_THAT(instance[1].Labels, ElementsAre("Office LaserJet", "_ipp", "_tcp", "local"));
  EXPECT_THAT(DnsSdQuery(std::vector<DnsQuestion>{{.Labels = {std::string(64, 'a')}}}, 1),
              IsEmpty());
  EXPECT_THAT(DnsSdQuery(std::vector<DnsQuestion>{{.Labels = {"a", ""}}}, 1), IsEmpty());
}

TEST(DnsSdReplyTest, MergingKeepsWhatWasKnownFirst) {
  DnsSdReply into{.ServiceTypes = {"_ipp._tcp"},
                  .Services = {{.Type = "_ipp._tcp", .Instance = "Office", .Port = 631}}};
  const DnsSdReply from{
      .ServiceTypes = {"_http._tcp", "_ipp._tcp"},
      .Services = {{.Type = "_ipp._tcp", .Instance = "Office", .Port = 1, .Txt = {{"ty", "HP"}}},
                   {.Type = "_http._tcp", .Instance = "Office", .Port = 80}}};
  MergeDnsSdReply(into, from);
  EXPECT_THAT(into.ServiceTypes, ElementsAre("_http._tcp", "_ipp._tcp"));
  ASSERT_EQ(into.Services.size(), 2U);
  EXPECT_EQ(into.Services[1].Port, 631);
  EXPECT_THAT(into.Services[1].Txt, ElementsAre(Pair("ty", "HP")));
}

}  // namespace
}  // namespace identity

namespace identity {
namespace {

std::vector<std::uint8_t> Captured(const std::string& name) {
  std::ifstream in("fuzz/corpus/dns_sd_reply/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint16_t IdOf(const std::vector<std::uint8_t>& m) {
  return m.size() < 2 ? 0 : static_cast<std::uint16_t>((m[0] << 8) | m[1]);
}

// Answers avahi-daemon gave on the test LAN to these very queries, read and classified.
TEST(DnsSdReplyTest, ReadsAvahisOwnAnswers) {
  DnsSdReply printer;
  for (const char* name :
       {"avahi-printer-common-types", "avahi-printer-enumeration", "avahi-printer-ipp"}) {
    const auto bytes = Captured(name);
    ASSERT_FALSE(bytes.empty()) << name;
    MergeDnsSdReply(printer, ReadDnsSdReply(bytes, IdOf(bytes)));
  }
  EXPECT_THAT(printer.ServiceTypes,
              ElementsAre("_http._tcp", "_ipp._tcp", "_pdl-datastream._tcp", "_printer._tcp"));
  ASSERT_EQ(printer.Services.size(), 3U);
  EXPECT_EQ(printer.Services[1].Type, "_ipp._tcp");
  EXPECT_EQ(printer.Services[1].Instance, "Office Printer");
  EXPECT_EQ(printer.Services[1].Port, 631);
  Identity id = Classify({.Services = printer.Services});
  EXPECT_EQ(id.DeviceKind, Kind::kPrinter);
  EXPECT_EQ(id.Model, "Example LaserJet 400 M401dn");
  EXPECT_EQ(id.FriendlyName, "Office Printer");

  const auto airplay = Captured("avahi-airplay-common-types");
  const DnsSdReply tv = ReadDnsSdReply(airplay, IdOf(airplay));
  ASSERT_EQ(tv.Services.size(), 1U);
  EXPECT_EQ(tv.Services[0].Type, "_raop._tcp");
  id = Classify({.Services = tv.Services});
  EXPECT_EQ(id.DeviceKind, Kind::kTv);
  EXPECT_THAT(id.IdentifiedBy, ElementsAre("txt:am=AppleTV*"));
  EXPECT_EQ(id.Model, "AppleTV11,1");
  EXPECT_EQ(id.FriendlyName, "Living Room");
}

}  // namespace
}  // namespace identity
