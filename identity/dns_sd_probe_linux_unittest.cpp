// The DNS-SD probe against small responders on loopback addresses (127.0.0.N, one port
// for all of them), each answering as a device would, or wrongly, or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/dns_message.h"
#include "base/epoll_reactor_linux.h"
#include "identity/dns_sd_message.h"
#include "identity/dns_sd_probe.h"
#include "identity/evidence.h"
#include "identity/probe_test_support.h"

namespace identity {
namespace {

using namespace std::chrono_literals;
using probe_testing::UdpEndpoint;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::Pair;

constexpr auto kFarAway = 1h;       // a deadline no test reaches
constexpr auto kLongestWait = 20s;  // what a test waits for a done at most

std::vector<std::string> Split(const std::string& name) {
  std::vector<std::string> labels;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t dot = name.find('.', start);
    labels.push_back(name.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return labels;
}

// One resource record of an answer; names are dotted ("Office._ipp._tcp.local").
struct Record {
  std::string Owner{};
  std::uint16_t Type = kDnsTypePTR;
  std::vector<std::uint8_t> Data{};
};

void PutName(std::vector<std::uint8_t>& out, const std::string& name) {
  for (const std::string& label : Split(name)) {
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

Record Ptr(const std::string& owner, const std::string& target) {
  Record r{.Owner = owner, .Type = kDnsTypePTR};
  PutName(r.Data, target);
  return r;
}

Record Srv(const std::string& instance, std::uint16_t port) {
  Record r{.Owner = instance, .Type = kDnsTypeSRV};
  for (int i = 0; i < 4; ++i) r.Data.push_back(0);
  Put16(r.Data, port);
  PutName(r.Data, "host.local");
  return r;
}

Record Txt(const std::string& instance, const std::vector<std::string>& entries) {
  Record r{.Owner = instance, .Type = kDnsTypeTXT};
  for (const std::string& e : entries) {
    r.Data.push_back(static_cast<std::uint8_t>(e.size()));
    r.Data.insert(r.Data.end(), e.begin(), e.end());
  }
  return r;
}

// A response to `id` holding `records` as answers, names written out in full.
std::vector<std::uint8_t> Response(std::uint16_t id, const std::vector<Record>& records,
                                   std::uint16_t flags = 0x8400) {
  std::vector<std::uint8_t> out;
  Put16(out, id);
  Put16(out, flags);
  Put16(out, 0);
  Put16(out, static_cast<std::uint16_t>(records.size()));
  Put16(out, 0);
  Put16(out, 0);
  for (const Record& r : records) {
    PutName(out, r.Owner);
    Put16(out, r.Type);
    Put16(out, 0x8001);
    Put16(out, 0);
    Put16(out, 120);
    Put16(out, static_cast<std::uint16_t>(r.Data.size()));
    out.insert(out.end(), r.Data.begin(), r.Data.end());
  }
  return out;
}

// A question of a query as a device reads it: "Office._ipp._tcp.local" and its type.
struct Question {
  std::string Name;
  std::uint16_t Type = 0;
  auto operator<=>(const Question&) const = default;
};

struct SeenQuery {
  std::uint16_t Id = 0;
  std::vector<Question> Questions{};
};

// Reads a query's questions, compressed names and all.
std::optional<SeenQuery> ReadQuery(const std::vector<std::uint8_t>& m) {
  if (m.size() < base::kDnsHeaderSize) return std::nullopt;
  SeenQuery query{.Id = static_cast<std::uint16_t>((m[0] << 8) | m[1])};
  const int count = (m[4] << 8) | m[5];
  std::size_t at = base::kDnsHeaderSize;
  base::DnsLabels labels;
  for (int q = 0; q < count; ++q) {
    if (!base::ReadDnsName(m, at, labels, at) || at + 4 > m.size()) return std::nullopt;
    std::string name;
    for (const std::string& label : labels) name += (name.empty() ? "" : ".") + label;
    query.Questions.push_back({name, static_cast<std::uint16_t>((m[at] << 8) | m[at + 1])});
    at += 4;
  }
  return query;
}

nic::IPv4Address Loopback(std::uint8_t n) { return {127, 0, 0, n}; }

// A device's port 5353: every query it reads is kept, and `answer` says what to send
// back (nothing, for a device that has nothing to say).
class FakeDevice {
 public:
  using Answer = std::function<void(const SeenQuery&, const sockaddr_in& from, const UdpEndpoint&)>;
  FakeDevice(UdpEndpoint socket, Answer answer)
      : socket_(std::move(socket)), answer_(std::move(answer)) {}
  const UdpEndpoint& Sock() const { return socket_; }
  // On the loop's thread: reads and answers what has come.
  void Serve() {
    for (int i = 0; i < 64; ++i) {
      std::vector<std::uint8_t> buffer(9000);
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      const ssize_t n = ::recvfrom(socket_.Fd(), buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) return;
      buffer.resize(static_cast<std::size_t>(n));
      auto query = ReadQuery(buffer);
      if (!query) continue;
      {
        std::lock_guard lock(mu_);
        seen_.push_back(*query);
      }
      if (answer_) answer_(*query, from, socket_);
    }
  }
  std::vector<SeenQuery> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  UdpEndpoint socket_;
  Answer answer_;
  mutable std::mutex mu_;
  std::vector<SeenQuery> seen_;
};

bool Asks(const SeenQuery& q, const std::string& name, std::uint16_t type = kDnsTypePTR) {
  for (const Question& question : q.Questions) {
    if (question.Name == name && question.Type == type) return true;
  }
  return false;
}

// What one Ask ended with, filled on the loop's thread and read by the test's.
class Outcome {
 public:
  DnsSdProbe::Done Done() {
    return [this](std::vector<DnsSdService> services) {
      std::lock_guard lock(mu_);
      ++calls_;
      services_ = std::move(services);
      changed_.notify_all();
    };
  }
  // Waits until done ran; false when it did not within kLongestWait.
  bool Wait() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kLongestWait, [&] { return calls_ > 0; });
  }
  int Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<DnsSdService> Services() const {
    std::lock_guard lock(mu_);
    return services_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  int calls_ = 0;
  std::vector<DnsSdService> services_;
};

class DnsSdProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loop_.Made());
    // The port every fake device listens on: whatever 127.0.0.2 got, held from now on
    // so that no other program takes it meanwhile.
    first_ = std::make_unique<UdpEndpoint>(Loopback(2));
    ASSERT_TRUE(first_->Bound());
    port_ = first_->Port();
  }
  void TearDown() override {
    loop_.Run([&] { probe_.reset(); });
    loop_.Stop();  // before what it serves goes
  }

