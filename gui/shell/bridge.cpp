#include "gui/shell/bridge.h"

#include <exception>
#include <thread>
#include <utility>

namespace shell {

namespace {

JSON Rejection(std::int64_t id, std::string text) {
  JSON message = JSON::object();
  message["id"] = id;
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

void Bridge::Start(std::function<void(std::shared_ptr<EventSink>)> hook) {
  std::promise<void> done;
  started_ = done.get_future().share();
  std::thread([self = shared_from_this(), hook = std::move(hook),
               done = std::move(done)]() mutable {
    try {
      if (hook) hook(self);
    } catch (...) {
      // A failing hook must not keep every call waiting.
    }
    done.set_value();
  }).detach();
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
  const auto& kind_text = kind->get_ref<const std::string&>();
  if (kind_text == "ready") {
    PageReady();
    return Incoming::kReady;
  }
  if (kind_text == "drag") return Incoming::kDrag;
  if (kind_text != "call") return Incoming::kInvalid;

  // Without a usable id there is no promise to settle: the message is dropped.
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return Incoming::kInvalid;
  const auto call_id = id->get<std::int64_t>();
  std::uint64_t generation;
  {
    std::lock_guard lock(mu_);
    generation = generation_;
  }
  const auto method = message.find("method");
  const auto args = message.find("args");
  if (method == message.end() || !method->is_string() || args == message.end() ||
      !args->is_array()) {
    Push({generation, true, Rejection(call_id, "malformed call: expected a method and arguments")});
    return Incoming::kInvalid;
  }
  Dispatch(call_id, generation, method->get<std::string>(), std::move(*args));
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
  // The task keeps the bridge alive: it may outlive the window and even main.
  std::thread([self = shared_from_this(), &call = found->second, id, generation,
               args = std::move(args), started = started_] {
    if (started.valid()) started.wait();
    JSON reply = JSON::object();
    reply["id"] = id;
    try {
      CallResult result = call(args);
      if (result) {
        reply["ok"] = true;
        if (result->has_value()) reply["value"] = std::move(**result);
      } else {
        reply = Rejection(id, std::move(result.error()));
      }
    } catch (const std::exception& e) {
      reply = Rejection(id, e.what());
    } catch (...) {
      reply = Rejection(id, "internal error");
    }
    self->Push({generation, true, std::move(reply)});
  }).detach();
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
  if (outgoing.is_result && outgoing.generation != generation_) return;
  outbox_.push_back(std::move(outgoing));
  Wake();
}

void Bridge::Wake() {
  if (!ready_ || wake_pending_ || !wake_) return;
  wake_pending_ = true;
  wake_();
}

void Bridge::PageLoading() {
  std::lock_guard lock(mu_);
  ++generation_;
  ready_ = false;
  wake_pending_ = false;
  std::erase_if(outbox_,
                [this](const Outgoing& o) { return o.is_result && o.generation != generation_; });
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
    wake_pending_ = false;
    if (!ready_) return {};
    taken.swap(outbox_);
  }
  if (taken.empty()) return {};
  JSON batch = JSON::array();
  for (auto& outgoing : taken) batch.push_back(std::move(outgoing.message));
  return Encode(batch);
}

void Bridge::Detach() {
  std::lock_guard lock(mu_);
  wake_ = nullptr;
}

}  // namespace shell
