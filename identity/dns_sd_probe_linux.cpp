// The DNS-SD probe on Linux: one unconnected UDP socket for every device of a scan. An
// answer is matched to its device by its source address and to its query by its id; a
// refused port is read from the socket's error queue (IP_RECVERR), whose entries name
// the destination that refused.
//
// Responders cut a legacy-unicast answer at 512 bytes and drop what did not fit without
// setting the TC bit, so one big question would lose records: the enumeration goes
// alone, each type it lists goes alone, the common types go a few per message, and an
// instance whose SRV or TXT did not come along is asked for each in a message of its own.
#include <netinet/in.h>
#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "identity/dns_sd_probe.h"
#include "identity/internal/udp_socket_linux.h"

namespace identity {
namespace {

using Clock = base::Reactor::Clock;

constexpr int kDnsSdDatagramsPerTurn = 64;
constexpr int kDnsSdTTL = 255;  // as every multicast-DNS packet; answers stay on the link

enum class Asked : std::uint8_t { kEnumeration, kCommonTypes, kListedType, kSrv, kTxt };

struct Query {
  std::uint16_t Id = 0;
  Asked What = Asked::kEnumeration;
  std::string Name;  // the type or "instance\0type" asked; empty for enumeration and common
  std::vector<std::uint8_t> Bytes;  // as sent, for the one time it is sent again
  bool Answered = false;
  bool Retried = false;
};

// A listed type, SRV or TXT asked is awaited until answered: the device said it has it.
bool Awaited(const Query& q) {
  return !q.Answered &&
         (q.What == Asked::kListedType || q.What == Asked::kSrv || q.What == Asked::kTxt);
}

DnsQuestion TypeQuestion(std::string_view type) {
  const std::size_t dot = type.find('.');
  return {.Labels = {std::string(type.substr(0, dot)), std::string(type.substr(dot + 1)), "local"}};
}

std::array<DnsQuestion, 1> EnumerationQuestion() {
  return {DnsQuestion{.Labels = {"_services", "_dns-sd", "_udp", "local"}}};
}

// The common types among those listed first, so that a device listing many types is
// still asked for the ones that tell what it is.
std::vector<std::string> ListedInOrder(const std::vector<std::string>& listed) {
  const auto common = CommonServiceTypes();
  std::vector<std::string> ordered;
  for (const std::string& type : listed) {
    if (std::ranges::find(common, type) != common.end()) ordered.push_back(type);
  }
  for (const std::string& type : listed) {
    if (std::ranges::find(common, type) == common.end()) ordered.push_back(type);
  }
  return ordered;
}

std::string InstanceKey(const DnsSdService& service) {
  return service.Instance + '\0' + service.Type;
}

class LinuxDnsSdProbe final : public DnsSdProbe {
 public:
  LinuxDnsSdProbe(base::Reactor& loop, DnsSdProbeSettings settings, base::UniqueFd fd)
      : loop_(loop), settings_(settings), fd_(std::move(fd)) {}
  ~LinuxDnsSdProbe() override {
    if (watched_) loop_.Unwatch(fd_.Get());
    for (auto& [ip, device] : devices_) CancelTimers(device);
  }
  LinuxDnsSdProbe(const LinuxDnsSdProbe&) = delete;
  LinuxDnsSdProbe& operator=(const LinuxDnsSdProbe&) = delete;

  bool Start() {
    watched_ = loop_.Watch(fd_.Get(), EPOLLIN, [this](std::uint32_t /*events*/) { Readable(); });
    return watched_;
  }

  void Ask(nic::IPv4Address ip, Clock::time_point deadline, Done done) override;
  void Cancel(nic::IPv4Address ip) override;