  // Adds a device at 127.0.0.n answering by `answer`, served on the loop.
  FakeDevice& AddDevice(std::uint8_t n, FakeDevice::Answer answer) {
    UdpEndpoint socket = n == 2 && first_ ? std::move(*std::exchange(first_, nullptr))
                                          : UdpEndpoint(Loopback(n), port_);
    devices_.push_back(std::make_unique<FakeDevice>(std::move(socket), std::move(answer)));
    FakeDevice* device = devices_.back().get();
    EXPECT_TRUE(device->Sock().Bound());
    EXPECT_TRUE(loop_.Reactor().Watch(device->Sock().Fd(), EPOLLIN,
                                      [device](std::uint32_t) { device->Serve(); }));
    return *device;
  }

  void Open(DnsSdProbeSettings settings = {}) {
    settings.Port = port_;
    auto probe = DnsSdProbe::Open(loop_.Reactor(), settings);
    ASSERT_TRUE(probe.has_value()) << probe.error().Message();
    probe_ = std::move(*probe);
    loop_.Start();
  }

  // A socket or an outcome that lives until the loop has stopped.
  UdpEndpoint& AddSocket(nic::IPv4Address ip, std::uint16_t port) {
    sockets_.push_back(std::make_unique<UdpEndpoint>(ip, port));
    EXPECT_TRUE(sockets_.back()->Bound());
    return *sockets_.back();
  }
  Outcome& NewOutcome() { return *outcomes_.emplace_back(std::make_unique<Outcome>()); }

