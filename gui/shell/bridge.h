// The toolkit-free core of the window's page bridge: decodes the page's messages,
// runs each bound call on a task of its own, and keeps one first-in-first-out outbox
// of events and call results that the window drains onto the page in order.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

using JSON = nlohmann::ordered_json;

// nullopt: the operation has no result (the page gets undefined); an error is the
// rejection text the page receives as a plain string.
using CallResult = std::expected<std::optional<JSON>, std::string>;
using Method = std::function<CallResult(const JSON& args)>;
using Methods = std::map<std::string, Method>;

// The start-up hook is the shell's, never the page's.
inline constexpr std::string_view kStartupHook = "Startup";

// Where events go: the service holds one and emits from any task.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Emit(std::string_view event, std::vector<JSON> values) = 0;
};

// What an incoming page message asked for, beyond what the bridge handles itself.
enum class Incoming {
  kCall,     // a bound call, now running on its own task
  kReady,    // the page's bridge script is ready: the outbox may flow
  kDrag,     // the page pressed the mouse on a drag region
  kInvalid,  // malformed: rejected when it carried a call id, otherwise ignored
};

class Bridge : public EventSink, public std::enable_shared_from_this<Bridge> {
 public:
  // The page calls each of `methods` as `methodPrefix` + name (e.g. "backend.App.").
  // `wake` is called from any thread whenever the outbox may have become
  // deliverable; the window answers it by scheduling Drain() on its own thread.
  static std::shared_ptr<Bridge> Create(Methods methods, std::string methodPrefix,
                                        std::function<void()> wake);

  // Runs the start-up hook on a task of its own, handing it this bridge as the event
  // sink. Calls received afterwards wait for the hook to finish before they run, so
  // the service holds its sink before any of its operations can emit. Call once,
  // before the page loads.
  void Start(std::function<void(std::shared_ptr<EventSink>)> hook);

  // The operation names the page may call, sorted.
  std::vector<std::string> MethodNames() const;
  const std::string& MethodPrefix() const { return methodPrefix_; }

  // Decodes one message posted by the page (JSON text).
  Incoming Receive(std::string_view message);

  void Emit(std::string_view event, std::vector<JSON> values) override;

  // A new page is loading: the outbox is held until its bridge is ready, and the
  // results of calls made by the previous page are dropped.
  void PageLoading();
  void PageReady();

  // Takes every deliverable message, oldest first, as one JSON array text
  // ("" when nothing is deliverable). Each element is either
  //   {"event": name, "values": [...]} or
  //   {"id": n, "ok": true[, "value": v]} / {"id": n, "ok": false, "error": text}.
  std::string Drain();

  // Stops waking the window (it is going away); queued messages stay put.
  void Detach();

  // Text safe to embed in page script: ASCII only, invalid UTF-8 replaced.
  static std::string Encode(const JSON& value);

  Bridge(Methods methods, std::string methodPrefix, std::function<void()> wake);

 private:
  struct Outgoing {
    std::uint64_t generation = 0;
    bool is_result = false;
    JSON message;
  };

  void Dispatch(std::int64_t id, std::uint64_t generation, std::string method, JSON args);
  void Push(Outgoing outgoing);
  void Wake();

  const Methods methods_;
  const std::string methodPrefix_;
  mutable std::mutex mu_;
  std::deque<Outgoing> outbox_;
  std::uint64_t generation_ = 0;
  bool ready_ = false;
  bool wake_pending_ = false;  // one wake-up per drain, not one per message
  std::function<void()> wake_;
  std::shared_future<void> started_;  // written by Start before any call arrives
};

}  // namespace shell
