// Fuzz target for the page's JSON forms: device and interface records with names and
// vendors of any bytes (see fuzz/device_records.h for the input) are dumped as the page
// receives them. The dump is ASCII, parses back, and gives every text as it was where it
// was valid UTF-8 (otherwise valid UTF-8 holding U+FFFD in place of the bad bytes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/device_records.h"
#include "fuzz/fuzz_check.h"
#include "gui/page/json.h"

namespace {

using page::JSON;

void CheckText(const JSON& value, const std::string& original) {
  BVX_FUZZ_CHECK(value.is_string());
  const auto& text = value.get_ref<const std::string&>();
  if (fuzz::IsValidUtf8(original)) {
    BVX_FUZZ_CHECK(text == original);
  } else {
    BVX_FUZZ_CHECK(fuzz::IsValidUtf8(text));
    BVX_FUZZ_CHECK(text.find("\xef\xbf\xbd") != std::string::npos);
  }
}

JSON DumpAndParse(const JSON& value, int indent) {
  const std::string dump = page::DumpJSON(value, indent);
  for (const char c : dump) BVX_FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
  JSON parsed = JSON::parse(dump, nullptr, /*allow_exceptions=*/false);
  BVX_FUZZ_CHECK(!parsed.is_discarded());
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto records =
      fuzz::ParseRecords(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto& devices = records.Devices;
  const auto& interfaces = records.Interfaces;

  for (const int indent : {-1, 2}) {
    const JSON list = DumpAndParse(page::ToJSON(devices), indent);
    if (devices.empty()) {
      BVX_FUZZ_CHECK(list.is_null());
    } else {
      BVX_FUZZ_CHECK(list.is_array() && list.size() == devices.size());
      for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        const JSON& j = list[i];
        BVX_FUZZ_CHECK(j.is_object() && j.size() == 15);
        const page::DeviceTexts texts = page::TextsOf(d);
        CheckText(j.at("ip"), texts.IP);
        CheckText(j.at("mac"), texts.MAC);
        CheckText(j.at("hostname"), texts.Hostname);
        CheckText(j.at("vendor"), texts.Vendor);
        CheckText(j.at("interface"), texts.Iface);
        CheckText(j.at("kind"), texts.Kind);
        CheckText(j.at("model"), texts.Model);
        CheckText(j.at("friendlyName"), texts.FriendlyName);
        // Placeholders for what a live record lacks; a gone record is its address alone.
        BVX_FUZZ_CHECK(d.IsGone ||
                       (!texts.MAC.empty() && !texts.Hostname.empty() && !texts.Vendor.empty()));
        BVX_FUZZ_CHECK(j.at("isNew") == d.IsNew && j.at("isGone") == d.IsGone);
        // Each IPv6 address as text that reads back to it, in the record's order.
        BVX_FUZZ_CHECK(j.at("ipv6").is_array() && j.at("ipv6").size() == d.IPv6.size());
        for (std::size_t k = 0; k < d.IPv6.size(); ++k) {
          BVX_FUZZ_CHECK(nic::IPv6Address::Parse(j.at("ipv6")[k].get<std::string>()) == d.IPv6[k]);
        }
        // Every name with its source, in the record's order, the last key.
        BVX_FUZZ_CHECK(j.back().is_array() && j.back() == j.at("names"));
        BVX_FUZZ_CHECK(j.at("names").size() == d.Names.size());
        for (std::size_t k = 0; k < d.Names.size(); ++k) {
          const JSON& name = j.at("names")[k];
          BVX_FUZZ_CHECK(name.is_object() && name.size() == 2);
          CheckText(name.at("source"), std::string(page::NameSourceText(d.Names[k].Source)));
          CheckText(name.at("name"), d.Names[k].Name);
        }
      }
    }
  }

  const JSON list = DumpAndParse(page::ToJSON(interfaces), -1);
  if (interfaces.empty()) {
    BVX_FUZZ_CHECK(list.is_null());
    return 0;
  }
  BVX_FUZZ_CHECK(list.is_array() && list.size() == interfaces.size());
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    const auto& info = interfaces[i];
    const JSON& j = list[i];
    BVX_FUZZ_CHECK(j.is_object() && j.size() == 7);
    CheckText(j.at("name"), info.Name);
    CheckText(j.at("ip"), info.IP.String());
    CheckText(j.at("cidr"), info.Subnet.String());
    CheckText(j.at("mac"), page::MACText(info));
    BVX_FUZZ_CHECK(j.at("isWireless") == info.IsWireless && j.at("hostCount") == info.HostCount);
    BVX_FUZZ_CHECK(j.at("ipv6Prefixes") == JSON(page::IPv6PrefixTexts(info)));
    BVX_FUZZ_CHECK(j.at("ipv6Prefixes").size() <= info.IPv6.size());
  }
  return 0;
}
