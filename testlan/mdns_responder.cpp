// bvx-mdns-responder: answers multicast-DNS reverse (PTR) questions for the address of
// the network namespace it runs in, in one of the ways devices differ in:
//   mcast    hears only questions sent to the group and answers them by multicast to
//            224.0.0.251:5353 only
//   unicast  answers only questions sent to it directly, back to the asking port
// Like a strict device, it ignores questions to the group that arrive with an IP TTL
// other than 255.
//   bad      answers every question, both ways, with records that must be ignored: a
//            wrong owner name, a wrong type, a wrong class, a cut-off message, a count
//            beyond the datagram, a target with a control byte, a wrong id
// Runs until SIGTERM or SIGINT. Used by the test LAN's hosts.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/dns_message.h"
#include "base/unique_fd.h"
#include "testlan/responder_options.h"
#include "testlan/responder_process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPort = 5353;
constexpr std::uint16_t kTypePTR = 12;
constexpr std::uint16_t kTypeCNAME = 5;
constexpr std::uint16_t kTypeANY = 255;
constexpr std::uint16_t kClassIN = 1;
constexpr std::uint16_t kClassCH = 3;
constexpr std::uint16_t kCacheFlush = 0x8000;

using base::UniqueFd;

enum class AnswerMode { kMulticast, kUnicast, kBad };

struct Options {
  AnswerMode Mode = AnswerMode::kMulticast;
  std::string Name;  // the PTR target is NAME.local
  in_addr Address{};
  // The address whose questions it answers; the own address unless it answers for
  // another host, as a spoofer would.
  std::optional<in_addr> AnswerFor;
  int DelayMs = 0;
  std::string PidFile;
};

void Usage() {
  std::fputs(
      "usage: bvx-mdns-responder --mode mcast|unicast|bad --name NAME|--name-hex HEX\n"
      "                          --address A.B.C.D [--answer-for E.F.G.H] [--delay-ms N]\n"
      "                          [--pid-file PATH]\n"
      "Answers PTR questions for A.B.C.D (or for E.F.G.H, another host's address, from\n"
      "A.B.C.D) with NAME.local on UDP port 5353 until SIGTERM, each answer N ms after\n"
      "the question. --name-hex gives NAME as the bytes HEX (any but the dot), sent as\n"
      "they are.\n"
      "The pid file is written once the port is bound and the group joined.\n",
      stderr);
}

