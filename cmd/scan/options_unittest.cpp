#include "cmd/scan/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace scancmd {
namespace {

std::expected<Options, std::string> Parse(std::vector<std::string_view> args) {
  return ParseOptions(args);
}

TEST(OptionsTest, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string_view> Args;
    std::string Iface;
    Format Output;
    std::optional<std::int64_t> Watch;
    bool List;
  };
  const Case cases[] = {
      {{}, "", Format::kTable, std::nullopt, false},
      {{"--list"}, "", Format::kTable, std::nullopt, true},
      {{"-l"}, "", Format::kTable, std::nullopt, true},
      {{"-i", "eth0"}, "eth0", Format::kTable, std::nullopt, false},
      {{"--interface=eth0"}, "eth0", Format::kTable, std::nullopt, false},
      {{"-i", "eth0", "--json"}, "eth0", Format::kJSON, std::nullopt, false},
      {{"--csv", "--interface", "wlan0"}, "wlan0", Format::kCSV, std::nullopt, false},
      {{"-i", "eth0", "--watch", "10"}, "eth0", Format::kTable, 10, false},
      {{"-i", "eth0", "-w", "0"}, "eth0", Format::kTable, 0, false},
      {{"-i", "eth0", "--watch=-3"}, "eth0", Format::kTable, -3, false},
      {{"-i", "--json"}, "--json", Format::kTable, std::nullopt, false},  // a name, taken as given
  };
  for (const auto& c : cases) {
    auto o = Parse(c.Args);
    ASSERT_TRUE(o.has_value()) << o.error();
    EXPECT_EQ(o->Interface, c.Iface);
    EXPECT_EQ(o->Output, c.Output);
    EXPECT_EQ(o->WatchSeconds, c.Watch);
    EXPECT_EQ(o->List, c.List);
  }
  EXPECT_TRUE(Parse({"--help"})->Help);
  EXPECT_TRUE(Parse({"-i", "eth0", "-h"})->Help);
  EXPECT_TRUE(Parse({"--version"})->Version);
}

