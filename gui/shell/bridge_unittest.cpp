#include "gui/shell/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace shell {
namespace {

using namespace std::chrono_literals;

std::string Call(std::int64_t id, std::string_view method, JSON args = JSON::array()) {
  JSON message = {{"kind", "call"}, {"id", id}, {"method", method}, {"args", std::move(args)}};
  return message.dump();
}

// Owns a bridge over the given operations and plays the window's part: waits for
// wake-ups and drains the outbox into `received`, in delivery order.
class BridgeHarness {
 public:
  explicit BridgeHarness(Methods methods, std::string methodPrefix = "backend.App.") {
    bridge_ = Bridge::Create(std::move(methods), std::move(methodPrefix), [this] {
      std::lock_guard lock(mu_);
      woken_ = true;
      cv_.notify_one();
    });
  }

  Bridge& BridgeUnderTest() { return *bridge_; }

  // Drains until `results` call results have arrived in total; false when that
  // does not happen within a generous bound (a hang, not a timing check).
  bool CollectResults(std::size_t results) {
    for (int round = 0; round < 100000 && ResultCount() < results; ++round) {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, 30s, [this] { return woken_; })) return false;
      woken_ = false;
      lock.unlock();
      DrainOnce();
    }
    return ResultCount() >= results;
  }

  void DrainOnce() {
    const std::string batch = bridge_->Drain();
    if (batch.empty()) return;
    for (auto& message : JSON::parse(batch)) Received.push_back(std::move(message));
  }

  std::size_t ResultCount() const {
    std::size_t n = 0;
    for (const auto& m : Received) n += m.contains("id") ? 1 : 0;
    return n;
  }

  const JSON* ResultFor(std::int64_t id) const {
    for (const auto& m : Received)
      if (m.contains("id") && m["id"] == id) return &m;
    return nullptr;
  }

  std::vector<JSON> Received;

 private:
  std::shared_ptr<Bridge> bridge_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

TEST(BridgeOrdering, OverlappingCallsDeliverEveryEventInEmissionOrderBeforeTheirResult) {
  constexpr int kCalls = 48;
  constexpr int kEventsPerCall = 120;
  std::mutex emissionMu;  // makes "emission order" observable: sequence taken with the emit
  std::int64_t nextSequence = 0;
  Bridge* sink = nullptr;

  Methods methods;
  methods["Chatter"] = [&](const JSON& args) -> CallResult {
    const auto call = args.at(0).get<std::int64_t>();
    for (int i = 0; i < kEventsPerCall; ++i) {
      std::lock_guard lock(emissionMu);
      sink->Emit("chatter", {JSON(call), JSON(nextSequence++), JSON(i)});
    }
    return JSON(call);
  };
  BridgeHarness harness(std::move(methods));
  sink = &harness.BridgeUnderTest();
  harness.BridgeUnderTest().PageReady();

  for (int call = 0; call < kCalls; ++call)
    ASSERT_EQ(harness.BridgeUnderTest().Receive(Call(call, "backend.App.Chatter", {call})),
              Incoming::kCall);
  ASSERT_TRUE(harness.CollectResults(kCalls));

  std::int64_t expectedSequence = 0;
  std::map<std::int64_t, int> eventsSeen;
  for (const auto& message : harness.Received) {
    if (message.contains("event")) {
      ASSERT_EQ(message["event"], "chatter");
      const auto& values = message["values"];
      const auto call = values[0].get<std::int64_t>();
      EXPECT_EQ(values[1], expectedSequence++) << "event delivered out of emission order";
      EXPECT_EQ(values[2], eventsSeen[call]++) << "call " << call;
    } else {
      const auto call = message["id"].get<std::int64_t>();
      EXPECT_EQ(message["ok"], true);
      EXPECT_EQ(message["value"], call);
      EXPECT_EQ(eventsSeen[call], kEventsPerCall)
          << "result of call " << call << " overtook its own events";
    }
  }
  EXPECT_EQ(expectedSequence, kCalls * kEventsPerCall);
}

