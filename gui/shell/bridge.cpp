#include "gui/shell/bridge.h"

#include <cmath>
#include <exception>
#include <system_error>
#include <utility>

namespace shell {

namespace {

// The largest integer the page's numbers hold exactly (Number.MAX_SAFE_INTEGER).
constexpr std::int64_t kMaxSafeInteger = (std::int64_t{1} << 53) - 1;

// The call id in `id` when it is a safe integer as the page counts them.
std::optional<std::int64_t> SafeInteger(const JSON& id) {
  if (id.is_number_unsigned()) {
    const auto value = id.get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(kMaxSafeInteger))
      return static_cast<std::int64_t>(value);
    return std::nullopt;
  }
  if (id.is_number_integer()) {
    const auto value = id.get<std::int64_t>();
    if (value >= -kMaxSafeInteger && value <= kMaxSafeInteger) return value;
    return std::nullopt;
  }
  if (id.is_number_float()) {
    // 1.0 is the page's 1; 1.5, 1e300 and infinities are no call ids.
    const double value = id.get<double>();
    if (std::isfinite(value) && std::trunc(value) == value &&
        std::fabs(value) <= static_cast<double>(kMaxSafeInteger)) {
      return static_cast<std::int64_t>(value);
    }
  }
  return std::nullopt;
}

JSON Rejection(JSON id, std::string text) {
  JSON message = JSON::object();
  message["id"] = std::move(id);
  message["ok"] = false;
  message["error"] = std::move(text);
  return message;
}

}  // namespace

std::shared_ptr<Bridge> Bridge::Create(Methods methods, std::string methodPrefix,
                                       std::function<void()> wake) {
  return std::make_shared<Bridge>(std::move(methods), std::move(methodPrefix), std::move(wake));
}

Bridge::Bridge(Methods methods, std::string methodPrefix, std::function<void()> wake)
    : methods_([&methods] {
        methods.erase(std::string(kStartupHook));
        return std::move(methods);
      }()),
      methodPrefix_(std::move(methodPrefix)),
      wake_(std::move(wake)) {}

Bridge::~Bridge() { Shutdown(); }

std::thread Bridge::StartThreadLocked(std::function<void()> body) {
  if (failThreadsForTesting_) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  return std::thread(std::move(body));
}

void Bridge::FailThreadCreationForTesting(bool fail) {
  std::lock_guard lock(tasksMu_);
  failThreadsForTesting_ = fail;
}

void Bridge::Start(std::function<void(std::shared_ptr<EventSink>)> hook) {
  auto done = std::make_shared<std::promise<void>>();
  started_ = done->get_future().share();
  // The sink goes to the hook; afterwards the task holds no reference to the bridge,
  // so the bridge is never destroyed on its own task.
  auto sink = std::make_shared<std::shared_ptr<EventSink>>(shared_from_this());
  std::function<void()> body = [hook = std::move(hook), sink, done] {
    try {
      if (hook) hook(std::move(*sink));
    } catch (...) {
      // A failing hook must not keep every call waiting.
    }
    sink->reset();
    done->set_value();
  };
  {
    std::lock_guard lock(tasksMu_);
    try {
      startup_ = StartThreadLocked(body);
      return;
    } catch (const std::system_error&) {
      // No thread to be had: the hook runs below, so calls still find their service.
    }
  }
  body();
}

std::vector<std::string> Bridge::MethodNames() const {
  std::vector<std::string> names;
  names.reserve(methods_.size());
  for (const auto& [name, method] : methods_) names.push_back(name);
  return names;
}

std::string Bridge::Encode(const JSON& value) {
  return value.dump(-1, ' ', true, JSON::error_handler_t::replace);
}

Incoming Bridge::Receive(std::string_view text) {
  JSON message = JSON::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return Incoming::kInvalid;
  const auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return Incoming::kInvalid;
  const auto& kindText = kind->get_ref<const std::string&>();
  if (kindText == "ready") {
    PageReady();
    return Incoming::kReady;
  }
  if (kindText == "drag") return Incoming::kDrag;
  if (kindText == "window") {
    const auto action = message.find("action");
    if (action == message.end() || !action->is_string()) return Incoming::kInvalid;
    static constexpr std::pair<std::string_view, Incoming> kActions[] = {
        {"minimize", Incoming::kMinimize},
        {"toggle-maximize", Incoming::kToggleMaximize},
        {"close", Incoming::kClose},
        {"about", Incoming::kAbout},
    };
    for (const auto& [name, incoming] : kActions)
      if (*action == name) return incoming;
    return Incoming::kInvalid;
  }
  if (kindText != "call") return Incoming::kInvalid;

  // Without a numeric id there is no promise to settle: the message is dropped.
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number()) return Incoming::kInvalid;
  std::uint64_t generation;
  {
    std::lock_guard lock(mu_);
    generation = generation_;
  }
  // Answered under the id exactly as sent, never under a number it was converted to.
  const auto safeId = SafeInteger(*id);
  if (!safeId) {
    Push({generation, true, Rejection(*id, "malformed call: the id is not a safe integer")});
    return Incoming::kInvalid;
  }
  const std::int64_t callId = *safeId;
  const auto method = message.find("method");
  const auto args = message.find("args");
  if (method == message.end() || !method->is_string() || args == message.end() ||
      !args->is_array()) {
    Push({generation, true, Rejection(callId, "malformed call: expected a method and arguments")});
    return Incoming::kInvalid;
  }
  Dispatch(callId, generation, method->get<std::string>(), std::move(*args));
  return Incoming::kCall;
}