  void Ask(std::uint8_t n, Outcome& outcome, std::chrono::milliseconds within = kFarAway) {
    loop_.Run([&] { probe_->Ask(Loopback(n), loop_.Reactor().Now() + within, outcome.Done()); });
  }

  probe_testing::LoopThread loop_;  // stopped in TearDown, before what it serves goes
  std::uint16_t port_ = 0;
  std::unique_ptr<UdpEndpoint> first_;  // 127.0.0.2's, until a device there takes it
  std::vector<std::unique_ptr<FakeDevice>> devices_;
  std::vector<std::unique_ptr<UdpEndpoint>> sockets_;
  std::vector<std::unique_ptr<Outcome>> outcomes_;
  std::unique_ptr<DnsSdProbe> probe_;
};

// A device that answers each name asked as Avahi does: the records of `zone` of that
// name and type, plus, for a PTR of a type `withAdditional` names, its instance's
// records of the types listed there.
using Additional = std::map<std::string, std::set<std::uint16_t>>;

FakeDevice::Answer Zone(std::vector<Record> zone, Additional withAdditional = {}) {
  return [zone = std::move(zone), withAdditional = std::move(withAdditional)](
             const SeenQuery& q, const sockaddr_in& from, const UdpEndpoint& socket) {
    std::vector<Record> answer;
    for (const Question& question : q.Questions) {
      for (const Record& r : zone) {
        if (r.Owner != question.Name || r.Type != question.Type) continue;
        answer.push_back(r);
        const auto extraTypes = withAdditional.find(question.Name);
        if (r.Type != kDnsTypePTR || extraTypes == withAdditional.end()) continue;
        std::string target;
        for (std::size_t at = 0; at < r.Data.size() && r.Data[at] != 0; at += 1 + r.Data[at]) {
          if (!target.empty()) target += '.';
          target.append(reinterpret_cast<const char*>(&r.Data[at + 1]), r.Data[at]);
        }
        for (const Record& extra : zone) {
          if (extra.Owner == target && extraTypes->second.contains(extra.Type)) {
            answer.push_back(extra);
          }
        }
      }
    }
    if (!answer.empty()) socket.SendTo(Response(q.Id, answer), from);
  };
}

constexpr const char* kEnumeration = "_services._dns-sd._udp.local";

TEST_F(DnsSdProbeTest, AsksTheEnumerationAloneThenEachListedTypeThenWhatItsAnswerLacked) {
  // A printer whose _ipp answer brings the SRV but lacks the TXT (as a cut answer
  // would), whose _http answer is complete; and a laptop asked at the same time over the
  // same socket.
  FakeDevice& printer = AddDevice(
      2,
      Zone({Ptr(kEnumeration, "_ipp._tcp.local"), Ptr(kEnumeration, "_http._tcp.local"),
            Ptr("_ipp._tcp.local", "Office._ipp._tcp.local"),
            Ptr("_http._tcp.local", "Office._http._tcp.local"), Srv("Office._ipp._tcp.local", 631),
            Txt("Office._ipp._tcp.local", {"ty=Example LaserJet", "product=(LaserJet)"}),
            Srv("Office._http._tcp.local", 80), Txt("Office._http._tcp.local", {"path=/"})},
           {{"_ipp._tcp.local", {kDnsTypeSRV}}, {"_http._tcp.local", {kDnsTypeSRV, kDnsTypeTXT}}}));
  AddDevice(3, Zone({Ptr(kEnumeration, "_ssh._tcp.local"),
                     Ptr("_ssh._tcp.local", "laptop._ssh._tcp.local"),
                     Srv("laptop._ssh._tcp.local", 22), Txt("laptop._ssh._tcp.local", {})},
                    {{"_ssh._tcp.local", {kDnsTypeSRV, kDnsTypeTXT}}}));
  // The common types would go out only after an hour without the enumeration's answer.
  Open({.AnswerWait = kFarAway, .QuietWait = kFarAway});
  Outcome& printerOutcome = NewOutcome();
  Outcome& laptopOutcome = NewOutcome();
  Ask(2, printerOutcome);
  Ask(3, laptopOutcome);

  // Both end long before their deadline, since nothing they listed is still awaited.
  ASSERT_TRUE(printerOutcome.Wait());
  ASSERT_TRUE(laptopOutcome.Wait());
  using Txts = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(
      printerOutcome.Services(),
      (std::vector<DnsSdService>{
          {.Type = "_http._tcp", .Instance = "Office", .Port = 80, .Txt = Txts{{"path", "/"}}},
          {.Type = "_ipp._tcp",
           .Instance = "Office",
           .Port = 631,
           .Txt = Txts{{"ty", "Example LaserJet"}, {"product", "(LaserJet)"}}}}));
  EXPECT_EQ(laptopOutcome.Services(),
            (std::vector<DnsSdService>{{.Type = "_ssh._tcp", .Instance = "laptop", .Port = 22}}));

  const std::vector<SeenQuery> seen = printer.Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().Questions.size(), 1U);
  EXPECT_TRUE(Asks(seen.front(), kEnumeration));
  std::multiset<Question> asked;
  for (const SeenQuery& q : seen) {
    EXPECT_EQ(q.Questions.size(), 1U) << "one name a message";
    asked.insert(q.Questions.begin(), q.Questions.end());
  }
  // Only the TXT that did not come along was asked for, once.
  EXPECT_EQ(asked, (std::multiset<Question>{{kEnumeration, kDnsTypePTR},
                                            {"_ipp._tcp.local", kDnsTypePTR},
                                            {"_http._tcp.local", kDnsTypePTR},
                                            {"Office._ipp._tcp.local", kDnsTypeTXT}}));
}

