#include "resolver/hostname.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <memory>
#include <stop_token>
#include <system_error>
#include <utility>

#include "base/clean_name.h"
#include "resolver/mdns.h"

namespace resolver {
namespace {

// The answers of one call's racers. Its room equals the number of racers, so a
// deposit never waits; the call and every racer hold it, so a racer that outlives the
// call still has somewhere to put its record.
class AnswerQueue {
 public:
  void Deposit(detail::Result result) {
    {
      std::lock_guard lock(mu_);
      results_.push_back(std::move(result));
    }
    ready_.notify_one();
  }

  // The oldest record, or nullopt once the deadline has passed with none arriving.
  // A stop request counts as the deadline passing.
  std::optional<detail::Result> Take(std::chrono::steady_clock::time_point deadline,
                                     std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!ready_.wait_until(lock, stop, deadline, [this] { return !results_.empty(); })) {
      return std::nullopt;
    }
    detail::Result front = std::move(results_.front());
    results_.pop_front();
    return front;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any ready_;
  std::deque<detail::Result> results_;
};

std::vector<detail::Racer> DefaultRacers() {
  std::vector<detail::Racer> racers;
  racers.reserve(3);
  racers.emplace_back(
      [](const std::string& a) { return detail::DNSRecord(detail::ReverseLookup(a)); });
  racers.emplace_back([](const std::string& a) { return detail::Result{MdnsLookup(a), "mdns"}; });
  racers.emplace_back([](const std::string& a) {
    return detail::Result{NetbiosLookup(a), "netbios"};
  });
  return racers;
}

void JoinAll(std::vector<std::thread>& threads) {
  for (auto& thread : threads) thread.join();
  threads.clear();
}

}  // namespace

HostnameResolver::HostnameResolver() : HostnameResolver(DefaultRacers(), kHostnameDeadline) {}

HostnameResolver::HostnameResolver(std::vector<detail::Racer> racers,
                                   std::chrono::nanoseconds deadline, std::size_t maxLookups)
    : racers_(std::move(racers)), deadline_(deadline), maxLookups_(maxLookups) {}

HostnameResolver::~HostnameResolver() {
  std::map<std::uint64_t, std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
    finished_.clear();
  }
  for (auto& [id, thread] : threads) thread.join();
}

std::size_t HostnameResolver::ThreadCount() const {
  std::lock_guard lock(mu_);
  return threads_.size() - finished_.size();
}

void HostnameResolver::ReapFinishedLocked(std::vector<std::thread>& out) {
  for (const std::uint64_t id : finished_) {
    auto found = threads_.find(id);
    if (found == threads_.end()) continue;
    out.push_back(std::move(found->second));
    threads_.erase(found);
  }
  finished_.clear();
}

void HostnameResolver::StartRacer(const detail::Racer& racer, bool counted, const std::string& addr,
                                  std::function<void(detail::Result)> deposit) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    ReapFinishedLocked(ended);
    if (counted && countedRunning_ >= maxLookups_) {
      // Too many lookups still waiting on the system resolver: this one gives up.
      deposit(detail::Result{});
    } else {
      const std::uint64_t id = nextThreadID_++;
      try {
        // Started under the lock, so the thread is registered before it can finish.
        threads_.emplace(id, std::thread([this, id, counted, &racer, addr, deposit] {
                           detail::Result result;
                           try {
                             result = racer(addr);
                           } catch (...) {
                             // A failing racer has no name.
                           }
                           deposit(std::move(result));
                           std::lock_guard done(mu_);
                           if (counted) --countedRunning_;
                           finished_.push_back(id);
                         }));
        if (counted) ++countedRunning_;
      } catch (const std::system_error&) {
        // No thread to be had: this racer has no answer.
        deposit(detail::Result{});
      }
    }
  }
  // Finished threads are joined outside the lock: they may still be releasing it.
  JoinAll(ended);
}

std::string HostnameResolver::Resolve(const std::string& addr) {
  return Resolve(addr, std::stop_token{});
}

std::string HostnameResolver::Resolve(const std::string& addr, std::stop_token stop) {
  if (stop.stop_requested()) return {};
  auto queue = std::make_shared<AnswerQueue>();
  const auto deposit = [queue](detail::Result result) { queue->Deposit(std::move(result)); };
  for (std::size_t i = 0; i < racers_.size(); ++i) StartRacer(racers_[i], i == 0, addr, deposit);

  const auto until = std::chrono::steady_clock::now() + deadline_;
  for (std::size_t i = 0; i < racers_.size(); ++i) {
    auto record = queue->Take(until, stop);
    if (!record) return {};
    if (!record->Name.empty()) return std::move(record->Name);
  }
  return {};
}

namespace {
HostnameResolver& ProcessResolver() {
  static HostnameResolver resolver;
  return resolver;
}
}  // namespace

std::string ResolveHostname(const std::string& addr) { return ProcessResolver().Resolve(addr); }

void BoundSystemResolverWaits() {
  ::setenv("RES_OPTIONS", detail::WithBoundedResolverWaits(::getenv("RES_OPTIONS")).c_str(), 1);
}

std::string ResolveHostnameUnlessStopped(const std::string& addr, std::stop_token stop) {
  return ProcessResolver().Resolve(addr, std::move(stop));
}

std::string MdnsLookup(const std::string& addr) { return QueryMdnsName(addr); }

namespace detail {

Result DNSRecord(std::optional<std::string> firstName) {
  if (!firstName) return {};
  std::string name = std::move(*firstName);
  if (!name.empty() && name.back() == '.') name.pop_back();
  // A PTR record may hold any bytes; the C library passes most of them through.
  return Result{base::CleanName(name), "dns"};
}

std::string WithBoundedResolverWaits(const char* options) {
  std::string bounded = options != nullptr ? options : "";
  if (!bounded.empty()) bounded += ' ';
  // Later options win, so these bound the waits whatever the user's text says.
  return bounded + "timeout:" + std::to_string(kReverseLookupGiveUp.count()) + " attempts:1";
}

std::optional<std::string> ReverseLookup(const std::string& addr) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) return std::nullopt;
  // The resolver state is per thread: one attempt per name server, given up on after
  // kReverseLookupGiveUp, instead of the system's default of two attempts of 5 s, so a
  // lookup that can no longer win frees its thread soon after the deadline. The C
  // library may re-read its configuration inside the lookup while other threads
  // initialise theirs, which restores the defaults for that one lookup.
  {
    // Reading the configuration touches state shared by every thread's resolver.
    static std::mutex configuring;
    std::lock_guard lock(configuring);
    if (res_init() == 0) {
      _res.retrans = static_cast<int>(kReverseLookupGiveUp.count());
      _res.retry = 1;
    }
  }
  std::array<char, NI_MAXHOST> host{};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa), host.data(), host.size(),
                    nullptr, 0, NI_NAMEREQD) != 0) {
    return std::nullopt;
  }
  return std::string(host.data());
}

}  // namespace detail
}  // namespace resolver
