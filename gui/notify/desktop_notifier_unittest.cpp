// DesktopNotifier against a notification service of its own: a private session bus
// (GTestDBus) with the recorder owning the service's name.
#include "gui/notify/desktop_notifier.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace notify {
namespace {

using namespace std::chrono_literals;

class DesktopNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A GLib critical (GVariant refusing text that is not UTF-8) fails the test.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);  // sets DBUS_SESSION_BUS_ADDRESS for this process
    folder_ = std::filesystem::temp_directory_path() /
              ("bvx-notifier-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    output_ = (folder_ / "notices.jsonl").string();
    GError* error = nullptr;
    recorder_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, BVX_NOTIFICATION_RECORDER,
                                 "--address", g_test_dbus_get_bus_address(bus_), "--output",
                                 output_.c_str(), nullptr);
    ASSERT_NE(recorder_, nullptr) << error->message;
    // It prints "ready" once it owns the service's name.
    GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(recorder_));
    gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    const std::string first = line ? line : "";
    g_free(line);
    g_object_unref(lines);
    ASSERT_EQ(first, "ready");
  }

  void TearDown() override {
    if (recorder_) {
      g_subprocess_send_signal(recorder_, SIGTERM);
      g_subprocess_wait(recorder_, nullptr, nullptr);
      g_object_unref(recorder_);
    }
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    std::filesystem::remove_all(folder_);
  }

  // The first notice the service received; waits for it up to a generous bound.
  nlohmann::json FirstNotice() {
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(output_);
      std::string line;
      if (std::getline(in, line) && in.good()) return nlohmann::json::parse(line);
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }

  GTestDBus* bus_ = nullptr;
  GSubprocess* recorder_ = nullptr;
  std::filesystem::path folder_;
  std::string output_;
};

TEST_F(DesktopNotifierTest, TextThatIsNotUtf8ArrivesWithReplacementCharacters) {
  {
    DesktopNotifier notifier({.AppName = "BVX IP Scanner", .Icon = "org.example.App"});
    ASSERT_TRUE(notifier.Send({"1 new device on wl\xff", "caf\xe9, &lt;b&gt;, \xc3"}).has_value());
  }  // sent before the notifier leaves the bus
  const auto notice = FirstNotice();
  ASSERT_TRUE(notice.is_object()) << "no notice arrived";
  EXPECT_EQ(notice["summary"], "1 new device on wl\ufffd");
  EXPECT_EQ(notice["body"], "caf\ufffd, &lt;b&gt;, \ufffd");
  EXPECT_EQ(notice["app"], "BVX IP Scanner");
}

}  // namespace
}  // namespace notify