TEST_F(DnsSdProbeTest, DeviceThatListsNoTypesIsAskedTheCommonOnesAFewAtATime) {
  // Answers only a question for _airplay._tcp, whatever else its message asks.
  FakeDevice& tv =
      AddDevice(2, Zone({Ptr("_airplay._tcp.local", "Living Room._airplay._tcp.local"),
                         Srv("Living Room._airplay._tcp.local", 7000),
                         Txt("Living Room._airplay._tcp.local", {"model=AppleTV11,1"})},
                        {{"_airplay._tcp.local", {kDnsTypeSRV, kDnsTypeTXT}}}));
  Open({.AnswerWait = 10ms, .QuietWait = 200ms});
  Outcome& outcome = NewOutcome();
  Ask(2, outcome);
  ASSERT_TRUE(outcome.Wait());
  using Txts = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(outcome.Services(),
            (std::vector<DnsSdService>{{.Type = "_airplay._tcp",
                                        .Instance = "Living Room",
                                        .Port = 7000,
                                        .Txt = Txts{{"model", "AppleTV11,1"}}}}));
  std::set<std::string> common;
  for (const SeenQuery& q : tv.Seen()) {
    EXPECT_LE(q.Questions.size(), kDnsSdTypesPerQuery);
    for (const Question& question : q.Questions) {
      if (question.Name != kEnumeration) common.insert(question.Name);
    }
  }
  std::set<std::string> want;
  for (const std::string_view type : CommonServiceTypes())
    want.insert(std::string(type) + ".local");
  EXPECT_EQ(common, want);
}

// Answers that must not count, each sent in place of the enumeration's true answer,
// which follows it.
struct WrongAnswer {
  const char* Label;
  // Sends the wrong answer to the query `q` that came from `from`.
  std::function<void(const SeenQuery& q, const sockaddr_in& from, const UdpEndpoint& device,
                     const UdpEndpoint& neighbour, const UdpEndpoint& otherPort)>
      Send;
};

