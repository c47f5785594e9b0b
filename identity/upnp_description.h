// The reader of a UPnP device description (the XML a device's SSDP LOCATION names):
// the root device and its embedded devices with their type, friendly name, maker and
// model. Parsed with expat; a document type declaration (and so every entity of one)
// is refused, nothing outside the document is loaded, and at most kMaxDescription bytes
// are read.
//
//   std::vector<identity::UpnpDevice> devices = identity::ReadUpnpDescription(xml);
//   devices[0].DeviceType;  // "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "identity/evidence.h"

namespace identity {

inline constexpr std::size_t kMaxDescription = 64 * 1024;
inline constexpr std::size_t kMaxUpnpDevices = 16;
// Element nesting deeper than this ends the reading (a description nests about 8 deep).
inline constexpr std::size_t kMaxUpnpDepth = 32;

// The devices of the description in `xml`, the root device first, then embedded ones
// in document order (at most kMaxUpnpDevices; a device without a deviceType is left
// out). Each field is the text of the device's own child element, white space
// collapsed, cleaned (base::CleanName) and cut to 256 bytes. Empty when `xml` is longer
// than kMaxDescription, is not well-formed, holds a document type declaration, or
// nests deeper than kMaxUpnpDepth. Element names are compared without their prefix.
std::vector<UpnpDevice> ReadUpnpDescription(std::string_view xml);

}  // namespace identity
