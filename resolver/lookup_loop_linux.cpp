// The name-lookup loop on Linux: one base::EpollReactor on one thread for every query of
// every address, which the scan's other probes share (Loop()). Reverse DNS runs through
// c-ares, whose sockets join the reactor through its socket-state callback. NetBIOS and multicast
// DNS share a few unconnected sockets, whatever the number of addresses: an answer is matched to
// its address by its source, and a refused port is read from the socket's error queue (IP_RECVERR),
// whose entries name the destination that refused.
#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <stop_token>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/epoll_reactor_linux.h"
#include "base/socket_io.h"
#include "base/udp_refusals_linux.h"
#include "base/unique_fd.h"
#include "resolver/hostname.h"
#include "resolver/internal/mdns_message.h"
#include "resolver/mdns.h"
#include "resolver/netbios.h"

namespace resolver {
namespace {

using Clock = std::chrono::steady_clock;
using base::UniqueFd;

constexpr int kMulticastTTL = 255;  // RFC 6762: every mDNS packet leaves with TTL 255
constexpr nic::IPv4Address kMdnsGroup(224, 0, 0, 251);

enum class Racer : std::uint8_t { kDNS, kMdns, kNetbios, kDeadline };

identity::NameSource SourceOf(Racer racer) {
  switch (racer) {
    case Racer::kMdns:
      return identity::NameSource::kMdns;
    case Racer::kNetbios:
      return identity::NameSource::kNetbios;
    case Racer::kDNS:
    case Racer::kDeadline:
      break;
  }
  return identity::NameSource::kDns;
}

// The socket structures' address fields, in network byte order, from and to values.
in_addr InAddr(nic::IPv4Address ip) {
  in_addr a{};
  a.s_addr = htonl(ip.ToUint32());
  return a;
}

nic::IPv4Address FromInAddr(in_addr a) { return nic::IPv4Address::FromUint32(ntohl(a.s_addr)); }

sockaddr_in SocketAddress(nic::IPv4Address ip, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = InAddr(ip);
  sa.sin_port = htons(port);
  return sa;
}

bool SetInt(int fd, int level, int option, int value) {
  return ::setsockopt(fd, level, option, &value, sizeof(value)) == 0;
}

// A non-blocking UDP socket on an ephemeral port whose refusals land in its error queue.
UniqueFd QuerySocket() {
  auto fd = base::OpenSocket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (!fd || !SetInt(fd->Get(), IPPROTO_IP, IP_RECVERR, 1)) return UniqueFd();
  return *std::move(fd);
}

// Sends one datagram past the refusals of the shared socket's earlier ones, to any host,
// that a send reports; false when it could not leave.
bool SendTo(int fd, std::span<const std::uint8_t> bytes, const sockaddr_in& to) {
  return base::SendDatagramPastRefusals(fd, bytes, to) == 0;
}

// The one-shot query to the group leaves by the interface that holds the host, whatever
// the routing table says, and is not looped back to this machine's own listeners.
UniqueFd LegacyMulticastSocket(nic::IPv4Address interfaceIP) {
  const in_addr outgoing = InAddr(interfaceIP);
  UniqueFd fd = QuerySocket();
  if (!fd.Valid() ||
      ::setsockopt(fd.Get(), IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof(outgoing)) != 0 ||
      !SetInt(fd.Get(), IPPROTO_IP, IP_MULTICAST_TTL, kMulticastTTL) ||
      !SetInt(fd.Get(), IPPROTO_IP, IP_MULTICAST_LOOP, 0) ||
      !SetInt(fd.Get(), IPPROTO_IP, IP_TTL, kMulticastTTL)) {
    return UniqueFd();
  }
  return fd;
}

// A socket sharing the mDNS port, to hear answers a responder sends to the group. Bound
// to the group address rather than the wildcard, so that unicast datagrams to this
// machine's port still reach only the responder that holds the port (Avahi,
// mDNSResponder); with no way to share the port this returns an invalid socket.
UniqueFd GroupListener(nic::IPv4Address interfaceIP, std::uint16_t port) {
  UniqueFd fd = base::OpenSocket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0).value_or(UniqueFd());
  if (!fd.Valid() || !SetInt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, 1) ||
      !SetInt(fd.Get(), SOL_SOCKET, SO_REUSEPORT, 1) ||
      !SetInt(fd.Get(), IPPROTO_IP, IP_MULTICAST_ALL, 0)) {
    return UniqueFd();
  }
  const sockaddr_in local = SocketAddress(kMdnsGroup, port);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
    return UniqueFd();
  ip_mreq membership{};
  membership.imr_multiaddr = InAddr(kMdnsGroup);
  membership.imr_interface = InAddr(interfaceIP);
  if (::setsockopt(fd.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
    return UniqueFd();
  }
  return fd;
}

base::Error StartError(std::string_view what) {
  return base::Error(std::string("starting name lookups: ") + std::string(what));
}

base::Error StartErrno(std::string_view what) {
  return StartError(std::string(what) + ": " + std::strerror(errno));
}

class LookupLoop final : public HostnameLookups {
 public:
  static std::expected<std::unique_ptr<HostnameLookups>, base::Error> Start(
      const LookupSettings& settings);

