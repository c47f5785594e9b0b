// Fuzz target for the UPnP description reader: any document is read without a crash;
// at most kMaxUpnpDevices devices come out, each with a type, every field clean and at
// most 256 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clean_name.h"
#include "fuzz/fuzz_check.h"
#include "identity/upnp_description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const auto devices = identity::ReadUpnpDescription(xml);
  BVX_FUZZ_CHECK(devices.size() <= identity::kMaxUpnpDevices);
  for (const identity::UpnpDevice& d : devices) {
    BVX_FUZZ_CHECK(!d.DeviceType.empty());
    for (const std::string* text :
         {&d.DeviceType, &d.FriendlyName, &d.Manufacturer, &d.ModelName, &d.ModelNumber}) {
      BVX_FUZZ_CHECK(text->size() <= 256);
      BVX_FUZZ_CHECK(base::IsCleanName(*text));
    }
  }
  return 0;
}
