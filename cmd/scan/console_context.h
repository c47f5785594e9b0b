// The events of the service as bvx-scan shows them: progress on standard error, and in
// a watch the changes of every tick on standard output.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "gui/backend/app.h"

namespace scancmd {

class ConsoleContext final : public backend::Context {
 public:
  // watch: print every tick's results (the first as a table, later ones as changes).
  explicit ConsoleContext(bool watch) : watch_(watch) {}

  void Emit(std::string_view event, std::vector<backend::JSON> values) override;

  // Waits until "scan:stopped" has arrived.
  void WaitStopped();

 private:
  void printTick(const backend::JSON& results);

  const bool watch_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::int64_t scanCount_ = 0;
  int ticks_ = 0;
};

}  // namespace scancmd