  explicit LookupLoop(const LookupSettings& settings) : settings_(settings) {}
  ~LookupLoop() override {
    // The stop wakes the loop, which ends every lookup and the resolver channel.
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    // After the loop: c-ares's last socket-state calls unwatch its sockets.
    if (channel_ != nullptr) ares_destroy(channel_);
  }
  LookupLoop(const LookupLoop&) = delete;
  LookupLoop& operator=(const LookupLoop&) = delete;

  void OnIPv6Addresses(IPv6Sink sink) override { ipv6Sink_ = std::move(sink); }
  void OnNames(NamesSink sink, Listen listen) override {
    namesSink_ = std::move(sink);
    listenOn_ = listen == Listen::kAllRacers;
  }
  base::Reactor* Loop() override { return reactor_.get(); }
  void OnLoopEnd(std::function<void()> ended) override { loopEnded_ = std::move(ended); }

  void Resolve(nic::IPv4Address ip, Done done) override {
    reactor_->Post([this, ip, done = std::move(done)]() mutable {
      queued_.push_back(Request{ip, std::move(done)});
    });
  }

 private:
  struct Request {
    nic::IPv4Address IP;
    Done OnDone;
  };

  // One address being raced. Requests for an address already in the race join it. With
  // a names sink a race that has answered listens on for its other racers.
  struct Lookup {
    std::uint64_t Generation = 0;
    std::vector<Done> Waiting;
    bool Answered = false;  // its `done`s have run, with Name
    std::string Name;
    std::vector<identity::SourcedName> Names;
    std::vector<identity::NetbiosRole> Roles;
    std::vector<base::Reactor::TimerId> Timers;  // its deadline and racers' limits
    bool DNSPending = false;
    bool MdnsPending = false;
    bool NetbiosPending = false;
    std::uint16_t NetbiosID = 0;
    std::uint16_t MdnsID = 0;       // of the question to the host itself
    std::uint16_t MdnsGroupID = 0;  // of the query to the group that holds its question
    std::string MdnsQuestion;
  };

  // The multicast sockets of one interface, made when a host behind it is first asked.
  struct MdnsInterface {
    nic::IPv4Address Address;
    UniqueFd Legacy;
    UniqueFd Listener;
    // Hosts behind it whose question goes to the group at the end of this turn.
    std::vector<nic::IPv4Address> Waiting;
  };

  // What c-ares's answer callback needs to find its lookup; the lookup may have ended.
  struct DNSToken {
    LookupLoop* Loop;
    nic::IPv4Address IP;
    std::uint64_t Generation;
  };