bool ParseOptions(int argc, char** argv, Options& opt) {
  bool haveAddress = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    const std::string value = argv[i + 1];
    if (arg == "--mode") {
      if (value == "mcast") {
        opt.Mode = AnswerMode::kMulticast;
      } else if (value == "unicast") {
        opt.Mode = AnswerMode::kUnicast;
      } else if (value == "bad") {
        opt.Mode = AnswerMode::kBad;
      } else {
        return false;
      }
    } else if (arg == "--name") {
      opt.Name = value;
    } else if (arg == "--name-hex") {
      auto bytes = testlan::ParseHexOption(value);
      if (!bytes || bytes->find('.') != std::string::npos) return false;
      opt.Name = std::move(*bytes);
    } else if (arg == "--address") {
      haveAddress = ::inet_pton(AF_INET, value.c_str(), &opt.Address) == 1;
    } else if (arg == "--answer-for") {
      in_addr other{};
      if (::inet_pton(AF_INET, value.c_str(), &other) != 1) return false;
      opt.AnswerFor = other;
    } else if (arg == "--delay-ms") {
      if (!testlan::ParseIntOption(value, 0, 600000, opt.DelayMs)) return false;
    } else if (arg == "--pid-file") {
      opt.PidFile = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && haveAddress && !opt.Name.empty() && opt.Name.size() <= 63;
}

// --- messages ---------------------------------------------------------------------

void Name(Bytes& b, std::string_view dotted) {
  while (!dotted.empty()) {
    const auto dot = dotted.find('.');
    const auto label = dotted.substr(0, dot);
    b.push_back(static_cast<std::uint8_t>(label.size()));
    b.insert(b.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  b.push_back(0);
}

std::string ReverseName(in_addr a) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&a.s_addr);
  return std::to_string(b[3]) + "." + std::to_string(b[2]) + "." + std::to_string(b[1]) + "." +
         std::to_string(b[0]) + ".in-addr.arpa";
}

struct Question {
  std::uint16_t Id = 0;
  std::string Name;  // lower case
};

// The question of a query for `owner`, when it holds one among its questions as a PTR
// (or ANY) question of class IN, as queriers that ask for several hosts at once send them.
std::optional<Question> ReadQuestion(std::span<const std::uint8_t> m, const std::string& owner) {
  if (m.size() < base::kDnsHeaderSize || (m[2] & 0x80) != 0) return std::nullopt;
  const std::size_t count = (m[4] << 8) | m[5];
  std::size_t at = base::kDnsHeaderSize;
  base::DnsLabels labels;
  for (std::size_t n = 0; n < count; ++n) {
    if (!base::ReadDnsName(m, at, labels, at) || at + 4 > m.size()) return std::nullopt;
    Question q;
    q.Id = static_cast<std::uint16_t>((m[0] << 8) | m[1]);
    for (const std::string& label : labels) {
      if (!q.Name.empty()) q.Name += '.';
      for (const char c : label) q.Name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    const auto type = static_cast<std::uint16_t>((m[at] << 8) | m[at + 1]);
    const auto qclass = static_cast<std::uint16_t>(((m[at + 2] << 8) | m[at + 3]) & 0x7fff);
    at += 4;
    if ((type == kTypePTR || type == kTypeANY) && qclass == kClassIN && q.Name == owner) return q;
  }
  return std::nullopt;
}

struct Record {
  std::string Owner;
  std::uint16_t Type = kTypePTR;
  std::uint16_t RRClass = kClassIN;
  std::string Target;
};

// A response. With `question` set (a reply to a one-shot query) it repeats the id and
// the question, as such a querier expects.
Bytes Response(const std::optional<Question>& question, const std::vector<Record>& answers) {
  Bytes b;
  base::AppendU16(b, question ? question->Id : 0);
  base::AppendU16(b, 0x8400);  // response, authoritative
  base::AppendU16(b, question ? 1 : 0);
  base::AppendU16(b, static_cast<std::uint16_t>(answers.size()));
  base::AppendU16(b, 0);
  base::AppendU16(b, 0);
  if (question) {
    Name(b, question->Name);
    base::AppendU16(b, kTypePTR);
    base::AppendU16(b, kClassIN);
  }
  for (const auto& r : answers) {
    Name(b, r.Owner);
    base::AppendU16(b, r.Type);
    base::AppendU16(b, r.RRClass);
    b.insert(b.end(), {0, 0, 0, 120});  // TTL 2 minutes
    Bytes data;
    Name(data, r.Target);
    base::AppendU16(b, static_cast<std::uint16_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
  }
  return b;
}

// Every wrong answer the bad mode gives; `question` as in Response.
std::vector<Bytes> BadResponses(const std::optional<Question>& question, const std::string& owner,
                                const std::string& target) {
  std::vector<Bytes> out;
  out.push_back(Response(question, {{"x." + owner, kTypePTR, kClassIN, target}}));
  out.push_back(Response(question, {{owner, kTypeCNAME, kClassIN, target}}));
  out.push_back(Response(question, {{owner, kTypePTR, kClassCH, target}}));
  out.push_back(Response(question, {{owner, kTypePTR, kClassIN, "bad\x01" + target}}));
  const Bytes whole = Response(question, {{owner, kTypePTR, kClassIN, target}});
  out.emplace_back(whole.begin(), whole.end() - 4);  // cut off inside the target
  Bytes overcounted = Response(question, {{owner, kTypePTR, kClassIN, target}});
  overcounted[7] = 2;  // two answers, one present
  out.push_back(std::move(overcounted));
  if (question) {
    // The right answer to somebody else's query.
    Question other = *question;
    other.Id ^= 0x5a5a;
    out.push_back(Response(other, {{owner, kTypePTR, kClassIN, target}}));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, opt)) {
    Usage();
    return 2;
  }
  const std::string owner = ReverseName(opt.AnswerFor.value_or(opt.Address));
  const std::string target = opt.Name + ".local";

  auto process = testlan::ResponderProcess::Start();
  if (!process) return testlan::Fail(process.error());

  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int one = 1, zero = 0, ttl = 255;
  in_addr group{};
  ::inet_pton(AF_INET, "224.0.0.251", &group);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(kPort);
  ip_mreq membership{};
  membership.imr_multiaddr = group;
  membership.imr_interface = opt.Address;
  if (sock.Get() < 0 ||
      ::setsockopt(sock.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
      ::setsockopt(sock.Get(), IPPROTO_IP, IP_PKTINFO, &one, sizeof(one)) != 0 ||
      ::setsockopt(sock.Get(), IPPROTO_IP, IP_RECVTTL, &one, sizeof(one)) != 0 ||
      ::setsockopt(sock.Get(), IPPROTO_IP, IP_MULTICAST_IF, &opt.Address, sizeof(in_addr)) != 0 ||
      ::setsockopt(sock.Get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0 ||
      ::setsockopt(sock.Get(), IPPROTO_IP, IP_MULTICAST_LOOP, &zero, sizeof(zero)) != 0 ||
      ::setsockopt(sock.Get(), IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl)) != 0 ||
      ::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
      ::setsockopt(sock.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) !=
          0) {
    std::perror("setting up UDP port 5353");
    return 1;
  }
  process->WritePidFile(std::move(opt.PidFile));

  sockaddr_in groupAddress = local;
  groupAddress.sin_addr = group;
  auto sendTo = [&](const Bytes& message, const sockaddr_in& to) {
    ::sendto(sock.Get(), message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof(to));
  };

  std::vector<std::uint8_t> buffer(9000);
  alignas(cmsghdr) char control[256];
  for (;;) {
    const auto wake = process->Wait(sock.Get());
    if (!wake) return testlan::Fail(wake.error());
    if (*wake == testlan::Wake::kStop) break;

    sockaddr_in peer{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &peer;
    msg.msg_namelen = sizeof(peer);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = ::recvmsg(sock.Get(), &msg, 0);
    if (n < 0) continue;
    bool toGroup = false;
    int receivedTTL = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof(info));
        toGroup = info.ipi_addr.s_addr == group.s_addr;
      } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
        std::memcpy(&receivedTTL, CMSG_DATA(c), sizeof(receivedTTL));
      }
    }
    if (toGroup && receivedTTL != ttl) continue;
    const auto question =
        ReadQuestion(std::span(buffer.data(), static_cast<std::size_t>(n)), owner);
    if (!question) continue;
    if (opt.Mode == AnswerMode::kMulticast && !toGroup) continue;
    // A query from port 5353 is a full multicast-DNS querier's: it expects answers by
    // multicast; one from another port is a one-shot query that wants its id back.
    const bool oneShot = ntohs(peer.sin_port) != kPort;
    // A slow device: the answer leaves late, yet a stop request is honoured at once.
    if (opt.DelayMs > 0 && process->StopRequestedWithin(opt.DelayMs)) break;
    switch (opt.Mode) {
      case AnswerMode::kMulticast:
        sendTo(Response(std::nullopt, {{owner, kTypePTR, kClassIN | kCacheFlush, target}}),
               groupAddress);
        break;
      case AnswerMode::kUnicast:
        if (!toGroup) {
          sendTo(Response(oneShot ? question : std::nullopt, {{owner, kTypePTR, kClassIN, target}}),
                 peer);
        }
        break;
      case AnswerMode::kBad:
        for (const auto& m : BadResponses(question, owner, target)) sendTo(m, peer);
        for (const auto& m : BadResponses(std::nullopt, owner, target)) sendTo(m, groupAddress);
        break;
    }
  }
  return 0;
}