 private:
  struct Device {
    std::vector<Done> Waiting;
    base::Reactor::TimerId DeadlineTimer = 0;
    base::Reactor::TimerId StepTimer = 0;
    std::vector<Query> Queries;
    std::size_t Sent = 0;  // datagrams, at most kDnsSdMaxQueries
    DnsSdReply Learned;
    bool Enumerated = false;  // it answered the enumeration with its types
    bool CommonAsked = false;
    Clock::time_point LastHeard;  // the last send or accepted answer
  };

  void CancelTimers(Device& device) {
    loop_.Cancel(device.DeadlineTimer);
    loop_.Cancel(device.StepTimer);
  }

  std::uint16_t NewId(const Device& device) {
    for (;;) {
      const auto id = static_cast<std::uint16_t>(random_());
      const bool used =
          std::ranges::any_of(device.Queries, [&](const Query& q) { return q.Id == id; });
      if (id != 0 && !used) return id;
    }
  }

  // Sends one query to the device; false when the budget is spent or it could not leave.
  bool Send(nic::IPv4Address ip, Device& device, Asked what, std::string name,
            std::span<const DnsQuestion> questions) {
    if (device.Sent >= kDnsSdMaxQueries) return false;
    const std::uint16_t id = NewId(device);
    std::vector<std::uint8_t> query = DnsSdQuery(questions, id);
    if (query.empty() || detail::SendDatagram(fd_.Get(), query, ip, settings_.Port) != 0) {
      return false;
    }
    ++device.Sent;
    device.Queries.push_back(
        {.Id = id, .What = what, .Name = std::move(name), .Bytes = std::move(query)});
    device.LastHeard = loop_.Now();
    return true;
  }

  void AskCommonTypes(nic::IPv4Address ip, Device& device);
  void AskWhatIsMissing(nic::IPv4Address ip, Device& device);
  void Step(nic::IPv4Address ip);
  void ScheduleStep(nic::IPv4Address ip, Device& device, Clock::time_point when);
  bool NothingAwaited(const Device& device) const;
  Clock::time_point NextStep(const Device& device) const;
  void AskAgain(nic::IPv4Address ip, Device& device);
  // Ends the device's asking and runs its `done`s; false when one of them dropped the probe.
  bool Finish(nic::IPv4Address ip);
  void Readable();
  void Accept(nic::IPv4Address ip, std::span<const std::uint8_t> datagram);