TEST(BridgeOrdering, OutboxIsHeldUntilThePageIsReady) {
  BridgeHarness harness({});
  harness.BridgeUnderTest().Emit("early", {JSON("before the page")});
  EXPECT_EQ(harness.BridgeUnderTest().Drain(), "");
  harness.BridgeUnderTest().PageReady();
  harness.DrainOnce();
  ASSERT_EQ(harness.Received.size(), 1u);
  EXPECT_EQ(harness.Received[0]["values"][0], "before the page");
}

TEST(BridgeOrdering, NewPageDropsResultsOfThePreviousPageButKeepsEvents) {
  std::mutex gateMu;
  std::condition_variable gateCv;
  bool open = false;
  std::atomic<bool> slowDone = false;
  Methods methods;
  methods["Slow"] = [&](const JSON&) -> CallResult {
    {
      std::unique_lock lock(gateMu);
      gateCv.wait(lock, [&] { return open; });
    }
    slowDone = true;  // the last touch of this test's locals
    return JSON("stale");
  };
  methods["Quick"] = [](const JSON&) -> CallResult { return JSON("fresh"); };
  BridgeHarness harness(std::move(methods));
  harness.BridgeUnderTest().PageReady();
  ASSERT_EQ(harness.BridgeUnderTest().Receive(Call(1, "backend.App.Slow")), Incoming::kCall);
  ASSERT_EQ(harness.BridgeUnderTest().Receive(Call(99, "backend.App.Nope")), Incoming::kCall);

  harness.BridgeUnderTest()
      .PageLoading();  // the queued rejection of call 99 belongs to the old page
  harness.BridgeUnderTest().Emit("kept", {});
  {
    std::lock_guard lock(gateMu);
    open = true;
  }
  gateCv.notify_all();
  ASSERT_EQ(harness.BridgeUnderTest().Receive(R"({"kind":"ready"})"), Incoming::kReady);
  ASSERT_EQ(harness.BridgeUnderTest().Receive(Call(1, "backend.App.Quick")), Incoming::kCall);
  ASSERT_TRUE(harness.CollectResults(1));
  while (!slowDone) std::this_thread::yield();
  harness.DrainOnce();

  ASSERT_EQ(harness.Received.size(), 2u);
  EXPECT_EQ(harness.Received[0]["event"], "kept");
  EXPECT_EQ(harness.Received[1]["value"], "fresh");
}

TEST(BridgeStartup, HookHoldsTheSinkBeforeAnyCallRuns) {
  std::shared_ptr<EventSink> held;
  std::atomic<bool> hookDone = false;
  Methods methods;
  methods["Probe"] = [&](const JSON&) -> CallResult {
    held->Emit("from-call", {});
    return JSON(hookDone.load());
  };
  BridgeHarness harness(std::move(methods));
  harness.BridgeUnderTest().Start([&](std::shared_ptr<EventSink> sink) {
    std::this_thread::sleep_for(50ms);  // a slow hook: calls must wait for it, not race it
    held = std::move(sink);
    hookDone = true;
  });
  harness.BridgeUnderTest().PageReady();
  ASSERT_EQ(harness.BridgeUnderTest().Receive(Call(1, "backend.App.Probe")), Incoming::kCall);
  ASSERT_TRUE(harness.CollectResults(1));
  ASSERT_EQ(harness.Received.size(), 2u);
  EXPECT_EQ(harness.Received[0]["event"], "from-call");
  EXPECT_EQ(harness.Received[1]["value"], true);
}

class BridgeCalls : public ::testing::Test {
 protected:
  BridgeCalls()
      : harness_([] {
          Methods methods;
          methods["Fail"] = [](const JSON&) -> CallResult {
            return std::unexpected("interface not found: en7");
          };
          methods["Throw"] = [](const JSON&) -> CallResult { throw std::runtime_error("broken"); };
          methods["Nothing"] = [](const JSON&) -> CallResult { return std::nullopt; };
          methods["Null"] = [](const JSON&) -> CallResult { return JSON(nullptr); };
          methods["Echo"] = [](const JSON& args) -> CallResult { return args; };
          methods["Startup"] = [](const JSON&) -> CallResult { return JSON("hook ran"); };
          return methods;
        }()) {
    harness_.BridgeUnderTest().PageReady();
  }

