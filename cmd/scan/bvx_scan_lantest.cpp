// bvx-scan run as a user would, inside the test LAN: its listing, its JSON and CSV
// output against the LAN's hosts, and its exit statuses.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/build_info.h"
#include "cmd/scan/scan_lantest_support.h"
#include "testlan/testlan.h"

extern char** environ;

namespace {

using ::testing::HasSubstr;

using scancmd::scan_testing::Outcome;
using scancmd::scan_testing::RunProgram;
using scancmd::scan_testing::RunScan;
using scancmd::scan_testing::Slurp;

// A folder of commands put in front of the search path (or as the whole of it) while it
// lives. The tests are single-threaded, so changing the environment is safe here.
class SearchPath {
 public:
  explicit SearchPath(const std::string& name) {
    dir_ = std::filesystem::temp_directory_path() /
           ("bvx-scan-path-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    original_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  }
  ~SearchPath() {
    ::setenv("PATH", original_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  void Script(const std::string& name, const std::string& body) {
    const auto file = dir_ / name;
    std::ofstream(file) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
  void Only() { ::setenv("PATH", dir_.c_str(), 1); }
  void InFront() { ::setenv("PATH", (dir_.string() + ":" + original_).c_str(), 1); }
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string original_;
};

// The fields of one CSV line of four quoted values (inner quotes doubled).
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '"') return {};
    std::string field;
    for (++i; i < line.size(); ++i) {
      if (line[i] == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          break;
        }
      } else {
        field += line[i];
      }
    }
    fields.push_back(field);
    i += 1;  // closing quote
    if (i < line.size() && line[i] == ',') ++i;
  }
  return fields;
}

class BvxScanLanTest : public ::testing::Test {
 protected:
  void SetUp() override { BVX_REQUIRE_TEST_LAN(); }

  // Starts a scan whose pings hang, sends `sig` (named `name`) once they run and checks
  // that the scan ends at once with `status`, its pings gone.
  void CancelOneScan(int sig, int status, const char* name);

  // Hosts of the LAN as started (see CMakeLists.txt): MAC and hostname.
  std::map<std::string, std::pair<std::string, std::string>> Expected() {
    return {{testlan::HostAddr(2), {testlan::DefaultMAC(2), "alpha.lan"}},
            {testlan::HostAddr(3), {testlan::DefaultMAC(3), "BRAVO"}},
            {testlan::HostAddr(4), {testlan::DefaultMAC(4), "-"}},
            {testlan::HostAddr(5), {"02:00:00:00:00:05", "-"}},
            {testlan::HostAddr(6), {testlan::DefaultMAC(6), "sixth.lan"}}};
  }