void PrintTo(const WrongAnswer& w, std::ostream* os) { *os << w.Label; }

const std::vector<Record> kEvil = {Ptr(kEnumeration, "_evil._tcp.local"),
                                   Ptr("_evil._tcp.local", "Evil._evil._tcp.local"),
                                   Srv("Evil._evil._tcp.local", 666)};

const WrongAnswer kWrongAnswers[] = {
    {"FromAnotherHostOfTheLink",
     [](const SeenQuery& q, const sockaddr_in& from, const UdpEndpoint&,
        const UdpEndpoint& neighbour,
        const UdpEndpoint&) { neighbour.SendTo(Response(q.Id, kEvil), from); }},
    {"FromAnotherPortOfTheDevice",
     [](const SeenQuery& q, const sockaddr_in& from, const UdpEndpoint&, const UdpEndpoint&,
        const UdpEndpoint& otherPort) { otherPort.SendTo(Response(q.Id, kEvil), from); }},
    {"ToAnotherId",
     [](const SeenQuery& q, const sockaddr_in& from, const UdpEndpoint& device, const UdpEndpoint&,
        const UdpEndpoint&) {
       device.SendTo(Response(static_cast<std::uint16_t>(q.Id + 1), kEvil), from);
     }},
    {"NotAResponse",
     [](const SeenQuery& q, const sockaddr_in& from, const UdpEndpoint& device, const UdpEndpoint&,
        const UdpEndpoint&) { device.SendTo(Response(q.Id, kEvil, 0x0000), from); }},
    {"CutShort",
     [](const SeenQuery& q, const sockaddr_in& from, const UdpEndpoint& device, const UdpEndpoint&,
        const UdpEndpoint&) {
       std::vector<std::uint8_t> bytes = Response(q.Id, kEvil);
       bytes.resize(bytes.size() - 3);
       device.SendTo(bytes, from);
     }},
    {"LongerThanAnyDatagramRead",
     [](const SeenQuery& q, const sockaddr_in& from, const UdpEndpoint& device, const UdpEndpoint&,
        const UdpEndpoint&) {
       std::vector<Record> big = kEvil;
       big.push_back(Txt("Evil._evil._tcp.local",
                         std::vector<std::string>(60, std::string(200, 'x'))));  // ~12 KB
       device.SendTo(Response(q.Id, big), from);
     }},
};

class DnsSdProbeWrongAnswerTest : public DnsSdProbeTest,
                                  public ::testing::WithParamInterface<WrongAnswer> {};