  JSON Settle(std::string_view message) {
    const auto id = JSON::parse(message)["id"].get<std::int64_t>();
    harness_.BridgeUnderTest().Receive(message);
    EXPECT_TRUE(harness_.CollectResults(harness_.ResultCount() + 1));
    const JSON* result = harness_.ResultFor(id);
    return result ? *result : JSON();
  }

  BridgeHarness harness_;
};

TEST_F(BridgeCalls, RejectionsCarryThePlainErrorText) {
  struct Case {
    std::string Method;
    std::string Error;
  };
  const Case cases[] = {
      {"backend.App.Fail", "interface not found: en7"},
      {"backend.App.Throw", "broken"},
      {"backend.App.Missing", "unknown method: backend.App.Missing"},
      {"Echo", "unknown method: Echo"},
      {"backend.App.", "unknown method: backend.App."},
      {"backend.App.Startup", "unknown method: backend.App.Startup"},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    const JSON result = Settle(Call(++id, c.Method));
    EXPECT_EQ(result["ok"], false) << c.Method;
    ASSERT_TRUE(result["error"].is_string()) << c.Method;
    EXPECT_EQ(result["error"], c.Error);
  }
}

TEST_F(BridgeCalls, ResultsKeepNullApartFromNoResult) {
  const JSON nothing = Settle(Call(1, "backend.App.Nothing"));
  EXPECT_EQ(nothing["ok"], true);
  EXPECT_FALSE(nothing.contains("value"));

  const JSON null = Settle(Call(2, "backend.App.Null"));
  EXPECT_EQ(null["ok"], true);
  ASSERT_TRUE(null.contains("value"));
  EXPECT_TRUE(null["value"].is_null());

  const JSON echo = Settle(Call(3, "backend.App.Echo", {"wlan0", 5, {{"b", 1}, {"a", 2}}}));
  EXPECT_EQ(echo["value"].dump(), R"(["wlan0",5,{"b":1,"a":2}])");
}

TEST_F(BridgeCalls, StartupIsNeverOffered) {
  const auto names = harness_.BridgeUnderTest().MethodNames();
  EXPECT_EQ(names, (std::vector<std::string>{"Echo", "Fail", "Nothing", "Null", "Throw"}));
}

TEST_F(BridgeCalls, MalformedMessagesAreRejectedOrDropped) {
  struct Case {
    std::string Message;
    bool Rejected;  // carries a call id, so the page's promise is settled
  };
  const Case cases[] = {
      {"", false},
      {"not json", false},
      {"[1,2,3]", false},
      {R"({"id":1})", false},
      {R"({"kind":42})", false},
      {R"({"kind":"unheard-of"})", false},
      {R"({"kind":"call","method":"backend.App.Echo","args":[]})", false},
      {R"({"kind":"call","id":"7","method":"backend.App.Echo","args":[]})", false},
      {R"({"kind":"call","id":1.5,"method":"backend.App.Echo","args":[]})", true},
      {R"({"kind":"call","id":11,"args":[]})", true},
      {R"({"kind":"call","id":12,"method":7,"args":[]})", true},
      {R"({"kind":"call","id":13,"method":"backend.App.Echo"})", true},
      {R"({"kind":"call","id":14,"method":"backend.App.Echo","args":{"a":1}})", true},
      {"{\"kind\":\"call\",\"id\":15,\"method\":\"backend.App.\xff\",\"args\":[]}", false},
  };
  for (const auto& c : cases) {
    const std::size_t before = harness_.Received.size();
    EXPECT_EQ(harness_.BridgeUnderTest().Receive(c.Message), Incoming::kInvalid) << c.Message;
    harness_.DrainOnce();
    if (c.Rejected) {
      ASSERT_EQ(harness_.Received.size(), before + 1) << c.Message;
      EXPECT_EQ(harness_.Received.back()["ok"], false);
      EXPECT_TRUE(harness_.Received.back()["error"].is_string());
    } else {
      EXPECT_EQ(harness_.Received.size(), before) << c.Message;
    }
  }
}