  static std::string VendorOf(const std::string& mac) {
    static const std::map<std::string, std::string> kVendors = {
        {"00:03:93", "Apple, Inc."},
        {"b8:27:eb", "Raspberry Pi Foundation"},
        {"00:50:56", "VMware, Inc."},
        {"00:00:0c", "Cisco Systems, Inc"}};
    auto it = kVendors.find(mac.substr(0, 8));
    return it == kVendors.end() ? "-" : it->second;
  }
};

TEST_F(BvxScanLanTest, ListShowsTheLanInterface) {
  const Outcome run = RunScan({"--list"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  std::stringstream lines(run.Out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("NAME", 0), 0u);
  bool found = false;
  while (std::getline(lines, line)) {
    std::stringstream words(line);
    std::vector<std::string> cells;
    for (std::string w; words >> w;) cells.push_back(w);
    if (cells.empty() || cells[0] != testlan::Iface()) continue;
    found = true;
    EXPECT_THAT(cells, ::testing::ElementsAre(testlan::Iface(), testlan::Prefix() + ".1",
                                              testlan::Prefix() + ".0/24", ::testing::SizeIs(17),
                                              "no", "254"));
  }
  EXPECT_TRUE(found) << run.Out;
}

TEST_F(BvxScanLanTest, JSONMatchesTheLan) {
  const Outcome run = RunScan({"-i", testlan::Iface(), "--json"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_THAT(run.Err, HasSubstr("Scanning 254 hosts on " + testlan::Iface()));
  EXPECT_THAT(run.Err, HasSubstr("Found "));
  EXPECT_EQ(run.Out.substr(0, 4), "[\n  ");
  EXPECT_EQ(run.Out.back(), ']');

  const auto list = nlohmann::ordered_json::parse(run.Out);
  ASSERT_TRUE(list.is_array());
  std::map<std::string, nlohmann::ordered_json> byIP;
  for (const auto& d : list) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : d.items()) keys.push_back(key);
    EXPECT_THAT(
        keys, ::testing::ElementsAreArray({"ip", "mac", "hostname", "vendor", "interface", "isNew",
                                           "isGone", "ipv6", "kind", "model", "friendlyName",
                                           "ports", "services", "identifiedBy", "names"}));
    EXPECT_EQ(d["isGone"], false);
    EXPECT_EQ(d["isNew"], false);
    EXPECT_EQ(d["interface"], testlan::Iface());
    byIP[d["ip"]] = d;
  }
  for (const auto& [ip, want] : Expected()) {
    ASSERT_TRUE(byIP.contains(ip)) << ip;
    EXPECT_EQ(byIP[ip]["mac"], want.first) << ip;
    EXPECT_EQ(byIP[ip]["hostname"], want.second) << ip;
    EXPECT_EQ(byIP[ip]["vendor"], VendorOf(want.first)) << ip;
  }
}

TEST_F(BvxScanLanTest, CSVMatchesTheLan) {
  const Outcome run = RunScan({"-i", testlan::Iface(), "--csv"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  ASSERT_EQ(run.Out.rfind("IP,MAC,Hostname,Vendor\n", 0), 0u);
  EXPECT_NE(run.Out.back(), '\n') << "no line feed after the last line";

  std::map<std::string, std::vector<std::string>> byIP;
  std::stringstream lines(run.Out.substr(std::string("IP,MAC,Hostname,Vendor\n").size()));
  std::vector<std::string> order;
  for (std::string line; std::getline(lines, line);) {
    auto fields = CsvFields(line);
    ASSERT_EQ(fields.size(), 4u) << line;
    order.push_back(fields[0]);
    byIP[fields[0]] = fields;
  }
  for (const auto& [ip, want] : Expected()) {
    ASSERT_TRUE(byIP.contains(ip)) << ip;
    EXPECT_EQ(byIP[ip][1], want.first);
    EXPECT_EQ(byIP[ip][2], want.second);
    EXPECT_EQ(byIP[ip][3], VendorOf(want.first));
  }
}

TEST_F(BvxScanLanTest, TableIsSortedByAddress) {
  const Outcome run = RunScan({"-i", testlan::Iface()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::stringstream lines(run.Out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("IP ", 0), 0u);
  std::vector<int> lastOctets;
  while (std::getline(lines, line)) {
    EXPECT_THAT(line, HasSubstr("online"));
    const auto ip = line.substr(0, line.find(' '));
    lastOctets.push_back(std::stoi(ip.substr(ip.rfind('.') + 1)));
  }
  EXPECT_TRUE(std::is_sorted(lastOctets.begin(), lastOctets.end()));
  EXPECT_GE(lastOctets.size(), 5u);
}

// Host 7 answers NetBIOS with the name bytes "=A", ESC "]2;X" BEL (a terminal title
// escape), U+009B (the C1 CSI), U+202E (right-to-left override) and NUL padding. The
// scanner keeps it as "=A]2;X⟨U+202E⟩": controls dropped, the override made visible.
constexpr char kHostileHostname[] = "=A]2;X\u27e8U+202E\u27e9";

// True when the text holds a C0 byte other than the line feed, DEL, or a C1 or
// bidirectional control in UTF-8.
bool HasControls(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7f) return true;
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) return true;
    if (byte == 0xe2 && next == 0x80 && third >= 0xaa && third <= 0xae) return true;
    if (byte == 0xe2 && next == 0x81 && third >= 0xa6 && third <= 0xa9) return true;
  }
  return false;
}

// The line of the output that starts with the hostile host's address (and a blank or
// the quote and comma CSV puts after it).
std::string LineOf(const std::string& out, const std::string& start) {
  std::stringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return {};
}

TEST_F(BvxScanLanTest, HostileNetbiosNameIsSafeInEveryOutput) {
  const std::string ip = testlan::HostAddr(7);
  const Outcome table = RunScan({"-i", testlan::Iface()});
  const Outcome csv = RunScan({"-i", testlan::Iface(), "--csv"});
  const Outcome json = RunScan({"-i", testlan::Iface(), "--json"});
  ASSERT_EQ(table.Status, 0) << table.Err;
  ASSERT_EQ(csv.Status, 0) << csv.Err;
  ASSERT_EQ(json.Status, 0) << json.Err;
  if (const char* dir = std::getenv("BVX_SAVE_OUTPUTS")) {
    std::ofstream(std::string(dir) + "/hostile-table.txt") << table.Out;
    std::ofstream(std::string(dir) + "/hostile.csv") << csv.Out;
    std::ofstream(std::string(dir) + "/hostile.json") << json.Out;
  }

  // The table: no escape, no C1 or bidirectional control.
  EXPECT_FALSE(HasControls(table.Out)) << table.Out;
  EXPECT_THAT(LineOf(table.Out, ip + " "), HasSubstr(std::string(" ") + kHostileHostname + " "))
      << table.Out;

  // CSV: the value is a formula no more; no C0 byte ever reaches it.
  EXPECT_EQ(LineOf(csv.Out, "\"" + ip + "\","), "\"" + ip + "\",\"" + testlan::DefaultMAC(7) +
                                                    "\",\"'" + kHostileHostname + "\",\"" +
                                                    VendorOf(testlan::DefaultMAC(7)) + "\"")
      << csv.Out;
  EXPECT_EQ(csv.Out.find('\x1b'), std::string::npos);
  EXPECT_EQ(csv.Out.find('\0'), std::string::npos);

  // JSON: the same text.
  EXPECT_FALSE(HasControls(json.Out)) << json.Out;
  EXPECT_THAT(json.Out, HasSubstr(std::string("\"hostname\": \"") + kHostileHostname + "\""));
  bool found = false;
  for (const auto& d : nlohmann::ordered_json::parse(json.Out)) {
    if (d["ip"] != ip) continue;
    found = true;
    EXPECT_EQ(d["hostname"], kHostileHostname);
  }
  EXPECT_TRUE(found) << json.Out;
}

TEST_F(BvxScanLanTest, ExitStatuses) {
  const Outcome unknown = RunScan({"-i", "nosuch0"});
  EXPECT_EQ(unknown.Status, 1);
  EXPECT_EQ(unknown.Err, "Error: interface not found: nosuch0\n");
  EXPECT_EQ(unknown.Out, "");

  const Outcome watchUnknown = RunScan({"-i", "nosuch0", "--watch", "5"});
  EXPECT_EQ(watchUnknown.Status, 1);
  EXPECT_EQ(watchUnknown.Err, "Error: interface not found: nosuch0\n");

  for (const std::vector<std::string>& args : {std::vector<std::string>{"--bogus"},
                                               {"-i"},
                                               {"-i", "lan0", "--json", "--csv"},
                                               {"-i", "lan0", "--watch", "soon"}}) {
    const Outcome bad = RunScan(args);
    EXPECT_EQ(bad.Status, 2) << args.front();
    EXPECT_EQ(bad.Out, "");
    EXPECT_THAT(bad.Err, HasSubstr("bvx-scan: "));
  }

  const Outcome bare = RunScan({});
  EXPECT_EQ(bare.Status, 2);
  EXPECT_EQ(bare.Out, "");
  EXPECT_THAT(bare.Err, HasSubstr("Usage: bvx-scan"));
  EXPECT_THAT(bare.Err, HasSubstr(testlan::Iface()));
  EXPECT_THAT(bare.Err, ::testing::Not(HasSubstr("Scanning"))) << "never scans unasked";

  const Outcome version = RunScan({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, std::string(base::kVersion) + "\n");

  // Output that cannot be written (here a device that takes nothing) fails the run.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--list"}, {"-i", "lan0", "--csv"}}) {
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" >/dev/full", BVX_SCAN_PATH};
    shell.insert(shell.end(), args.begin(), args.end());
    const Outcome full = RunProgram("sh", shell);
    EXPECT_EQ(full.Status, 1) << args.back();
    EXPECT_THAT(full.Err, HasSubstr("Error: writing the output: No space left on device\n"))
        << args.back();
  }

  const Outcome help = RunScan({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_THAT(help.Out, HasSubstr("Usage: bvx-scan"));
}

TEST_F(BvxScanLanTest, WatchStopsOnSIGTERMAfterItsScan) {
  char outPath[] = "/tmp/bvx-scan-watch-XXXXXX";
  const int outFd = mkstemp(outPath);
  ASSERT_GE(outFd, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  std::string path = BVX_SCAN_PATH, i = "-i", iface = testlan::Iface(), w = "--watch", n = "3";
  char* argv[] = {path.data(), i.data(), iface.data(), w.data(), n.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, BVX_SCAN_PATH, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Bounded wait for the first tick's table.
  bool ticked = false;
  for (int i = 0; i < 300 && !ticked; ++i) {
    ticked = Slurp(outPath).find("scan #1:") != std::string::npos;
    if (!ticked) usleep(100 * 1000);
  }
  EXPECT_TRUE(ticked);
  kill(pid, SIGTERM);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(outFd);
  const std::string out = Slurp(outPath);
  unlink(outPath);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by a signal instead of stopping";
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_THAT(out, HasSubstr(testlan::HostAddr(2)));
}

// No ping program at all, or one that runs but may open no ICMP socket (iputils then
// exits 2): either way the scan fails instead of listing an empty network.
TEST_F(BvxScanLanTest, PingThatCannotRunIsAnErrorNotAnEmptyNetwork) {
  const struct {
    const char* Label;
    const char* Script;  // the ping put in front of the search path; null: no ping at all
    const char* Error;
  } kCases[] = {
      {"noping", nullptr, "Error: no ping program found\n"},
      {"deniedping", "echo 'ping: socket: Operation not permitted' >&2\nexit 2\n",
       "Error: running ping: exit status 2\n"},
  };
  for (const auto& c : kCases) {
    SearchPath path(c.Label);
    if (c.Script) {
      path.Script("ping", c.Script);
      path.InFront();
    } else {
      path.Only();  // the folder alone: no ping anywhere
    }
    // The engine left when no ICMP socket opens.
    const Outcome run = RunScan({"-i", testlan::Iface(), "--ping", "system", "--json"});
    EXPECT_EQ(run.Status, 1) << c.Label;
    EXPECT_THAT(run.Err, HasSubstr(c.Error)) << c.Label;
    EXPECT_EQ(run.Out, "") << c.Label;
  }
}

// Ctrl-C (SIGINT) or SIGTERM cancels a single scan; the status says which, as a shell
// reports a command ended by that signal.
TEST_F(BvxScanLanTest, ASignalCancelsASingleScanWithItsStatus) {
  for (const auto& [sig, status, name] :
       {std::tuple{SIGINT, 130, "SIGINT"}, std::tuple{SIGTERM, 143, "SIGTERM"}}) {
    SCOPED_TRACE(name);
    CancelOneScan(sig, status, name);
  }
}

void BvxScanLanTest::CancelOneScan(int sig, int status, const char* name) {
  SearchPath path("slowping");
  // Pings that would keep the sweep busy for a minute, each noting its process number.
  path.Script("ping", "echo $$ >'" + path.Dir().string() + "/pid.'$$\nexec sleep 60\n");
  path.InFront();
  char errPath[] = "/tmp/bvx-scan-int-XXXXXX";
  const int errFd = mkstemp(errPath);
  ASSERT_GE(errFd, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  std::string program = BVX_SCAN_PATH, i = "-i", iface = testlan::Iface(), ping = "--ping",
              system = "system";
  char* argv[] = {program.data(), i.data(), iface.data(), ping.data(), system.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, BVX_SCAN_PATH, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Bounded wait until the sweep has its pings running.
  const auto pings = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(path.Dir())) {
      n += e.path().filename().string().starts_with("pid.") ? 1 : 0;
    }
    return n;
  };
  for (int n = 0; n < 300 && pings() < 128; ++n) usleep(20 * 1000);
  EXPECT_EQ(pings(), 128);
  const auto start = std::chrono::steady_clock::now();
  kill(pid, sig);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  const auto took = std::chrono::steady_clock::now() - start;
  close(errFd);
  const std::string err = Slurp(errPath);
  unlink(errPath);
  // The time it took is a figure to read, not to assert (sanitizers and a loaded machine
  // stretch it): it only has to show that the scan ended without its pings' 60 s.
  std::cout << "bvx-scan ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after "
            << name << "\n";
  ASSERT_TRUE(WIFEXITED(wstatus)) << "killed by the signal instead of cancelling";
  EXPECT_EQ(WEXITSTATUS(wstatus), status);
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_THAT(err, HasSubstr("Scan cancelled\n"));
  for (const auto& e : std::filesystem::directory_iterator(path.Dir())) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with("pid.")) continue;
    EXPECT_NE(kill(std::stoi(name.substr(4)), 0), 0) << name << " still runs";
  }
}

TEST_F(BvxScanLanTest, ProgressLineOnlyOnATerminal) {
  const Outcome plain = RunScan({"-i", testlan::Iface()});
  EXPECT_EQ(plain.Status, 0);
  EXPECT_THAT(plain.Err, ::testing::Not(HasSubstr("hosts swept")));
  EXPECT_THAT(plain.Err, ::testing::Not(HasSubstr("\r")));

  // script gives bvx-scan a terminal and copies what it writes there to our file.
  const Outcome onTerminal = RunProgram(
      "script", {"-qec", std::string(BVX_SCAN_PATH) + " -i " + testlan::Iface(), "/dev/null"});
  EXPECT_EQ(onTerminal.Status, 0);
  EXPECT_THAT(onTerminal.Out, HasSubstr("/254 hosts swept ("));
  EXPECT_THAT(onTerminal.Out, HasSubstr("254/254 hosts swept (100%), "));
  EXPECT_THAT(onTerminal.Out, HasSubstr("\r\033[K"));
  EXPECT_THAT(onTerminal.Out, HasSubstr("Found "));
}

}  // namespace
