// The SSDP search on Linux: one UDP socket bound to the scanned interface's address, so
// the search leaves by that interface with that source and the unicast answers come
// back to it; every answer is read there until the search is dropped.
#include <netinet/in.h>
#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "identity/internal/udp_socket_linux.h"
#include "identity/ssdp_search.h"

namespace identity {
namespace {

constexpr int kSsdpDatagramsPerTurn = 32;

base::Error SearchError(std::string_view what, int error) {
  return base::Error("searching for UPnP devices: " + std::string(what) + ": " +
                     std::strerror(error));
}

class LinuxSsdpSearch final : public SsdpSearch {
 public:
  LinuxSsdpSearch(base::Reactor& loop, SsdpSearchSettings settings, OnLocation onLocation,
                  base::UniqueFd fd)
      : loop_(loop), settings_(settings), onLocation_(std::move(onLocation)), fd_(std::move(fd)) {}
  ~LinuxSsdpSearch() override {
    if (watched_) loop_.Unwatch(fd_.Get());
  }
  LinuxSsdpSearch(const LinuxSsdpSearch&) = delete;
  LinuxSsdpSearch& operator=(const LinuxSsdpSearch&) = delete;

  bool Start() {
    watched_ = loop_.Watch(fd_.Get(), EPOLLIN, [this](std::uint32_t /*events*/) { Readable(); });
    return watched_;
  }

  std::expected<void, base::Error> Send() override {
    if (sends_ >= kSsdpSendsPerScan) return {};
    const std::string_view request = SsdpSearchRequest();
    const int error = detail::SendDatagram(
        fd_.Get(), std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()),
        settings_.Destination, settings_.Port);
    if (error != 0) return std::unexpected(SearchError("sending", error));
    ++sends_;
    return {};
  }

  std::vector<HttpUrl> LocationsOf(nic::IPv4Address device) const override {
    const auto found = locations_.find(device);
    return found == locations_.end() ? std::vector<HttpUrl>() : found->second;
  }

 private:
  void Readable();

  base::Reactor& loop_;
  const SsdpSearchSettings settings_;
  OnLocation onLocation_;
  base::UniqueFd fd_;
  bool watched_ = false;
  int sends_ = 0;
  std::unordered_map<nic::IPv4Address, std::vector<HttpUrl>> locations_;
  // One byte more than an answer may hold, so a longer one shows as truncated.
  std::array<char, kSsdpMaxMessageSize + 1> buffer_{};
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

void LinuxSsdpSearch::Readable() {
  const std::weak_ptr<int> alive = alive_;
  for (int i = 0; i < kSsdpDatagramsPerTurn; ++i) {
    const auto got = detail::ReceiveDatagram(
        fd_.Get(), std::span(reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size()));
    if (!got) return;
    // Nothing was asked yet, or the answer is longer than any we read, or it comes
    // from outside the scanned subnet.
    if (sends_ == 0 || got->Truncated || got->Size > kSsdpMaxMessageSize ||
        !settings_.Subnet.Contains(got->From)) {
      continue;
    }
    const auto reply = ReadSsdpReply(std::string_view(buffer_.data(), got->Size));
    // A device is fetched from only at its own address: a LOCATION elsewhere would have
    // the scanner reach for hosts the scan never found.
    if (!reply || !reply->Location || reply->Location->Host != got->From) continue;
    auto found = locations_.find(got->From);
    if (found == locations_.end()) {
      if (locations_.size() >= kSsdpMaxDevices) continue;
      found = locations_.emplace(got->From, std::vector<HttpUrl>()).first;
    }
    std::vector<HttpUrl>& known = found->second;
    if (known.size() >= kSsdpMaxLocationsPerDevice ||
        std::ranges::find(known, *reply->Location) != known.end()) {
      continue;
    }
    known.push_back(*reply->Location);
    if (onLocation_) onLocation_(got->From, *reply->Location);
    if (alive.expired()) return;
  }
}

}  // namespace

std::expected<std::unique_ptr<SsdpSearch>, base::Error> SsdpSearch::Open(
    base::Reactor& loop, SsdpSearchSettings settings, OnLocation onLocation) {
  // A search of the group has no one port to be refused; an error queue that nobody
  // reads would keep waking the loop.
  auto fd = detail::OpenUdpSocket(detail::Refusals::kIgnored);
  if (!fd) return std::unexpected(SearchError("UDP socket", fd.error()));
  const int sock = fd->Get();
  if (const int error = detail::BindTo(sock, settings.InterfaceIP)) {
    return std::unexpected(SearchError("binding to " + settings.InterfaceIP.String(), error));
  }
  if (const int error = detail::SetMulticastInterface(sock, settings.InterfaceIP)) {
    return std::unexpected(SearchError("multicast interface", error));
  }
  if (const int error =
          detail::SetSocketOption(sock, IPPROTO_IP, IP_MULTICAST_TTL, kSsdpMulticastTTL)) {
    return std::unexpected(SearchError("multicast TTL", error));
  }
  if (const int error = detail::SetSocketOption(sock, IPPROTO_IP, IP_MULTICAST_LOOP, 0)) {
    return std::unexpected(SearchError("multicast loop", error));
  }
  auto search =
      std::make_unique<LinuxSsdpSearch>(loop, settings, std::move(onLocation), *std::move(fd));
  if (!search->Start()) {
    return std::unexpected(
        base::Error("searching for UPnP devices: the loop cannot watch its socket"));
  }
  return search;
}

}  // namespace identity