TEST_F(BridgeCalls, WindowActionsAreReportedAndNothingReachesThePage) {
  const std::pair<std::string, Incoming> cases[] = {
      {R"({"kind":"drag"})", Incoming::kDrag},
      {R"({"kind":"window","action":"minimize"})", Incoming::kMinimize},
      {R"({"kind":"window","action":"toggle-maximize"})", Incoming::kToggleMaximize},
      {R"({"kind":"window","action":"close"})", Incoming::kClose},
      {R"({"kind":"window","action":"about"})", Incoming::kAbout},
      {R"({"kind":"window","action":"Close"})", Incoming::kInvalid},
      {R"({"kind":"window","action":"fullscreen"})", Incoming::kInvalid},
      {R"({"kind":"window","action":1})", Incoming::kInvalid},
      {R"({"kind":"window"})", Incoming::kInvalid},
  };
  for (const auto& [message, expected] : cases) {
    EXPECT_EQ(harness_.BridgeUnderTest().Receive(message), expected) << message;
    harness_.DrainOnce();
    EXPECT_TRUE(harness_.Received.empty()) << message;
  }
}

TEST(BridgePrefix, OperationsAnswerOnlyUnderTheGivenPrefix) {
  Methods methods;
  methods["Echo"] = [](const JSON& args) -> CallResult { return args; };
  BridgeHarness harness(std::move(methods), "tools.Probe.");
  harness.BridgeUnderTest().PageReady();
  EXPECT_EQ(harness.BridgeUnderTest().MethodPrefix(), "tools.Probe.");
  for (const auto& [id, method] : std::vector<std::pair<int, std::string>>{
           {1, "tools.Probe.Echo"}, {2, "backend.App.Echo"}, {3, "tools.Echo"}}) {
    ASSERT_EQ(harness.BridgeUnderTest().Receive(Call(id, method, {id})), Incoming::kCall);
  }
  ASSERT_TRUE(harness.CollectResults(3));
  ASSERT_NE(harness.ResultFor(1), nullptr);
  EXPECT_EQ((*harness.ResultFor(1))["value"], JSON::array({1}));
  EXPECT_EQ((*harness.ResultFor(2))["error"], "unknown method: backend.App.Echo");
  EXPECT_EQ((*harness.ResultFor(3))["error"], "unknown method: tools.Echo");
}

TEST_F(BridgeCalls, EveryNumericIdIsAnsweredUnderTheIdAsSent) {
  struct Case {
    std::string Id;  // as the page's text carries it
    bool Ok;         // a safe integer: the call runs
  };
  const Case cases[] = {
      {"0", true},
      {"9007199254740991", true},   // Number.MAX_SAFE_INTEGER
      {"-9007199254740991", true},  // Number.MIN_SAFE_INTEGER
      {"3.0", true},                // the page's 3
      {"9007199254740992", false},
      {"-9007199254740992", false},
      {"9223372036854775807", false},
      {"9223372036854775808", false},  // wraps to a negative number through int64
      {"18446744073709551615", false},
      {"18446744073709551617", false},  // past uint64: read as a double
      {"4294967297", true},             // past uint32: no truncation through int
      {"2.5", false},
      {"-0.5", false},
      {"1e300", false},
  };
  for (const auto& c : cases) {
    const std::string message =
        R"({"kind":"call","id":)" + c.Id + R"(,"method":"backend.App.Echo","args":["x"]})";
    const std::size_t before = harness_.ResultCount();
    EXPECT_EQ(harness_.BridgeUnderTest().Receive(message),
              c.Ok ? Incoming::kCall : Incoming::kInvalid)
        << c.Id;
    ASSERT_TRUE(harness_.CollectResults(before + 1)) << c.Id;
    const JSON& result = harness_.Received.back();
    // Equal as the page's numbers are: the id the page sent, never another.
    EXPECT_EQ(result["id"].get<double>(), JSON::parse(c.Id).get<double>()) << c.Id;
    if (c.Ok) {
      EXPECT_EQ(result["id"].get<std::int64_t>(),
                static_cast<std::int64_t>(JSON::parse(c.Id).get<double>()))
          << c.Id;
      EXPECT_EQ(result["ok"], true) << c.Id;
      EXPECT_EQ(result["value"], JSON({"x"})) << c.Id;
    } else {
      EXPECT_EQ(result["id"].dump(), JSON::parse(c.Id).dump()) << c.Id;
      EXPECT_EQ(result["ok"], false) << c.Id;
      EXPECT_EQ(result["error"], "malformed call: the id is not a safe integer") << c.Id;
    }
  }
}

