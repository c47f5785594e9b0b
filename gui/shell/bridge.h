// The toolkit-free core of the window's page bridge: decodes the page's messages,
// runs bound calls on a bounded set of tasks it owns, and keeps one first-in-first-out
// outbox of events and call results that the window drains onto the page in order.
//
//   auto bridge = shell::Bridge::Create(methods, [] { /* schedule Drain() */ });
//   bridge->Start(hook);
//   bridge->Receive(R"({"kind":"call","id":1,"method":"backend.App.Echo","args":[]})");
//   ...
//   bridge->Shutdown();  // waits for the hook and every running call
#pragma once

#include <condition_variable>
#include <cstddef>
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
#include <thread>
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
  kCall,   // a bound call, now running or queued on the bridge's tasks
  kReady,  // the page's bridge script is ready: the outbox may flow
  kDrag,   // the page pressed the mouse on a drag region
  // Window buttons and menu entries drawn by the page ({kind: "window", action: ...}).
  kMinimize,        // action "minimize"
  kToggleMaximize,  // action "toggle-maximize": maximized becomes normal and back
  kClose,           // action "close": closes the window, which ends the run
  kAbout,           // action "about": the About panel
  kInvalid,         // malformed: rejected when it carried a call id, otherwise ignored
};

// How many page calls run at once; later calls wait in arrival order for a free task.
// So a call must never wait for a call made after it.
inline constexpr std::size_t kMaxRunningCalls = 16;

// How many calls may wait for a task. A call past it is rejected at once with
// kTooManyCallsError, so a page that calls in a loop cannot grow the queue without end.
inline constexpr std::size_t kMaxWaitingCalls = 256;
inline constexpr std::string_view kTooManyCallsError =
    "starting the call: too many calls are waiting; try again when some have finished";

// Threading: Receive, PageLoading, PageReady, Drain, Detach and Shutdown are called on
// the window's thread; Emit from any thread. Calls and the start-up hook run on
// threads the bridge owns; Shutdown (or the destructor) waits for them, and must not
// be reached from one of them.
class Bridge : public EventSink, public std::enable_shared_from_this<Bridge> {
 public:
  // The page calls each of `methods` as `methodPrefix` + name (e.g. "backend.App.").
  // `wake` is called from any thread whenever the outbox may have become
  // deliverable; the window answers it by scheduling Drain() on its own thread.
  static std::shared_ptr<Bridge> Create(Methods methods, std::string methodPrefix,
                                        std::function<void()> wake);
  ~Bridge() override;  // Shutdown()

  // Runs the start-up hook on a task of its own (on the calling thread when no thread
  // can be had), handing it this bridge as the event sink. Calls received afterwards
  // wait for the hook to finish before they run, so the service holds its sink before
  // any of its operations can emit. Call once, before the page loads.
  void Start(std::function<void(std::shared_ptr<EventSink>)> hook);

  // The operation names the page may call, sorted.
  std::vector<std::string> MethodNames() const;
  const std::string& MethodPrefix() const { return methodPrefix_; }

  // Decodes one message posted by the page (JSON text). Every call that carries an id
  // is answered: an id that is not a safe integer (as the page's numbers go: integral,
  // magnitude at most 2^53-1) is answered with an error under the id as sent. When no
  // task can be started for a call, or kMaxWaitingCalls wait already, it is answered
  // with an error at once; the bridge goes on.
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

  // Drops the calls that have not started and waits for the start-up hook and every
  // running call to end. Later calls are answered with an error. Idempotent.
  void Shutdown();

  // Makes every later attempt to start a thread fail as when the system has none left.
  void FailThreadCreationForTesting(bool fail);

  // Text safe to embed in page script: ASCII only, invalid UTF-8 replaced.
  static std::string Encode(const JSON& value);

  Bridge(Methods methods, std::string methodPrefix, std::function<void()> wake);

 private:
  struct Outgoing {
    std::uint64_t Generation = 0;
    bool IsResult = false;
    JSON Message;
  };

  struct PendingCall {
    std::int64_t Id = 0;
    std::uint64_t Generation = 0;
    const Method* Handler = nullptr;
    JSON Args;
    std::shared_future<void> Started;  // the start-up hook's end
  };

  void Dispatch(std::int64_t id, std::uint64_t generation, std::string method, JSON args);
  void RunCalls();  // the body of each call task
  void RunCall(PendingCall& call);
  std::thread StartThreadLocked(std::function<void()> body);  // tasksMu_ held
  void Push(Outgoing outgoing);
  void Wake();

  const Methods methods_;
  const std::string methodPrefix_;
  mutable std::mutex mu_;
  std::deque<Outgoing> outbox_;
  std::uint64_t generation_ = 0;
  bool ready_ = false;
  bool wakePending_ = false;  // one wake-up per drain, not one per message
  std::function<void()> wake_;
  std::shared_future<void> started_;  // written by Start before any call arrives

  // The call tasks: grown on demand up to kMaxRunningCalls, each taking calls from
  // `pending_` in arrival order until Shutdown.
  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  std::deque<PendingCall> pending_;     // guarded by tasksMu_
  std::vector<std::thread> tasks_;      // guarded by tasksMu_
  std::size_t idleTasks_ = 0;           // tasks waiting for a call; guarded by tasksMu_
  bool stopping_ = false;               // guarded by tasksMu_
  bool failThreadsForTesting_ = false;  // guarded by tasksMu_
  std::thread startup_;                 // the start-up hook's task
};

}  // namespace shell
