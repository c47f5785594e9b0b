// Fuzz target for an import of remembered devices: any bytes as the file a user picks.
// What parses as JSON and passes DevicesFromJSON comes back from DevicesText as the same
// JSON that ToJSON gives, and parses again to the same devices; a time text that parses
// prints back as the very same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "gui/page/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto time = page::ParseUTCText(bytes)) BVX_FUZZ_CHECK(page::UTCText(*time) == bytes);

  const page::JSON list = page::JSON::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (list.is_discarded()) return 0;
  const auto now = memory::Time(std::chrono::seconds(1'800'000'000));
  auto devices = page::DevicesFromJSON(list, now);
  if (!devices) {
    BVX_FUZZ_CHECK(!devices.error().empty());
    return 0;
  }
  const std::string text = page::DevicesText(*devices);
  BVX_FUZZ_CHECK(text ==
                 page::ToJSON(*devices).dump(2, ' ', false, page::JSON::error_handler_t::replace));
  const page::JSON again = page::JSON::parse(text, nullptr, /*allow_exceptions=*/false);
  BVX_FUZZ_CHECK(!again.is_discarded());
  auto reread = page::DevicesFromJSON(again, now);
  BVX_FUZZ_CHECK(reread.has_value());
  BVX_FUZZ_CHECK(reread->size() == devices->size());
  for (std::size_t i = 0; i < devices->size(); ++i) {
    auto a = (*devices)[i];
    auto b = (*reread)[i];
    // Texts that were not UTF-8 come back with U+FFFD; the rest is the same.
    BVX_FUZZ_CHECK(a.MAC == b.MAC && a.FirstSeen == b.FirstSeen && a.LastSeen == b.LastSeen &&
                   a.LastIP == b.LastIP && a.Watch == b.Watch);
  }
  return 0;
}