// Calls that hold until `Open`, counting how many run at once.
class GatedCalls {
 public:
  Methods MakeMethods() {
    Methods methods;
    methods["Hold"] = [this](const JSON& args) -> CallResult {
      std::unique_lock lock(mu_);
      started_.push_back(args.at(0).get<int>());
      most_ = std::max(most_, ++running_);
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      --running_;
      return args.at(0);
    };
    return methods;
  }

  // Waits until `n` calls have started; false when that does not happen within a
  // generous bound (a hang, not a timing check).
  bool WaitForStarted(std::size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 30s, [&] { return started_.size() >= n; });
  }

  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

  std::size_t Started() {
    std::lock_guard lock(mu_);
    return started_.size();
  }
  int Most() {
    std::lock_guard lock(mu_);
    return most_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<int> started_;
  int running_ = 0;
  int most_ = 0;
  bool open_ = false;
};

TEST(BridgeTasks, AtMostTheBoundRunAtOnceAndTheRestWaitTheirTurn) {
  constexpr int kCalls = static_cast<int>(kMaxRunningCalls) * 2 + 5;
  GatedCalls gated;
  BridgeHarness harness(gated.MakeMethods());
  harness.BridgeUnderTest().PageReady();
  for (int call = 0; call < kCalls; ++call)
    ASSERT_EQ(harness.BridgeUnderTest().Receive(Call(call, "backend.App.Hold", {call})),
              Incoming::kCall);
  ASSERT_TRUE(gated.WaitForStarted(kMaxRunningCalls));
  std::this_thread::sleep_for(50ms);  // room for a call past the bound to start wrongly
  EXPECT_EQ(gated.Started(), kMaxRunningCalls);
  gated.Open();
  ASSERT_TRUE(harness.CollectResults(kCalls));
  EXPECT_EQ(gated.Most(), static_cast<int>(kMaxRunningCalls));
  for (int call = 0; call < kCalls; ++call) {
    const JSON* result = harness.ResultFor(call);
    ASSERT_NE(result, nullptr) << call;
    EXPECT_EQ((*result)["value"], call);
  }
}

TEST(BridgeTasks, ACallPastTheWaitingBoundFailsAtOnceAndLaterCallsRunAgain) {
  GatedCalls gated;
  BridgeHarness harness(gated.MakeMethods());
  harness.BridgeUnderTest().PageReady();
  // Every task busy, then the queue filled to its bound.
  constexpr int kHeld = static_cast<int>(kMaxRunningCalls);
  for (int call = 0; call < kHeld; ++call)
    ASSERT_EQ(harness.BridgeUnderTest().Receive(Call(call, "backend.App.Hold", {call})),
              Incoming::kCall);
  ASSERT_TRUE(gated.WaitForStarted(kMaxRunningCalls));
  constexpr int kQueued = kHeld + static_cast<int>(kMaxWaitingCalls);
  for (int call = kHeld; call < kQueued; ++call)
    ASSERT_EQ(harness.BridgeUnderTest().Receive(Call(call, "backend.App.Hold", {call})),
              Incoming::kCall);

  // The next two are answered while every other call still waits.
  harness.BridgeUnderTest().Receive(Call(kQueued, "backend.App.Hold", {kQueued}));
  harness.BridgeUnderTest().Receive(Call(kQueued + 1, "backend.App.Hold", {kQueued + 1}));
  ASSERT_TRUE(harness.CollectResults(2));
  EXPECT_EQ(harness.ResultCount(), 2u);
  for (const int id : {kQueued, kQueued + 1}) {
    const JSON* rejected = harness.ResultFor(id);
    ASSERT_NE(rejected, nullptr) << id;
    EXPECT_EQ((*rejected)["ok"], false);
    EXPECT_EQ((*rejected)["error"], kTooManyCallsError);
  }

  // Nothing that was let in is lost, and once the queue drains calls are let in again.
  gated.Open();
  ASSERT_TRUE(harness.CollectResults(kQueued + 2));
  for (int call = 0; call < kQueued; ++call) {
    const JSON* result = harness.ResultFor(call);
    ASSERT_NE(result, nullptr) << call;
    EXPECT_EQ((*result)["value"], call);
  }
  harness.BridgeUnderTest().Receive(Call(9999, "backend.App.Hold", {9999}));
  ASSERT_TRUE(harness.CollectResults(kQueued + 3));
  EXPECT_EQ((*harness.ResultFor(9999))["value"], 9999);
  EXPECT_EQ(gated.Started(), static_cast<std::size_t>(kQueued + 1));
}