  base::Reactor& loop_;
  const DnsSdProbeSettings settings_;
  base::UniqueFd fd_;
  bool watched_ = false;
  std::unordered_map<nic::IPv4Address, Device> devices_;
  std::mt19937 random_{std::random_device{}()};
  std::array<std::uint8_t, kDnsSdMaxMessageSize> buffer_{};
  // Dropped with the probe: a callback that outlives it sees that and does nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

void LinuxDnsSdProbe::Ask(nic::IPv4Address ip, Clock::time_point deadline, Done done) {
  if (auto found = devices_.find(ip); found != devices_.end()) {
    found->second.Waiting.push_back(std::move(done));
    return;
  }
  auto giveUp = [this](Done&& done) {
    loop_.Post([alive = std::weak_ptr<int>(alive_), done = std::move(done)] {
      if (!alive.expired()) done({});
    });
  };
  if (devices_.size() >= kDnsSdMaxDevices) {
    giveUp(std::move(done));
    return;
  }
  Device& device = devices_[ip];
  if (!Send(ip, device, Asked::kEnumeration, {}, EnumerationQuestion())) {
    devices_.erase(ip);
    giveUp(std::move(done));
    return;
  }
  device.Waiting.push_back(std::move(done));
  device.DeadlineTimer = loop_.At(deadline, [this, ip] { Finish(ip); });
  ScheduleStep(ip, device, loop_.Now() + settings_.AnswerWait);
}

void LinuxDnsSdProbe::Cancel(nic::IPv4Address ip) {
  auto found = devices_.find(ip);
  if (found == devices_.end()) return;
  CancelTimers(found->second);
  devices_.erase(found);
}

void LinuxDnsSdProbe::AskCommonTypes(nic::IPv4Address ip, Device& device) {
  device.CommonAsked = true;
  const auto types = CommonServiceTypes();
  for (std::size_t first = 0; first < types.size(); first += kDnsSdTypesPerQuery) {
    std::vector<DnsQuestion> questions;
    for (std::size_t i = first; i < std::min(types.size(), first + kDnsSdTypesPerQuery); ++i) {
      questions.push_back(TypeQuestion(types[i]));
    }
    Send(ip, device, Asked::kCommonTypes, {}, questions);
  }
}

// Each listed type not yet asked alone, then SRV and TXT of each instance that lacks them.
void LinuxDnsSdProbe::AskWhatIsMissing(nic::IPv4Address ip, Device& device) {
  auto asked = [&](Asked what, const std::string& name) {
    return std::ranges::any_of(device.Queries,
                               [&](const Query& q) { return q.What == what && q.Name == name; });
  };
  if (device.Enumerated) {
    std::size_t listedAsked = std::ranges::count(device.Queries, Asked::kListedType, &Query::What);
    for (const std::string& type : ListedInOrder(device.Learned.ServiceTypes)) {
      if (listedAsked >= kDnsSdMaxListedTypes) break;
      if (asked(Asked::kListedType, type)) continue;
      const std::array question{TypeQuestion(type)};
      if (Send(ip, device, Asked::kListedType, type, question)) ++listedAsked;
    }
  }
  for (const DnsSdService& service : device.Learned.Services) {
    const std::vector<DnsQuestion> questions = InstanceQuestions(service);
    if (questions.size() != 2) continue;
    const std::string key = InstanceKey(service);
    if (service.Port == 0 && !asked(Asked::kSrv, key)) {
      Send(ip, device, Asked::kSrv, key, std::span(questions).first(1));
    }
    if (service.Txt.empty() && !asked(Asked::kTxt, key)) {
      Send(ip, device, Asked::kTxt, key, std::span(questions).last(1));
    }
  }
}

bool LinuxDnsSdProbe::NothingAwaited(const Device& device) const {
  return std::ranges::none_of(device.Queries, Awaited);
}

// The next step: a retry while an awaited question has not been sent again, else the end
// of a quiet device.
Clock::time_point LinuxDnsSdProbe::NextStep(const Device& device) const {
  const bool retryLeft =
      std::ranges::any_of(device.Queries, [](const Query& q) { return Awaited(q) && !q.Retried; });
  return device.LastHeard + (retryLeft ? settings_.AnswerWait : settings_.QuietWait);
}

// Sends every awaited question that was not answered once more, under its own id (a late
// answer to the first still counts).
void LinuxDnsSdProbe::AskAgain(nic::IPv4Address ip, Device& device) {
  for (Query& q : device.Queries) {
    if (!Awaited(q) || q.Retried || device.Sent >= kDnsSdMaxQueries) continue;
    q.Retried = true;
    if (detail::SendDatagram(fd_.Get(), q.Bytes, ip, settings_.Port) != 0) continue;
    ++device.Sent;
    device.LastHeard = loop_.Now();
  }
}

void LinuxDnsSdProbe::ScheduleStep(nic::IPv4Address ip, Device& device, Clock::time_point when) {
  loop_.Cancel(device.StepTimer);
  device.StepTimer = loop_.At(when, [this, ip] { Step(ip); });
}

// After the first wait: the enumeration again and the common types, for a device that
// listed none. Later: what is awaited asked once more after a wait without its answer,
// and the end of a device quiet long enough.
void LinuxDnsSdProbe::Step(nic::IPv4Address ip) {
  auto found = devices_.find(ip);
  if (found == devices_.end()) return;
  Device& device = found->second;
  device.StepTimer = 0;
  const Clock::time_point now = loop_.Now();
  if (!device.Enumerated && !device.CommonAsked) {
    // The first question or its answer may have been lost: asked once more.
    Send(ip, device, Asked::kEnumeration, {}, EnumerationQuestion());
    AskCommonTypes(ip, device);
  } else if (now >= device.LastHeard + settings_.AnswerWait) {
    AskAgain(ip, device);
    if (now >= device.LastHeard + settings_.QuietWait) {
      Finish(ip);
      return;
    }
  }
  ScheduleStep(ip, device, NextStep(device));
}

bool LinuxDnsSdProbe::Finish(nic::IPv4Address ip) {
  auto found = devices_.find(ip);
  if (found == devices_.end()) return true;
  CancelTimers(found->second);
  std::vector<Done> waiting = std::move(found->second.Waiting);
  std::vector<DnsSdService> services = std::move(found->second.Learned.Services);
  devices_.erase(found);
  const std::weak_ptr<int> alive = alive_;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    waiting[i](i + 1 == waiting.size() ? std::move(services) : services);
    if (alive.expired()) return false;
  }
  return true;
}

void LinuxDnsSdProbe::Readable() {
  std::vector<nic::IPv4Address> refused;
  detail::ReadRefusals(fd_.Get(), kDnsSdDatagramsPerTurn,
                       [&](nic::IPv4Address to, std::uint16_t port) {
                         if (port == settings_.Port) refused.push_back(to);
                       });
  for (const nic::IPv4Address ip : refused) {
    if (!Finish(ip)) return;
  }
  for (int i = 0; i < kDnsSdDatagramsPerTurn; ++i) {
    const auto got = detail::ReceiveDatagram(fd_.Get(), buffer_);
    if (!got) return;
    // An answer counts only from the device's own port: any other host on the link
    // could otherwise speak for it.
    if (got->Truncated || got->FromPort != settings_.Port) continue;
    if (!devices_.contains(got->From)) continue;
    const std::weak_ptr<int> alive = alive_;
    Accept(got->From, std::span(buffer_).first(got->Size));
    if (alive.expired()) return;
  }
}

void LinuxDnsSdProbe::Accept(nic::IPv4Address ip, std::span<const std::uint8_t> datagram) {
  Device& device = devices_.at(ip);
  if (datagram.size() < 2) return;
  const auto id = static_cast<std::uint16_t>((datagram[0] << 8) | datagram[1]);
  const auto query = std::ranges::find(device.Queries, id, &Query::Id);
  if (query == device.Queries.end()) return;
  const DnsSdReply reply = ReadDnsSdReply(datagram, id);
  // An empty reply was malformed or said nothing; a sound one may still come.
  if (reply.ServiceTypes.empty() && reply.Services.empty()) return;
  query->Answered = true;
  if (query->What == Asked::kEnumeration && !reply.ServiceTypes.empty()) device.Enumerated = true;
  MergeDnsSdReply(device.Learned, reply);
  device.LastHeard = loop_.Now();
  AskWhatIsMissing(ip, device);
  if (device.Enumerated && NothingAwaited(device)) {
    Finish(ip);
    return;
  }
  if (device.Enumerated || device.CommonAsked) ScheduleStep(ip, device, NextStep(device));
}

}  // namespace

std::expected<std::unique_ptr<DnsSdProbe>, base::Error> DnsSdProbe::Open(
    base::Reactor& loop, DnsSdProbeSettings settings) {
  auto fd = detail::OpenUdpSocket(detail::Refusals::kReported);
  if (!fd) {
    return std::unexpected(base::Error(std::string("asking for DNS-SD services: UDP socket: ") +
                                       std::strerror(fd.error())));
  }
  // Failing this only leaves the system's default TTL, which on-link answers also take.
  detail::SetSocketOption(fd->Get(), IPPROTO_IP, IP_TTL, kDnsSdTTL);
  auto probe = std::make_unique<LinuxDnsSdProbe>(loop, settings, *std::move(fd));
  if (!probe->Start()) {
    return std::unexpected(
        base::Error("asking for DNS-SD services: the loop cannot watch its socket"));
  }
  return probe;
}

}  // namespace identity
