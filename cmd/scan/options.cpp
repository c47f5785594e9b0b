#include "cmd/scan/options.h"

#include <charconv>

namespace scancmd {
namespace {

using Usage = std::unexpected<std::string>;

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::string UsageText() {
  return "Usage: bvx-scan [--list | -i NAME [--json | --csv | --watch SECONDS] [--ping ENGINE]]\n"
         "       bvx-scan --remember on|off | --devices [--json] | --label MAC TEXT |\n"
         "                --forget MAC | --wake MAC [-i NAME]\n"
         "\n"
         "Finds the devices on the subnet of one network interface.\n"
         "\n"
         "  -l, --list             list the usable interfaces\n"
         "  -i, --interface NAME   scan the subnet of interface NAME once\n"
         "      --json             print the devices as JSON\n"
         "      --csv              print the devices as CSV\n"
         "  -w, --watch SECONDS    scan again SECONDS after each scan (below 3: 5) and\n"
         "                         print the devices that come and go; Ctrl-C stops\n"
         "      --ping ENGINE      how to ping: auto (default: the first that works of\n"
         "                         the next three), socket (unprivileged ICMP socket),\n"
         "                         raw (raw ICMP socket, needs CAP_NET_RAW) or system\n"
         "                         (the ping command per address)\n"
         "      --remember on|off  remember the devices of every scan on this machine (a\n"
         "                         database under $XDG_DATA_HOME/bvx-ipscanner), or stop\n"
         "                         and delete what was remembered; off by default\n"
         "      --devices          list every remembered device (with --json: as JSON)\n"
         "      --label MAC TEXT   name a remembered device; an empty TEXT clears it\n"
         "      --forget MAC       delete a remembered device\n"
         "      --wake MAC         send a Wake-on-LAN packet out of -i NAME, or out of\n"
         "                         the interface the device was last seen on\n"
         "  -h, --help             show this help\n"
         "  -V, --version          show the version\n";
}

std::expected<nic::MacAddress, std::string> ParseMacArgument(std::string_view option,
                                                             std::string_view text) {
  auto mac = nic::MacAddress::Parse(text);
  if (!mac) {
    return Usage("option " + std::string(option) +
                 " needs a MAC address such as 02:00:00:00:00:05, not \"" + std::string(text) +
                 "\"");
  }
  return *mac;
}

std::expected<Options, std::string> ParseOptions(std::span<const std::string_view> args) {
  Options options;
  int memoryActions = 0;
  bool json = false;
  bool csv = false;
  bool ping = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::optional<std::string_view> attached;  // the value of --name=value
    if (arg.starts_with("--")) {
      if (auto eq = arg.find('='); eq != std::string_view::npos) {
        attached = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    }
    const auto value = [&](std::string_view name) -> std::expected<std::string_view, std::string> {
      if (attached) return *attached;
      if (i + 1 >= args.size()) return Usage("option " + std::string(name) + " needs a value");
      return args[++i];
    };
    const auto noValue = [&]() -> std::optional<std::string> {
      if (attached) return "option " + std::string(arg) + " takes no value";
      return std::nullopt;
    };

    if (arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version" || arg == "-l" ||
        arg == "--list" || arg == "--json" || arg == "--csv") {
      if (auto bad = noValue()) return Usage(*bad);
      if (arg == "-h" || arg == "--help") options.Help = true;
      if (arg == "-V" || arg == "--version") options.Version = true;
      if (arg == "-l" || arg == "--list") options.List = true;
      if (arg == "--json") json = true;
      if (arg == "--csv") csv = true;
    } else if (arg == "--devices") {
      if (auto bad = noValue()) return Usage(*bad);
      options.Devices = true;
      ++memoryActions;
    } else if (arg == "--remember") {
      auto text = value(arg);
      if (!text) return Usage(text.error());
      if (*text != "on" && *text != "off") {
        return Usage("option --remember needs on or off, not \"" + std::string(*text) + "\"");
      }
      options.Remember = *text == "on";
      ++memoryActions;
    } else if (arg == "--label") {
      // Two values: the MAC, then the text, which may be empty or start with "-".
      auto macText = value(arg);
      if (!macText) return Usage(macText.error());
      auto mac = ParseMacArgument(arg, *macText);
      if (!mac) return Usage(mac.error());
      if (i + 1 >= args.size()) return Usage("option --label needs a MAC address and a text");
      options.Label = LabelRequest{.MAC = *mac, .Text = std::string(args[++i])};
      ++memoryActions;
    } else if (arg == "--forget" || arg == "--wake") {
      auto text = value(arg);
      if (!text) return Usage(text.error());
      auto mac = ParseMacArgument(arg, *text);
      if (!mac) return Usage(mac.error());
      (arg == "--forget" ? options.Forget : options.Wake) = *mac;
      ++memoryActions;
    } else if (arg == "-i" || arg == "--interface") {
      auto name = value(arg);
      if (!name) return Usage(name.error());
      if (name->empty()) return Usage("option " + std::string(arg) + " needs a name");
      if (!options.Interface.empty()) return Usage("only one interface can be scanned");
      options.Interface = std::string(*name);
    } else if (arg == "-w" || arg == "--watch") {
      auto text = value(arg);
      if (!text) return Usage(text.error());
      auto seconds = ParseInteger(*text);
      if (!seconds) {
        return Usage("option " + std::string(arg) + " needs a whole number of seconds, not \"" +
                     std::string(*text) + "\"");
      }
      options.WatchSeconds = *seconds;
    } else if (arg == "--ping") {
      auto text = value(arg);
      if (!text) return Usage(text.error());
      auto engine = scanner::ParsePingEngine(*text);
      if (!engine) {
        return Usage("option --ping needs auto, socket, raw or system, not \"" +
                     std::string(*text) + "\"");
      }
      options.Ping = *engine;
      ping = true;
    } else {
      return Usage("unknown argument \"" + std::string(args[i]) + "\"");
    }
  }

  if (options.Help || options.Version) return options;
  if (json && csv) return Usage("--json and --csv cannot be combined");
  if (memoryActions > 1) {
    return Usage("--remember, --devices, --label, --forget and --wake go one at a time");
  }
  if (memoryActions == 1) {
    const bool scanOptions = options.List || options.WatchSeconds || ping || csv;
    const bool interfaceAllowed = options.Wake.has_value();
    const bool jsonAllowed = options.Devices;
    if (scanOptions || (!options.Interface.empty() && !interfaceAllowed) ||
        (json && !jsonAllowed)) {
      if (options.Wake) return Usage("--wake takes no other option but -i NAME");
      if (options.Devices) return Usage("--devices takes no other option but --json");
      return Usage("--remember, --label and --forget take no other option");
    }
    options.Output = json ? Format::kJSON : Format::kTable;
    return options;
  }
  if (options.List && (!options.Interface.empty() || json || csv || options.WatchSeconds || ping)) {
    return Usage("--list cannot be combined with a scan");
  }
  if (options.WatchSeconds && (json || csv)) {
    return Usage("--watch prints changes as text; it cannot be combined with --json or --csv");
  }
  if (options.Interface.empty() && (json || csv || options.WatchSeconds || ping)) {
    return Usage("name the interface to scan with -i NAME");
  }
  options.Output = json ? Format::kJSON : csv ? Format::kCSV : Format::kTable;
  return options;
}

}  // namespace scancmd