TEST(BridgeTasks, NoThreadToBeHadRejectsTheCallAndTheBridgeGoesOn) {
  std::atomic<bool> hookRan = false;
  Methods methods;
  methods["Echo"] = [](const JSON& args) -> CallResult { return args; };
  BridgeHarness harness(std::move(methods));
  harness.BridgeUnderTest().FailThreadCreationForTesting(true);
  // The hook still runs: on the caller's thread.
  harness.BridgeUnderTest().Start([&](std::shared_ptr<EventSink>) { hookRan = true; });
  EXPECT_TRUE(hookRan);
  harness.BridgeUnderTest().PageReady();

  EXPECT_EQ(harness.BridgeUnderTest().Receive(Call(1, "backend.App.Echo", {"a"})), Incoming::kCall);
  ASSERT_TRUE(harness.CollectResults(1));
  const JSON* rejected = harness.ResultFor(1);
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ((*rejected)["ok"], false);
  EXPECT_EQ((*rejected)["error"], "starting the call: Resource temporarily unavailable");

  harness.BridgeUnderTest().FailThreadCreationForTesting(false);
  EXPECT_EQ(harness.BridgeUnderTest().Receive(Call(2, "backend.App.Echo", {"b"})), Incoming::kCall);
  ASSERT_TRUE(harness.CollectResults(2));
  const JSON* answered = harness.ResultFor(2);
  ASSERT_NE(answered, nullptr);
  EXPECT_EQ((*answered)["value"], JSON({"b"}));
}

TEST(BridgeTasks, ShutdownWaitsForRunningCallsAndDropsWaitingOnes) {
  GatedCalls gated;
  BridgeHarness harness(gated.MakeMethods());
  harness.BridgeUnderTest().PageReady();
  constexpr int kCalls = static_cast<int>(kMaxRunningCalls) + 4;
  for (int call = 0; call < kCalls; ++call)
    ASSERT_EQ(harness.BridgeUnderTest().Receive(Call(call, "backend.App.Hold", {call})),
              Incoming::kCall);
  ASSERT_TRUE(gated.WaitForStarted(kMaxRunningCalls));
  std::jthread opener([&gated] {
    std::this_thread::sleep_for(50ms);
    gated.Open();
  });
  harness.BridgeUnderTest().Shutdown();
  // Every running call has ended; the waiting ones never started.
  harness.DrainOnce();
  EXPECT_EQ(harness.ResultCount(), kMaxRunningCalls);
  EXPECT_EQ(gated.Started(), kMaxRunningCalls);

  EXPECT_EQ(harness.BridgeUnderTest().Receive(Call(100, "backend.App.Hold", {100})),
            Incoming::kCall);
  harness.DrainOnce();
  const JSON* late = harness.ResultFor(100);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ((*late)["error"], "the window is closing");
}

TEST(BridgeEncoding, OutputIsAsciiAndSurvivesInvalidText) {
  const std::string encoded = Bridge::Encode(JSON{"caf\xc3\xa9", "bad\xff", "\xe2\x80\xa8"});
  for (char ch : encoded) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << encoded;
  EXPECT_EQ(JSON::parse(encoded)[0], "caf\xc3\xa9");
  EXPECT_EQ(JSON::parse(encoded)[1], "bad\xef\xbf\xbd");
}

}  // namespace
}  // namespace shell