TEST_P(DnsSdProbeWrongAnswerTest, NeverCountsNorEndsTheAsking) {
  const UdpEndpoint& neighbour = AddSocket(Loopback(3), port_);
  const UdpEndpoint& otherPort = AddSocket(Loopback(2), 0);
  const auto good =
      Zone({Ptr(kEnumeration, "_ssh._tcp.local"), Ptr("_ssh._tcp.local", "laptop._ssh._tcp.local"),
            Srv("laptop._ssh._tcp.local", 22), Txt("laptop._ssh._tcp.local", {})},
           {{"_ssh._tcp.local", {kDnsTypeSRV, kDnsTypeTXT}}});
  AddDevice(2, [&](const SeenQuery& q, const sockaddr_in& from, const UdpEndpoint& device) {
    if (Asks(q, kEnumeration)) GetParam().Send(q, from, device, neighbour, otherPort);
    good(q, from, device);
  });
  Open({.AnswerWait = kFarAway, .QuietWait = kFarAway});
  Outcome& outcome = NewOutcome();
  Ask(2, outcome);
  // The neighbour is being asked too, so its answer is read, and matched by its source.
  Outcome& neighbourOutcome = NewOutcome();
  Ask(3, neighbourOutcome, 100ms);
  ASSERT_TRUE(outcome.Wait());
  EXPECT_EQ(outcome.Services(),
            (std::vector<DnsSdService>{{.Type = "_ssh._tcp", .Instance = "laptop", .Port = 22}}));
  ASSERT_TRUE(neighbourOutcome.Wait());
  EXPECT_THAT(neighbourOutcome.Services(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Answers, DnsSdProbeWrongAnswerTest, testing::ValuesIn(kWrongAnswers),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST_F(DnsSdProbeTest, RefusedPortEndsTheAskingAtOnce) {
  Open({.AnswerWait = kFarAway, .QuietWait = kFarAway});
  Outcome& outcome = NewOutcome();
  Ask(4, outcome);  // nothing listens there: the kernel answers with a port unreachable
  ASSERT_TRUE(outcome.Wait());
  EXPECT_THAT(outcome.Services(), IsEmpty());
  EXPECT_EQ(outcome.Calls(), 1);
}

TEST_F(DnsSdProbeTest, DeadlineEndsTheAskingWithWhatWasLearnedSoFar) {
  // Lists _ipp and names its instance, but never answers for its SRV or TXT.
  FakeDevice& printer = AddDevice(2, Zone({Ptr(kEnumeration, "_ipp._tcp.local"),
                                           Ptr("_ipp._tcp.local", "Office._ipp._tcp.local")}));
  Open({.AnswerWait = kFarAway, .QuietWait = kFarAway});
  Outcome& outcome = NewOutcome();
  Ask(2, outcome, 300ms);
  ASSERT_TRUE(outcome.Wait());
  EXPECT_EQ(outcome.Services(),
            (std::vector<DnsSdService>{{.Type = "_ipp._tcp", .Instance = "Office"}}));
  EXPECT_EQ(outcome.Calls(), 1);
  EXPECT_EQ(printer.Seen().size(), 4U);  // enumeration, _ipp, its SRV, its TXT: each once
}

TEST_F(DnsSdProbeTest, LostAnswersAreAskedForOnceMore) {
  // The first question for _ipp and the first for its TXT go unanswered, as if lost.
  const auto zone = Zone(
      {Ptr(kEnumeration, "_ipp._tcp.local"), Ptr("_ipp._tcp.local", "Office._ipp._tcp.local"),
       Srv("Office._ipp._tcp.local", 631), Txt("Office._ipp._tcp.local", {"ty=Example LaserJet"})},
      {{"_ipp._tcp.local", {kDnsTypeSRV}}});
  std::map<Question, int> times;
  FakeDevice& printer =
      AddDevice(2, [&](const SeenQuery& q, const sockaddr_in& from, const UdpEndpoint& socket) {
        const int nth = ++times[q.Questions.front()];
        if (nth == 1 && q.Questions.front().Name != kEnumeration) return;
        zone(q, from, socket);
      });
  Open({.AnswerWait = 10ms, .QuietWait = kFarAway});
  Outcome& outcome = NewOutcome();
  Ask(2, outcome);
  ASSERT_TRUE(outcome.Wait());
  using Txts = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(outcome.Services(),
            (std::vector<DnsSdService>{{.Type = "_ipp._tcp",
                                        .Instance = "Office",
                                        .Port = 631,
                                        .Txt = Txts{{"ty", "Example LaserJet"}}}}));
  // Asked again under the same id, so that a late first answer would count as well.
  std::map<Question, std::set<std::uint16_t>> ids;
  for (const SeenQuery& q : printer.Seen()) ids[q.Questions.front()].insert(q.Id);
  EXPECT_EQ(times.at({"_ipp._tcp.local", kDnsTypePTR}), 2);
  EXPECT_EQ(times.at({"Office._ipp._tcp.local", kDnsTypeTXT}), 2);
  EXPECT_EQ(ids.at({"_ipp._tcp.local", kDnsTypePTR}).size(), 1U);
}

TEST_F(DnsSdProbeTest, AnswersStillOwedAfterTheSecondAskingAreGivenUpOnceQuiet) {
  FakeDevice& printer = AddDevice(2, Zone({Ptr(kEnumeration, "_ipp._tcp.local"),
                                           Ptr("_ipp._tcp.local", "Office._ipp._tcp.local")}));
  Open({.AnswerWait = 10ms, .QuietWait = 100ms});
  Outcome& outcome = NewOutcome();
  Ask(2, outcome);
  ASSERT_TRUE(outcome.Wait());
  EXPECT_EQ(outcome.Services(),
            (std::vector<DnsSdService>{{.Type = "_ipp._tcp", .Instance = "Office"}}));
  std::map<Question, int> times;
  for (const SeenQuery& q : printer.Seen()) ++times[q.Questions.front()];
  EXPECT_EQ(times, (std::map<Question, int>{{{kEnumeration, kDnsTypePTR}, 1},
                                            {{"_ipp._tcp.local", kDnsTypePTR}, 1},
                                            {{"Office._ipp._tcp.local", kDnsTypeSRV}, 2},
                                            {{"Office._ipp._tcp.local", kDnsTypeTXT}, 2}}));
}

TEST_F(DnsSdProbeTest, DeviceThatSaysNothingEndsOnceQuiet) {
  AddDevice(2, nullptr);
  Open({.AnswerWait = 10ms, .QuietWait = 100ms});
  Outcome& outcome = NewOutcome();
  Ask(2, outcome);
  ASSERT_TRUE(outcome.Wait());
  EXPECT_THAT(outcome.Services(), IsEmpty());
}

TEST_F(DnsSdProbeTest, AskingIsBoundedForADeviceThatListsEverything) {
  // 40 types, each with 5 instances whose SRV and TXT never come.
  std::vector<Record> zone;
  for (int t = 0; t < 40; ++t) {
    const std::string type = "_t" + std::to_string(t) + "._tcp.local";
    zone.push_back(Ptr(kEnumeration, type));
    for (int i = 0; i < 5; ++i) zone.push_back(Ptr(type, "i" + std::to_string(i) + "." + type));
  }
  // A common type that sorts after all of them is still among those asked.
  zone.push_back(Ptr(kEnumeration, "_workstation._tcp.local"));
  zone.push_back(Ptr("_workstation._tcp.local", "desk._workstation._tcp.local"));
  FakeDevice& device = AddDevice(2, Zone(zone));
  Open({.AnswerWait = 10ms, .QuietWait = 200ms});
  Outcome& outcome = NewOutcome();
  Ask(2, outcome);
  ASSERT_TRUE(outcome.Wait());
  EXPECT_LE(outcome.Services().size(), kMaxServices);
  const std::vector<SeenQuery> seen = device.Seen();
  EXPECT_LE(seen.size(), kDnsSdMaxQueries);
  // Distinct types: a type whose answer is slow to come is asked once more.
  std::set<std::string> typesAsked;
  for (const SeenQuery& q : seen) {
    if (q.Questions.size() == 1 && q.Questions[0].Type == kDnsTypePTR &&
        q.Questions[0].Name != kEnumeration) {
      typesAsked.insert(q.Questions[0].Name);
    }
  }
  EXPECT_LE(typesAsked.size(), kDnsSdMaxListedTypes);
  EXPECT_TRUE(std::ranges::any_of(
      seen, [](const SeenQuery& q) { return Asks(q, "_workstation._tcp.local"); }));
}

TEST_F(DnsSdProbeTest, EnumerationWithoutAnAnswerIsAskedOnceMore) {
  // The first enumeration (or its answer) is lost; the second is answered.
  const auto zone =
      Zone({Ptr(kEnumeration, "_ssh._tcp.local"), Ptr("_ssh._tcp.local", "laptop._ssh._tcp.local"),
            Srv("laptop._ssh._tcp.local", 22), Txt("laptop._ssh._tcp.local", {})},
           {{"_ssh._tcp.local", {kDnsTypeSRV, kDnsTypeTXT}}});
  int enumerations = 0;
  FakeDevice& laptop =
      AddDevice(2, [&](const SeenQuery& q, const sockaddr_in& from, const UdpEndpoint& socket) {
        if (Asks(q, kEnumeration) && ++enumerations == 1) return;
        zone(q, from, socket);
      });
  Open({.AnswerWait = 10ms, .QuietWait = kFarAway});
  Outcome& outcome = NewOutcome();
  Ask(2, outcome);
  // Done long before its deadline and any quiet: the answer listed what it has.
  ASSERT_TRUE(outcome.Wait());
  EXPECT_EQ(outcome.Services(),
            (std::vector<DnsSdService>{{.Type = "_ssh._tcp", .Instance = "laptop", .Port = 22}}));
  const auto seen = laptop.Seen();
  EXPECT_EQ(std::ranges::count_if(seen, [](const SeenQuery& q) { return Asks(q, kEnumeration); }),
            2);
}

TEST_F(DnsSdProbeTest, CancelledOrDroppedAskingRunsNoDone) {
  AddDevice(2, nullptr);
  AddDevice(3, nullptr);
  Open({.AnswerWait = 10ms, .QuietWait = 10ms});
  Outcome& cancelled = NewOutcome();
  Outcome& refused = NewOutcome();
  loop_.Run([&] {
    probe_->Ask(Loopback(2), loop_.Reactor().Now(), cancelled.Done());
    probe_->Cancel(Loopback(2));
    probe_->Cancel(Loopback(9));  // never asked: nothing happens
    probe_->Ask(Loopback(4), loop_.Reactor().Now() + kFarAway, refused.Done());
  });
  ASSERT_TRUE(refused.Wait());
  Outcome& dropped = NewOutcome();
  loop_.Run([&] {
    probe_->Ask(Loopback(3), loop_.Reactor().Now(), dropped.Done());
    probe_.reset();
  });
  // A few turns later, past every deadline and wait, neither ran.
  for (int turn = 0; turn < 3; ++turn) {
    std::this_thread::sleep_for(20ms);
    loop_.Run([] {});
  }
  EXPECT_EQ(cancelled.Calls(), 0);
  EXPECT_EQ(dropped.Calls(), 0);
}

TEST_F(DnsSdProbeTest, JoinedAskingEndsTogetherAndADoneMayDropTheProbe) {
  Open({.AnswerWait = kFarAway, .QuietWait = kFarAway});
  Outcome& first = NewOutcome();
  Outcome& second = NewOutcome();
  Outcome& third = NewOutcome();
  loop_.Run([&] {
    probe_->Ask(Loopback(4), loop_.Reactor().Now() + kFarAway, first.Done());
    probe_->Ask(Loopback(4), loop_.Reactor().Now() + kFarAway, [&](std::vector<DnsSdService> s) {
      second.Done()(std::move(s));
      probe_.reset();
    });
    probe_->Ask(Loopback(4), loop_.Reactor().Now() + kFarAway, third.Done());
  });
  ASSERT_TRUE(first.Wait());
  ASSERT_TRUE(second.Wait());
  loop_.Run([] {});
  EXPECT_EQ(third.Calls(), 0);  // the probe was gone before its turn
}

TEST_F(DnsSdProbeTest, DoneNeverRunsInsideAsk) {
  Open();
  Outcome& outcome = NewOutcome();
  bool inside = false;
  loop_.Run([&] {
    inside = true;
    probe_->Ask(Loopback(4), loop_.Reactor().Now() - 1s, outcome.Done());  // deadline passed
    EXPECT_EQ(outcome.Calls(), 0);
    inside = false;
  });
  ASSERT_TRUE(outcome.Wait());
  EXPECT_FALSE(inside);
}

}  // namespace
}  // namespace identity