  std::uint16_t NewID() { return static_cast<std::uint16_t>(1 + random_() % 0xffff); }

  static void SocketStateChanged(void* data, ares_socket_t fd, int readable, int writable) {
    auto* self = static_cast<LookupLoop*>(data);
    const std::uint32_t events = (readable != 0 ? EPOLLIN : 0U) | (writable != 0 ? EPOLLOUT : 0U);
    if (events == 0) {
      self->reactor_->Unwatch(fd);
      return;
    }
    if (self->reactor_->Modify(fd, events)) return;
    // A descriptor number c-ares reuses replaces whatever the reactor held under it.
    self->reactor_->Unwatch(fd);
    self->reactor_->Watch(fd, events, [self, fd](std::uint32_t happened) {
      const bool readable = (happened & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0;
      const bool writable = (happened & EPOLLOUT) != 0;
      ares_process_fd(self->channel_, readable ? fd : ARES_SOCKET_BAD,
                      writable ? fd : ARES_SOCKET_BAD);
      self->aresServed_ = true;
    });
  }

  static void DNSAnswered(void* arg, int status, int /*timeouts*/, hostent* host) {
    const DNSToken token = *static_cast<DNSToken*>(arg);
    delete static_cast<DNSToken*>(arg);
    // The channel is going away with the loop: nobody waits for this answer any more.
    if (status == ARES_EDESTRUCTION || status == ARES_ECANCELLED) return;
    std::optional<std::string> first;
    if (status == ARES_SUCCESS && host != nullptr && host->h_name != nullptr) first = host->h_name;
    token.Loop->Deposit(token.IP, token.Generation, Racer::kDNS, detail::DNSName(std::move(first)));
  }

  void Run(std::stop_token stop);
  std::optional<Clock::time_point> AresTimeout();
  void Admit(Request request);
  void Limit(Lookup& lookup, nic::IPv4Address ip, Clock::time_point when, Racer racer);
  void StartNetbios(nic::IPv4Address ip, Lookup& lookup, Clock::time_point now);
  void StartMdns(nic::IPv4Address ip, Lookup& lookup, Clock::time_point now);
  MdnsInterface* InterfaceSockets(nic::IPv4Address address);
  void AskGroups();
  void Deposit(nic::IPv4Address ip, std::uint64_t generation, Racer racer, std::string name);
  void Answer(nic::IPv4Address ip, const std::string& name);
  void End(nic::IPv4Address ip);
  void ReadNetbios();
  void ReadMdns(int fd, bool fromGroup);
  void ReadRefusals(int fd, Racer racer, std::uint16_t port);

  const LookupSettings settings_;
  std::vector<detail::LocalInterface> interfaces_;
  std::unique_ptr<base::EpollReactor> reactor_;
  UniqueFd netbios_;
  UniqueFd mdnsDirect_;
  ares_channel channel_ = nullptr;

  // Set before the first Resolve, whose hand-over (the reactor's Post, under its lock)
  // orders them before any read on the loop's thread.
  IPv6Sink ipv6Sink_;
  NamesSink namesSink_;
  bool listenOn_ = false;  // past the first name
  std::function<void()> loopEnded_;

  // Loop thread only.
  std::deque<Request> queued_;
  std::unordered_map<nic::IPv4Address, Lookup> active_;
  std::size_t racing_ = 0;   // lookups of active_ that have not answered
  bool aresServed_ = false;  // a c-ares socket spoke in this turn
  std::vector<MdnsInterface> mdnsInterfaces_;
  std::uint64_t nextGeneration_ = 1;
  std::mt19937 random_{std::random_device{}()};
  std::array<std::uint8_t, detail::kMdnsMaxMessageSize> buffer_{};

  std::jthread thread_;  // last: it starts once everything above exists
};

std::expected<std::unique_ptr<HostnameLookups>, base::Error> LookupLoop::Start(
    const LookupSettings& settings) {
  static std::once_flag libraryReady;
  int libraryStatus = ARES_SUCCESS;
  std::call_once(libraryReady, [&] { libraryStatus = ares_library_init(ARES_LIB_INIT_ALL); });
  if (libraryStatus != ARES_SUCCESS)
    return std::unexpected(StartError(ares_strerror(libraryStatus)));

  auto loop = std::make_unique<LookupLoop>(settings);
  loop->interfaces_ = settings.Interfaces ? *settings.Interfaces : detail::LocalInterfaces();
  auto reactor = base::EpollReactor::Create();
  if (!reactor) return std::unexpected(StartError(reactor.error().Message()));
  loop->reactor_ = *std::move(reactor);
  loop->netbios_ = QuerySocket();
  loop->mdnsDirect_ = QuerySocket();
  if (!loop->netbios_.Valid() || !loop->mdnsDirect_.Valid()) {
    return std::unexpected(StartErrno("UDP socket"));
  }
  // IP_TTL 255 on the direct query, as on every mDNS packet.
  SetInt(loop->mdnsDirect_.Get(), IPPROTO_IP, IP_TTL, kMulticastTTL);
  LookupLoop* self = loop.get();
  // Before the loop's thread starts, so the reactor is used by one thread at a time.
  if (!loop->reactor_->Watch(loop->netbios_.Get(), EPOLLIN,
                             [self](std::uint32_t) {
                               self->ReadRefusals(self->netbios_.Get(), Racer::kNetbios,
                                                  self->settings_.NetbiosPort);
                               self->ReadNetbios();
                             }) ||
      !loop->reactor_->Watch(loop->mdnsDirect_.Get(), EPOLLIN, [self](std::uint32_t) {
        self->ReadRefusals(self->mdnsDirect_.Get(), Racer::kMdns, self->settings_.MdnsPort);
        self->ReadMdns(self->mdnsDirect_.Get(), false);
      })) {
    return std::unexpected(StartErrno("epoll_ctl"));
  }

  ares_options options{};
  options.sock_state_cb = &LookupLoop::SocketStateChanged;
  options.sock_state_cb_data = loop.get();
  // One try of the whole deadline: an answer after it could not win.
  options.timeout = static_cast<int>(std::max<std::int64_t>(
      1, std::chrono::ceil<std::chrono::milliseconds>(settings.Deadline).count()));
  options.tries = 1;
  const int status = ares_init_options(
      &loop->channel_, &options, ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
  if (status != ARES_SUCCESS) {
    loop->channel_ = nullptr;
    return std::unexpected(StartError(std::string("resolver: ") + ares_strerror(status)));
  }
  if (!settings.NameServers.empty()) {
    const int set = ares_set_servers_ports_csv(loop->channel_, settings.NameServers.c_str());
    if (set != ARES_SUCCESS) {
      return std::unexpected(
          StartError("name servers " + settings.NameServers + ": " + ares_strerror(set)));
    }
  }
  try {
    loop->thread_ = std::jthread([self](std::stop_token stop) { self->Run(std::move(stop)); });
  } catch (const std::system_error& e) {
    return std::unexpected(StartError(std::string("thread: ") + e.what()));
  }
  return loop;
}

void LookupLoop::Run(std::stop_token stop) {
  std::stop_callback wakeOnStop(stop, [this] { reactor_->Wake(); });
  while (!stop.stop_requested()) {
    // Admitting a full batch takes a while (three sends each): a stop ends it between two.
    while (!queued_.empty() && racing_ < settings_.MaxInFlight && !stop.stop_requested()) {
      Request next = std::move(queued_.front());
      queued_.pop_front();
      Admit(std::move(next));
    }
    AskGroups();
    aresServed_ = false;
    // Handed-over requests, answers, refusals and limits: each through the reactor.
    reactor_->RunOnce(AresTimeout());
    if (stop.stop_requested()) break;
    // Lets c-ares handle its own timeouts when none of its sockets spoke.
    if (!aresServed_) ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }
  // Every lookup ends here; their callers asked for it, so nobody is told.
  active_.clear();
  queued_.clear();
  racing_ = 0;
  ares_cancel(channel_);
  if (loopEnded_) loopEnded_();
}

std::optional<Clock::time_point> LookupLoop::AresTimeout() {
  timeval aresWait{};
  if (ares_timeout(channel_, nullptr, &aresWait) == nullptr) return std::nullopt;
  // c-ares gives whole milliseconds rounded down, and processes a timeout only once it
  // has passed: one more millisecond keeps the loop from spinning until then.
  return Clock::now() + std::chrono::seconds(aresWait.tv_sec) +
         std::chrono::microseconds(aresWait.tv_usec) + std::chrono::milliseconds(1);
}

void LookupLoop::Admit(Request request) {
  const nic::IPv4Address ip = request.IP;
  if (auto running = active_.find(ip); running != active_.end()) {
    if (running->second.Answered) {
      request.OnDone(ip, running->second.Name);
    } else {
      running->second.Waiting.push_back(std::move(request.OnDone));
    }
    return;
  }
  const auto now = Clock::now();
  const std::uint64_t generation = nextGeneration_++;
  Lookup& lookup = active_[ip];
  ++racing_;
  lookup.Generation = generation;
  lookup.Waiting.push_back(std::move(request.OnDone));
  Limit(lookup, ip, now + settings_.Deadline, Racer::kDeadline);
  StartNetbios(ip, lookup, now);
  StartMdns(ip, lookup, now);
  // Last: a hosts-file answer arrives inside this call and may end the lookup.
  lookup.DNSPending = true;
  const in_addr asked = InAddr(request.IP);
  ares_gethostbyaddr(channel_, &asked, sizeof(asked), AF_INET, &LookupLoop::DNSAnswered,
                     new DNSToken{this, ip, generation});
}

// A racer's limit (or the race's deadline) on the reactor, cancelled when the race ends.
void LookupLoop::Limit(Lookup& lookup, nic::IPv4Address ip, Clock::time_point when, Racer racer) {
  lookup.Timers.push_back(reactor_->At(when, [this, ip, generation = lookup.Generation, racer] {
    Deposit(ip, generation, racer, {});
  }));
}

void LookupLoop::StartNetbios(nic::IPv4Address ip, Lookup& lookup, Clock::time_point now) {
  lookup.NetbiosID = static_cast<std::uint16_t>(random_());
  const auto request = detail::NodeStatusRequest(lookup.NetbiosID);
  if (!SendTo(netbios_.Get(), request, SocketAddress(ip, settings_.NetbiosPort))) return;
  lookup.NetbiosPending = true;
  Limit(lookup, ip, now + detail::kNetbiosTimeLimit, Racer::kNetbios);
}

void LookupLoop::StartMdns(nic::IPv4Address ip, Lookup& lookup, Clock::time_point now) {
  const auto plan = detail::PlanMdnsQuery(ip, interfaces_);
  // Multicast DNS lives on the link: a host off it is not asked.
  if (!detail::IsLinkSource(ip, plan.Subnets)) return;
  lookup.MdnsID = NewID();
  lookup.MdnsQuestion = detail::ReversePointerName(ip);
  const auto message = detail::PointerQuery(lookup.MdnsQuestion, lookup.MdnsID);
  if (message.empty()) return;
  bool asked = false;
  if (settings_.Multicast && plan.MulticastInterface) {
    // The group's listener exists before the question leaves, so no answer is missed.
    if (MdnsInterface* sockets = InterfaceSockets(*plan.MulticastInterface);
        sockets != nullptr && sockets->Legacy.Valid()) {
      sockets->Waiting.push_back(ip);
      asked = true;
    }
  }
  asked = SendTo(mdnsDirect_.Get(), message, SocketAddress(ip, settings_.MdnsPort)) || asked;
  if (!asked) return;
  lookup.MdnsPending = true;
  Limit(lookup, ip, now + kMdnsTimeLimit, Racer::kMdns);
}

void LookupLoop::AskGroups() {
  // Every multicast query reaches every host of the link: the questions of a turn share
  // queries, a few dozen to one datagram, instead of one query each.
  constexpr std::size_t kQuestionsPerQuery = 32;
  for (MdnsInterface& sockets : mdnsInterfaces_) {
    std::vector<nic::IPv4Address> waiting = std::exchange(sockets.Waiting, {});
    for (std::size_t first = 0; first < waiting.size(); first += kQuestionsPerQuery) {
      std::vector<Lookup*> asking;
      std::vector<std::string_view> questions;
      for (std::size_t i = first; i < std::min(waiting.size(), first + kQuestionsPerQuery); ++i) {
        auto found = active_.find(waiting[i]);
        if (found == active_.end() || !found->second.MdnsPending) continue;
        asking.push_back(&found->second);
        questions.push_back(found->second.MdnsQuestion);
      }
      if (questions.empty()) continue;
      const std::uint16_t id = NewID();
      const auto query = detail::PointerQuery(std::span<const std::string_view>(questions), id);
      if (query.empty() ||
          !SendTo(sockets.Legacy.Get(), query, SocketAddress(kMdnsGroup, settings_.MdnsPort))) {
        continue;  // their direct questions, if any, still wait for an answer
      }
      for (Lookup* lookup : asking) lookup->MdnsGroupID = id;
    }
  }
}

LookupLoop::MdnsInterface* LookupLoop::InterfaceSockets(nic::IPv4Address address) {
  for (MdnsInterface& known : mdnsInterfaces_) {
    if (known.Address == address) return &known;
  }
  MdnsInterface made;
  made.Address = address;
  made.Listener = GroupListener(address, settings_.MdnsPort);
  made.Legacy = LegacyMulticastSocket(address);
  if (const int fd = made.Listener.Get();
      made.Listener.Valid() &&
      !reactor_->Watch(fd, EPOLLIN, [this, fd](std::uint32_t) { ReadMdns(fd, true); })) {
    made.Listener.Reset();
  }
  if (const int fd = made.Legacy.Get();
      made.Legacy.Valid() &&
      !reactor_->Watch(fd, EPOLLIN, [this, fd](std::uint32_t) { ReadMdns(fd, false); })) {
    made.Legacy.Reset();
  }
  // Kept even when nothing opened, so that the next host behind it does not try again.
  mdnsInterfaces_.push_back(std::move(made));
  return &mdnsInterfaces_.back();
}

void LookupLoop::Deposit(nic::IPv4Address ip, std::uint64_t generation, Racer racer,
                         std::string name) {
  auto found = active_.find(ip);
  if (found == active_.end() || found->second.Generation != generation) return;
  Lookup& lookup = found->second;
  if (racer == Racer::kDeadline) {
    if (!lookup.Answered) Answer(ip, {});
    End(ip);
    return;
  }
  bool& pending = racer == Racer::kDNS    ? lookup.DNSPending
                  : racer == Racer::kMdns ? lookup.MdnsPending
                                          : lookup.NetbiosPending;
  if (!pending) return;
  pending = false;
  const bool last = !lookup.DNSPending && !lookup.MdnsPending && !lookup.NetbiosPending;
  if (!name.empty()) lookup.Names.push_back({.Source = SourceOf(racer), .Name = name});
  if (!lookup.Answered && (!name.empty() || last)) Answer(ip, name);
  // Unless told to, nothing listens for the other racers once the race has answered.
  if (last || !listenOn_) {
    if (auto still = active_.find(ip); still != active_.end() && still->second.Answered) End(ip);
  }
}

void LookupLoop::Answer(nic::IPv4Address ip, const std::string& name) {
  Lookup& lookup = active_.at(ip);
  lookup.Answered = true;
  lookup.Name = name;
  --racing_;
  std::vector<Done> waiting = std::move(lookup.Waiting);
  for (Done& done : waiting) done(ip, name);
}

void LookupLoop::End(nic::IPv4Address ip) {
  auto found = active_.find(ip);
  if (found == active_.end()) return;
  Lookup lookup = std::move(found->second);
  active_.erase(found);
  for (const base::Reactor::TimerId timer : lookup.Timers) reactor_->Cancel(timer);
  if (namesSink_) namesSink_(ip, std::move(lookup.Names), std::move(lookup.Roles));
}

void LookupLoop::ReadNetbios() {
  for (int i = 0; i < kDatagramsPerTurn; ++i) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t received =
        ::recvfrom(netbios_.Get(), buffer_.data(), detail::kNodeStatusReplyBufferSize, 0,
                   reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      continue;  // a refusal reported here is read from the error queue
    }
    // Only the queried host's own port answers for it; anything else is dropped unread.
    if (fromLength < sizeof(from) || ntohs(from.sin_port) != settings_.NetbiosPort) continue;
    const nic::IPv4Address ip = FromInAddr(from.sin_addr);
    auto found = active_.find(ip);
    if (found == active_.end() || !found->second.NetbiosPending) continue;
    const std::span reply(buffer_.data(), static_cast<std::size_t>(received));
    // A reply to another query (a late or forged one) is not the answer.
    if (detail::MessageId(reply) != found->second.NetbiosID) continue;
    detail::NodeStatus status = detail::ParseNodeStatusReply(reply, found->second.NetbiosID);
    found->second.Roles = std::move(status.Roles);
    Deposit(ip, found->second.Generation, Racer::kNetbios, std::move(status.Name));
  }
}

void LookupLoop::ReadMdns(int fd, bool fromGroup) {
  for (int i = 0; i < kDatagramsPerTurn; ++i) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t received = ::recvfrom(fd, buffer_.data(), buffer_.size(), 0,
                                        reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      continue;
    }
    // An answer counts only from the host asked about: any other host on the link
    // could otherwise name it.
    if (fromLength < sizeof(from) || ntohs(from.sin_port) != settings_.MdnsPort) continue;
    const nic::IPv4Address ip = FromInAddr(from.sin_addr);
    auto found = active_.find(ip);
    if (found == active_.end() || !found->second.MdnsPending) continue;
    const std::span reply(buffer_.data(), static_cast<std::size_t>(received));
    // Answers to our own one-shot queries repeat their id; unsolicited multicast
    // answers may carry any.
    const std::uint16_t id = detail::MessageId(reply);
    if (!fromGroup && id != found->second.MdnsID &&
        (found->second.MdnsGroupID == 0 || id != found->second.MdnsGroupID)) {
      continue;
    }
    if (auto name = detail::ParsePointerReply(reply, found->second.MdnsQuestion)) {
      if (ipv6Sink_) {
        if (auto addresses = detail::AddressRecords(reply, *name); !addresses.empty()) {
          ipv6Sink_(ip, std::move(addresses));
        }
      }
      Deposit(ip, found->second.Generation, Racer::kMdns, std::move(*name));
    }
  }
}

void LookupLoop::ReadRefusals(int fd, Racer racer, std::uint16_t port) {
  base::ReadRefusals(fd, kDatagramsPerTurn, [&](const sockaddr_in& to) {
    if (ntohs(to.sin_port) != port) return;
    const nic::IPv4Address ip = FromInAddr(to.sin_addr);
    auto found = active_.find(ip);
    if (found == active_.end()) return;
    Deposit(ip, found->second.Generation, racer, {});
  });
}

}  // namespace

std::expected<std::unique_ptr<HostnameLookups>, base::Error> StartHostnameLookups(
    const LookupSettings& settings) {
  return LookupLoop::Start(settings);
}

}  // namespace resolver
