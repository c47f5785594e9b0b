#include "resolver/hostname.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "resolver/mdns.h"

namespace resolver {
namespace detail {
namespace {

constexpr std::chrono::seconds kHostnameDeadline{3};

// The answers of one call's racers. Its room equals the number of racers, so a
// deposit never waits; the call and every racer hold it, so a racer that outlives the
// call still has somewhere to put its record.
class AnswerQueue {
 public:
  void Deposit(Result result) {
    {
      std::lock_guard lock(mu_);
      results_.push_back(std::move(result));
    }
    ready_.notify_one();
  }

  // The oldest record, or nullopt once the deadline has passed with none arriving.
  std::optional<Result> Take(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    if (!ready_.wait_until(lock, deadline, [this] { return !results_.empty(); })) {
      return std::nullopt;
    }
    Result front = std::move(results_.front());
    results_.pop_front();
    return front;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Result> results_;
};

}  // namespace

std::string ResolveHostnameWith(const std::string& addr, std::vector<Racer> racers,
                                std::chrono::nanoseconds deadline) {
  auto queue = std::make_shared<AnswerQueue>();
  const std::size_t racerCount = racers.size();
  for (auto& racer : racers) {
    try {
      // Detached: a reverse lookup cannot be cancelled and may outlive this call by
      // seconds. The thread owns its copies of everything it touches.
      std::thread([queue, addr, racer = std::move(racer)] {
        queue->Deposit(racer(addr));
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this racer has no answer.
      queue->Deposit(Result{});
    }
  }

  const auto until = std::chrono::steady_clock::now() + deadline;
  for (std::size_t i = 0; i < racerCount; ++i) {
    auto record = queue->Take(until);
    if (!record) return {};
    if (!record->name.empty()) return std::move(record->name);
  }
  return {};
}

Result dnsRecord(std::optional<std::string> firstName) {
  if (!firstName) return {};
  std::string name = std::move(*firstName);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return Result{std::move(name), "dns"};
}

std::optional<std::string> reverseLookup(const std::string& addr) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) return std::nullopt;
  std::array<char, NI_MAXHOST> host{};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa), host.data(), host.size(),
                    nullptr, 0, NI_NAMEREQD) != 0) {
    return std::nullopt;
  }
  return std::string(host.data());
}

}  // namespace detail

std::string mdnsLookup(const std::string& addr) { return QueryMdnsName(addr); }

std::string ResolveHostname(const std::string& addr) {
  std::vector<detail::Racer> racers;
  racers.reserve(3);
  racers.emplace_back(
      [](const std::string& a) { return detail::dnsRecord(detail::reverseLookup(a)); });
  racers.emplace_back([](const std::string& a) { return detail::Result{mdnsLookup(a), "mdns"}; });
  racers.emplace_back([](const std::string& a) {
    return detail::Result{netbiosLookup(a), "netbios"};
  });
  return detail::ResolveHostnameWith(addr, std::move(racers), detail::kHostnameDeadline);
}

}  // namespace resolver
