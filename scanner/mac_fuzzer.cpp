// Fuzz target for hardware address text: nic::ParseHardwareAddr (both syntaxes),
// nic::MacAddress::Parse and the scanner's short form. Whatever a parser accepts has 6,
// 8 or 20 bytes (6 for MacAddress), and the text we print for it parses back to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "nic/mac_address.h"
#include "scanner/arp.h"

namespace {

bool AllowedLength(std::size_t bytes) { return bytes == 6 || bytes == 8 || bytes == 20; }

void CheckRoundTrip(const nic::HardwareAddr& bytes) {
  BVX_FUZZ_CHECK(AllowedLength(bytes.size()));
  const std::string text = nic::HardwareAddrString(bytes);
  const auto again = nic::ParseHardwareAddr(text);
  BVX_FUZZ_CHECK(again.has_value() && *again == bytes);
  const auto shortForm = scanner::ParseShortMac(text);
  if (bytes.size() == 6) BVX_FUZZ_CHECK(shortForm.has_value() && *shortForm == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto separated = nic::ParseHardwareAddr(text);
  if (separated) CheckRoundTrip(*separated);
  const auto bare = nic::ParseHardwareAddr(text, nic::MacSyntax::kSeparatedOrBare);
  if (bare) CheckRoundTrip(*bare);
  // The bare syntax only adds forms: what the strict one takes it takes the same way.
  if (separated) BVX_FUZZ_CHECK(bare.has_value() && *bare == *separated);

  if (const auto mac = nic::MacAddress::Parse(text)) {
    BVX_FUZZ_CHECK(separated.has_value() && separated->size() == 6);
    BVX_FUZZ_CHECK(nic::MacAddress::Parse(mac->String()) == mac);
  }
  if (const auto shortForm = scanner::ParseShortMac(text)) {
    BVX_FUZZ_CHECK(shortForm->size() == 6);
    CheckRoundTrip(*shortForm);
  }
  return 0;
}