TEST(OptionsTest, PingEngine) {
  struct Case {
    std::vector<std::string_view> Args;
    scanner::PingEngine Engine;
  };
  const Case cases[] = {
      {{"-i", "eth0"}, scanner::PingEngine::kAuto},
      {{"-i", "eth0", "--ping", "auto"}, scanner::PingEngine::kAuto},
      {{"-i", "eth0", "--ping", "socket"}, scanner::PingEngine::kSocket},
      {{"--ping=raw", "-i", "eth0", "--json"}, scanner::PingEngine::kRaw},
      {{"-i", "eth0", "--watch", "5", "--ping", "system"}, scanner::PingEngine::kSystem},
      {{"-i", "eth0", "--ping", "raw", "--ping", "socket"}, scanner::PingEngine::kSocket},
  };
  for (const auto& c : cases) {
    auto o = Parse(c.Args);
    ASSERT_TRUE(o.has_value()) << o.error();
    EXPECT_EQ(o->Ping, c.Engine) << c.Args.back();
  }
  auto bad = Parse({"-i", "eth0", "--ping", "icmp"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "option --ping needs auto, socket, raw or system, not \"icmp\"");
  EXPECT_NE(UsageText().find("--ping ENGINE"), std::string::npos);
}

// --no-probes makes every scan of the run a plain sweep with names; it goes with any
// scan, and with nothing that scans nothing.
TEST(OptionsTest, NoProbes) {
  const std::pair<std::vector<std::string_view>, bool> accepted[] = {
      {{"-i", "eth0"}, true},
      {{"-i", "eth0", "--no-probes"}, false},
      {{"--no-probes", "-i", "eth0", "--json"}, false},
      {{"-i", "eth0", "--csv", "--no-probes", "--ping", "raw"}, false},
      {{"-i", "eth0", "--watch", "10", "--no-probes"}, false},
      {{"-i", "eth0", "--no-probes", "--no-probes"}, false},
  };
  for (const auto& [args, probes] : accepted) {
    auto o = Parse(args);
    ASSERT_TRUE(o.has_value()) << o.error();
    EXPECT_EQ(o->Probes, probes) << args.back();
  }
  const std::pair<std::vector<std::string_view>, std::string> refused[] = {
      {{"--no-probes"}, "name the interface to scan with -i NAME"},
      {{"--list", "--no-probes"}, "--list cannot be combined with a scan"},
      {{"--devices", "--no-probes"}, "--devices takes no other option but --json"},
      {{"--wake", "02:00:00:00:00:05", "-i", "eth0", "--no-probes"},
       "--wake takes no other option but -i NAME"},
      {{"-i", "eth0", "--no-probes=yes"}, "option --no-probes takes no value"},
      {{"-i", "eth0", "--no-probe"}, "unknown argument \"--no-probe\""},
  };
  for (const auto& [args, want] : refused) {
    auto o = Parse(args);
    ASSERT_FALSE(o) << want;
    EXPECT_EQ(o.error(), want);
  }
  EXPECT_NE(UsageText().find("--no-probes"), std::string::npos);
}

TEST(OptionsTest, UsageErrors) {
  const std::vector<std::vector<std::string_view>> cases = {
      {"-x"},
      {"eth0"},
      {"-i"},
      {"-i", ""},
      {"-i", "eth0", "-i", "eth1"},
      {"-i", "eth0", "--json", "--csv"},
      {"-i", "eth0", "--watch"},
      {"-i", "eth0", "--watch", "ten"},
      {"-i", "eth0", "--watch", "1.5"},
      {"-i", "eth0", "--watch", "99999999999999999999"},
      {"-i", "eth0", "--watch", "5", "--json"},
      {"--json"},
      {"--watch", "5"},
      {"--list", "-i", "eth0"},
      {"--list=yes"},
      {"--ping", "socket"},
      {"--list", "--ping", "raw"},
      {"-i", "eth0", "--ping"},
      {"-i", "eth0", "--ping", ""},
      {"-i", "eth0", "--ping", "SOCKET"},
  };
  for (const auto& args : cases) {
    auto o = Parse(args);
    EXPECT_FALSE(o.has_value()) << (args.empty() ? "" : args.front());
    if (!o) {
      EXPECT_FALSE(o.error().empty());
    }
  }
}

// Each option is read whole and on its own, whatever getopt would also accept.
TEST(OptionsTest, OptionsAreWrittenOutWholeOnePerArgument) {
  const std::pair<std::vector<std::string_view>, std::string> errors[] = {
      {{"--int", "eth0"}, "unknown argument \"--int\""},  // no abbreviations
      {{"--js", "-i", "eth0"}, "unknown argument \"--js\""},
      {{"-lh"}, "unknown argument \"-lh\""},        // no grouped short options
      {{"-ieth0"}, "unknown argument \"-ieth0\""},  // no value in the same word
      {{"-w5", "-i", "eth0"}, "unknown argument \"-w5\""},
      {{"-i", "eth0", "--", "--json"}, "unknown argument \"--\""},  // "--" ends nothing
      {{"-i", "eth0", "lan0"}, "unknown argument \"lan0\""},
      {{"-i", "eth0", "-x"}, "unknown argument \"-x\""},
      {{"--bogus=1"}, "unknown argument \"--bogus=1\""},
      {{"--help=1"}, "option --help takes no value"},
      {{"--interface"}, "option --interface needs a value"},
      {{"-w"}, "option -w needs a value"},
      {{"--interface="}, "option --interface needs a name"},
      {{"-i", "eth0", "--watch="}, "option --watch needs a whole number of seconds, not \"\""},
  };
  for (const auto& [args, want] : errors) {
    auto o = Parse(args);
    ASSERT_FALSE(o) << want;
    EXPECT_EQ(o.error(), want);
  }
  // A parse starts afresh after an earlier one stopped half way.
  ASSERT_FALSE(Parse({"-i", "eth0", "-x", "--json"}));
  auto again = Parse({"--json", "-i", "eth1"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->Interface, "eth1");
  EXPECT_EQ(again->Output, Format::kJSON);
}

TEST(OptionsTest, DeviceMemory) {
  const auto mac = *nic::MacAddress::Parse("02:00:00:00:00:05");
  EXPECT_EQ(Parse({"--remember", "on"})->Remember, true);
  EXPECT_EQ(Parse({"--remember=off"})->Remember, false);
  EXPECT_TRUE(Parse({"--devices"})->Devices);
  EXPECT_EQ(Parse({"--devices", "--json"})->Output, Format::kJSON);
  EXPECT_EQ(Parse({"--label", "02-00-00-00-00-05", "Kitchen Pi"})->Label,
            (LabelRequest{.MAC = mac, .Text = "Kitchen Pi"}));
  EXPECT_EQ(Parse({"--label", "02:00:00:00:00:05", ""})->Label,
            (LabelRequest{.MAC = mac, .Text = ""}));
  EXPECT_EQ(Parse({"--label", "02:00:00:00:00:05", "-x-"})->Label->Text, "-x-");
  EXPECT_EQ(Parse({"--forget", "02:00:00:00:00:05"})->Forget, mac);
  auto wake = Parse({"--wake", "02:00:00:00:00:05", "-i", "lan0"});
  ASSERT_TRUE(wake) << wake.error();
  EXPECT_EQ(wake->Wake, mac);
  EXPECT_EQ(wake->Interface, "lan0");
  EXPECT_EQ(Parse({"--wake=02:00:00:00:00:05"})->Interface, "");

  const std::pair<std::vector<std::string_view>, std::string> errors[] = {
      {{"--remember"}, "option --remember needs a value"},
      {{"--remember", "yes"}, "option --remember needs on or off, not \"yes\""},
      {{"--label", "zz", "x"},
       "option --label needs a MAC address such as 02:00:00:00:00:05, not \"zz\""},
      {{"--label", "02:00:00:00:00:05"}, "option --label needs a MAC address and a text"},
      {{"--forget", "02:00:00:00:00"},
       "option --forget needs a MAC address such as 02:00:00:00:00:05, not \"02:00:00:00:00\""},
      {{"--wake", "02:00:00:00:00:05:06:07"},
       "option --wake needs a MAC address such as 02:00:00:00:00:05, not "
       "\"02:00:00:00:00:05:06:07\""},
      {{"--devices=all"}, "option --devices takes no value"},
      {{"--devices", "--csv"}, "--devices takes no other option but --json"},
      {{"--devices", "-i", "eth0"}, "--devices takes no other option but --json"},
      {{"--wake", "02:00:00:00:00:05", "--json"}, "--wake takes no other option but -i NAME"},
      {{"--forget", "02:00:00:00:00:05", "-i", "eth0"},
       "--remember, --label and --forget take no other option"},
      {{"--remember", "on", "--devices"},
       "--remember, --devices, --label, --forget and --wake go one at a time"},
  };
  for (const auto& [args, want] : errors) {
    auto o = Parse(args);
    ASSERT_FALSE(o) << want;
    EXPECT_EQ(o.error(), want);
  }
}

}  // namespace
}  // namespace scancmd
