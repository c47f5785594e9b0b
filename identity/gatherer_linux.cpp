#include <memory>
#include <utility>

#include "identity/gatherer.h"

namespace identity {
namespace {

// Gathers nothing yet: every device is done at once with empty evidence.
class EmptyGatherer final : public Gatherer {
 public:
  explicit EmptyGatherer(base::Reactor& loop) : loop_(loop) {}
  void SearchUpnp() override {}
  void Gather(nic::IPv4Address /*ip*/, base::Reactor::Clock::time_point /*deadline*/,
              std::function<void(Evidence)> done) override {
    loop_.Post([alive = std::weak_ptr<int>(alive_), done = std::move(done)] {
      if (!alive.expired()) done(Evidence{});
    });
  }

 private:
  base::Reactor& loop_;
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace

std::expected<std::unique_ptr<Gatherer>, base::Error> Gatherer::Start(
    base::Reactor& loop, nic::IPv4Address /*interfaceIP*/, nic::IPv4Prefix /*subnet*/,
    GatherSettings /*settings*/) {
  return std::make_unique<EmptyGatherer>(loop);
}

}  // namespace identity