void Bridge::Dispatch(std::int64_t id, std::uint64_t generation, std::string method, JSON args) {
  const std::string_view name = std::string_view(method).starts_with(methodPrefix_)
                                    ? std::string_view(method).substr(methodPrefix_.size())
                                    : std::string_view();
  const auto found = name.empty() ? methods_.end() : methods_.find(std::string(name));
  if (found == methods_.end()) {
    Push({generation, true, Rejection(id, "unknown method: " + method)});
    return;
  }
  std::unique_lock lock(tasksMu_);
  if (stopping_) {
    lock.unlock();
    Push({generation, true, Rejection(id, "the window is closing")});
    return;
  }
  if (pending_.size() >= kMaxWaitingCalls) {
    lock.unlock();
    Push({generation, true, Rejection(id, std::string(kTooManyCallsError))});
    return;
  }
  pending_.push_back({id, generation, &found->second, std::move(args), started_});
  // A call that finds no idle task gets a new one, up to the bound; past the bound it
  // waits in order for the next task to finish its call.
  if (pending_.size() > idleTasks_ && tasks_.size() < kMaxRunningCalls) {
    try {
      // Started under the lock: the task waits for it before it takes a call.
      tasks_.push_back(StartThreadLocked([this] { RunCalls(); }));
    } catch (const std::system_error& e) {
      // The newest call is this one: nobody has taken it, the lock was held throughout.
      pending_.pop_back();
      lock.unlock();
      Push({generation, true, Rejection(id, std::string("starting the call: ") + e.what())});
      return;
    }
  }
  tasksCv_.notify_one();
}

void Bridge::RunCalls() {
  std::unique_lock lock(tasksMu_);
  for (;;) {
    ++idleTasks_;
    tasksCv_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    --idleTasks_;
    if (stopping_) return;
    PendingCall call = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    RunCall(call);
    lock.lock();
  }
}

void Bridge::RunCall(PendingCall& call) {
  if (call.Started.valid()) call.Started.wait();
  JSON reply = JSON::object();
  reply["id"] = call.Id;
  try {
    CallResult result = (*call.Handler)(call.Args);
    if (result) {
      reply["ok"] = true;
      if (result->has_value()) reply["value"] = std::move(**result);
    } else {
      reply = Rejection(call.Id, std::move(result.error()));
    }
  } catch (const std::exception& e) {
    reply = Rejection(call.Id, e.what());
  } catch (...) {
    reply = Rejection(call.Id, "internal error");
  }
  Push({call.Generation, true, std::move(reply)});
}

void Bridge::Emit(std::string_view event, std::vector<JSON> values) {
  JSON message = JSON::object();
  message["event"] = std::string(event);
  message["values"] = JSON::array();
  for (auto& value : values) message["values"].push_back(std::move(value));
  std::lock_guard lock(mu_);
  outbox_.push_back({generation_, false, std::move(message)});
  Wake();
}

void Bridge::Push(Outgoing outgoing) {
  std::lock_guard lock(mu_);
  // A result for a page that has since been replaced has nobody waiting for it.
  if (outgoing.IsResult && outgoing.Generation != generation_) return;
  outbox_.push_back(std::move(outgoing));
  Wake();
}

void Bridge::Wake() {
  if (!ready_ || wakePending_ || !wake_) return;
  wakePending_ = true;
  wake_();
}

void Bridge::PageLoading() {
  std::lock_guard lock(mu_);
  ++generation_;
  ready_ = false;
  wakePending_ = false;
  std::erase_if(outbox_,
                [this](const Outgoing& o) { return o.IsResult && o.Generation != generation_; });
}

void Bridge::PageReady() {
  std::lock_guard lock(mu_);
  ready_ = true;
  if (!outbox_.empty()) Wake();
}

std::string Bridge::Drain() {
  std::deque<Outgoing> taken;
  {
    std::lock_guard lock(mu_);
    wakePending_ = false;
    if (!ready_) return {};
    taken.swap(outbox_);
  }
  if (taken.empty()) return {};
  JSON batch = JSON::array();
  for (auto& outgoing : taken) batch.push_back(std::move(outgoing.Message));
  return Encode(batch);
}

void Bridge::Detach() {
  std::lock_guard lock(mu_);
  wake_ = nullptr;
}

void Bridge::Shutdown() {
  std::vector<std::thread> tasks;
  std::thread startup;
  {
    std::lock_guard lock(tasksMu_);
    stopping_ = true;
    pending_.clear();
    tasks.swap(tasks_);
    startup = std::move(startup_);
  }
  tasksCv_.notify_all();
  if (startup.joinable()) startup.join();
  for (auto& task : tasks) task.join();
}

}  // namespace shell
