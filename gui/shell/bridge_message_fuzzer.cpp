// Fuzz target for the page bridge's message decoder: shell::Bridge::Receive on any text
// at all. It never throws or crashes; a call message with a numeric id is answered
// exactly once under that id (a rejection when the id is not a safe integer or the call
// is malformed), and nothing else produces a result. What the bridge delivers is ASCII
// JSON, and an echo call gets back exactly the arguments it sent.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "gui/shell/bridge.h"

namespace {

using shell::JSON;
using namespace std::chrono_literals;

constexpr std::string_view kPrefix = "backend.App.";

shell::Methods TrivialMethods() {
  shell::Methods methods;
  methods["Echo"] = [](const JSON& args) -> shell::CallResult { return args; };
  methods["Nothing"] = [](const JSON&) -> shell::CallResult { return std::nullopt; };
  methods["Fail"] = [](const JSON&) -> shell::CallResult {
    return std::unexpected(std::string("failed"));
  };
  methods["Throw"] = [](const JSON&) -> shell::CallResult { throw std::runtime_error("thrown"); };
  return methods;
}

// One bridge for the whole run, as the window holds one for the page's life: its call
// tasks are reused from input to input. Plays the window's part in draining the outbox.
class Window {
 public:
  Window() {
    bridge_ = shell::Bridge::Create(TrivialMethods(), std::string(kPrefix), [this] {
      std::lock_guard lock(mu_);
      woken_ = true;
      cv_.notify_one();
    });
    bridge_->Start(nullptr);
    bridge_->PageReady();
  }

  shell::Bridge& Bridge() { return *bridge_; }

  // The messages delivered: at once when no result is expected, otherwise once one has
  // arrived (the 3 s bound only catches a call that is never answered).
  JSON Delivered(bool expectResult) {
    JSON all = JSON::array();
    for (int round = 0; round < 300; ++round) {
      const std::string batch = bridge_->Drain();
      if (!batch.empty()) {
        for (const char c : batch) BVX_FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
        JSON parsed = JSON::parse(batch, nullptr, /*allow_exceptions=*/false);
        BVX_FUZZ_CHECK(parsed.is_array());
        for (auto& message : parsed) all.push_back(std::move(message));
      }
      if (!expectResult || !all.empty()) return all;
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, 10ms, [this] { return woken_; });
      woken_ = false;
    }
    return all;
  }

 private:
  std::shared_ptr<shell::Bridge> bridge_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Window window;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  shell::Incoming incoming = shell::Incoming::kInvalid;
  try {
    incoming = window.Bridge().Receive(text);
  } catch (...) {
    fuzz::PropertyFailed("Receive does not throw", __FILE__, __LINE__);
  }

  // What the message is, read independently of the bridge.
  const JSON message = JSON::parse(text, nullptr, /*allow_exceptions=*/false);
  const bool isCall = message.is_object() && message.contains("kind") &&
                      message["kind"] == "call" && message.contains("id") &&
                      message["id"].is_number();
  if (incoming == shell::Incoming::kCall) BVX_FUZZ_CHECK(isCall);

  const JSON delivered = window.Delivered(isCall);
  if (!isCall) {
    BVX_FUZZ_CHECK(delivered.empty());
    return 0;
  }
  BVX_FUZZ_CHECK(delivered.size() == 1);
  const JSON& result = delivered[0];
  BVX_FUZZ_CHECK(result.is_object() && result.contains("id") && result.contains("ok"));
  BVX_FUZZ_CHECK(result["id"] == message["id"]);
  BVX_FUZZ_CHECK(result["ok"].is_boolean());
  if (!result["ok"].get<bool>()) BVX_FUZZ_CHECK(result["error"].is_string());

  if (message.contains("method") && message["method"] == std::string(kPrefix) + "Echo" &&
      message.contains("args") && message["args"].is_array() &&
      incoming == shell::Incoming::kCall) {
    BVX_FUZZ_CHECK(result["ok"] == true && result["value"] == message["args"]);
  }
  return 0;
}
