#include "cmd/scan/options.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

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
  return "Usage: bvx-scan [--list | -i NAME [--json | --csv | --watch SECONDS] [--ping ENGINE]\n"
         "                                  [--no-probes]]\n"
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
         "      --no-probes        a plain sweep with names, for networks where port\n"
         "                         probes are unwelcome: no port, DNS-SD, UPnP or\n"
         "                         web-page probes\n"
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
  // getopt_long reads a C argument vector: the program's name, then the arguments.
  std::vector<std::string> storage = {"bvx-scan"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  enum LongOnly : int {
    kJSON = 256,
    kCSV,
    kPing,
    kNoProbes,
    kRemember,
    kDevices,
    kLabel,
    kForget,
    kWake
  };
  static constexpr std::array<option, 15> kLongOptions = {{
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"list", no_argument, nullptr, 'l'},
      {"interface", required_argument, nullptr, 'i'},
      {"watch", required_argument, nullptr, 'w'},
      {"json", no_argument, nullptr, kJSON},
      {"csv", no_argument, nullptr, kCSV},
      {"ping", required_argument, nullptr, kPing},
      {"no-probes", no_argument, nullptr, kNoProbes},
      {"remember", required_argument, nullptr, kRemember},
      {"devices", no_argument, nullptr, kDevices},
      {"label", required_argument, nullptr, kLabel},
      {"forget", required_argument, nullptr, kForget},
      {"wake", required_argument, nullptr, kWake},
      {nullptr, 0, nullptr, 0},
  }};
  // "+": stop at the first argument that is no option, so nothing is reordered;
  // ":": a missing value is reported as ':', and getopt itself prints nothing.
  static constexpr const char* kShortOptions = "+:hVli:w:";

  Options options;
  int memoryActions = 0;
  bool json = false;
  bool csv = false;
  bool ping = false;
  opterr = 0;
  optind = 0;  // starts getopt afresh, whatever an earlier parse left
  for (;;) {
    const int at = optind == 0 ? 1 : optind;  // the argument getopt reads next
    const int opt = getopt_long(argc, argv.data(), kShortOptions, kLongOptions.data(), nullptr);
    if (opt == -1) {
      // A lone "--" ends getopt's options; here, as any other word, it is no option.
      if (optind == at + 1 && storage[at] == "--") return Usage("unknown argument \"--\"");
      if (optind < argc) return Usage("unknown argument \"" + storage[optind] + "\"");
      break;
    }
    const std::string_view arg = storage[at];
    // The option as written, without an attached "=value".
    const bool isLong = arg.starts_with("--");
    const std::string_view name = isLong ? arg.substr(0, arg.find('=')) : arg;
    // Only options written out whole, one to an argument: no "--int" for
    // "--interface", no "-lh" for "-l -h", no "-ieth0" for "-i eth0".
    const bool whole = isLong
                           ? std::any_of(kLongOptions.begin(), kLongOptions.end() - 1,
                                         [&](const option& o) { return name.substr(2) == o.name; })
                           : arg.size() == 2;
    if (!whole) return Usage("unknown argument \"" + std::string(arg) + "\"");
    if (opt == '?') {
      // A whole long option getopt refused was given a value it takes none of.
      if (isLong && arg.find('=') != std::string_view::npos) {
        return Usage("option " + std::string(name) + " takes no value");
      }
      return Usage("unknown argument \"" + std::string(arg) + "\"");
    }
    if (opt == ':') return Usage("option " + std::string(name) + " needs a value");
    const std::string_view value = optarg != nullptr ? std::string_view(optarg) : "";

    switch (opt) {
      case 'h':
        options.Help = true;
        break;
      case 'V':
        options.Version = true;
        break;
      case 'l':
        options.List = true;
        break;
      case kJSON:
        json = true;
        break;
      case kCSV:
        csv = true;
        break;
      case kDevices:
        options.Devices = true;
        ++memoryActions;
        break;
      case kRemember:
        if (value != "on" && value != "off") {
          return Usage("option --remember needs on or off, not \"" + std::string(value) + "\"");
        }
        options.Remember = value == "on";
        ++memoryActions;
        break;
      case kLabel: {
        // Two values: the MAC, then the text, which may be empty or start with "-".
        auto mac = ParseMacArgument(name, value);
        if (!mac) return Usage(mac.error());
        if (optind >= argc) return Usage("option --label needs a MAC address and a text");
        options.Label = LabelRequest{.MAC = *mac, .Text = storage[optind++]};
        ++memoryActions;
        break;
      }
      case kForget:
      case kWake: {
        auto mac = ParseMacArgument(name, value);
        if (!mac) return Usage(mac.error());
        (opt == kForget ? options.Forget : options.Wake) = *mac;
        ++memoryActions;
        break;
      }
      case 'i':
        if (value.empty()) return Usage("option " + std::string(name) + " needs a name");
        if (!options.Interface.empty()) return Usage("only one interface can be scanned");
        options.Interface = std::string(value);
        break;
      case 'w': {
        auto seconds = ParseInteger(value);
        if (!seconds) {
          return Usage("option " + std::string(name) + " needs a whole number of seconds, not \"" +
                       std::string(value) + "\"");
        }
        options.WatchSeconds = *seconds;
        break;
      }
      case kPing: {
        auto engine = scanner::ParsePingEngine(value);
        if (!engine) {
          return Usage("option --ping needs auto, socket, raw or system, not \"" +
                       std::string(value) + "\"");
        }
        options.Ping = *engine;
        ping = true;
        break;
      }
      case kNoProbes:
        options.Probes = false;
        break;
      default:
        return Usage("unknown argument \"" + std::string(arg) + "\"");
    }
  }

  if (options.Help || options.Version) return options;
  if (json && csv) return Usage("--json and --csv cannot be combined");
  if (memoryActions > 1) {
    return Usage("--remember, --devices, --label, --forget and --wake go one at a time");
  }
  if (memoryActions == 1) {
    const bool scanOptions = options.List || options.WatchSeconds || ping || !options.Probes || csv;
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
  if (options.List && (!options.Interface.empty() || json || csv || options.WatchSeconds || ping ||
                       !options.Probes)) {
    return Usage("--list cannot be combined with a scan");
  }
  if (options.WatchSeconds && (json || csv)) {
    return Usage("--watch prints changes as text; it cannot be combined with --json or --csv");
  }
  if (options.Interface.empty() &&
      (json || csv || options.WatchSeconds || ping || !options.Probes)) {
    return Usage("name the interface to scan with -i NAME");
  }
  options.Output = json ? Format::kJSON : csv ? Format::kCSV : Format::kTable;
  return options;
}

}  // namespace scancmd
