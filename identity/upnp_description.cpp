#include "identity/upnp_description.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>

#include "base/clean_name.h"
#include "identity/internal/text.h"

namespace identity {
namespace {

constexpr std::size_t kMaxField = 256;
constexpr std::size_t kMaxRawField = 4 * kMaxField;

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using UniqueParser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

std::string_view LocalName(const XML_Char* name) {
  std::string_view n(name);
  const std::size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

std::string Shown(std::string_view raw) {
  return detail::CutUtf8(base::CleanName(detail::CollapseSpace(raw)), kMaxField);
}

struct Frame {
  int Device = -1;  // the device this element is or is inside; -1 none (or past the bound)
  bool IsDevice = false;
};

struct Reader {
  XML_Parser Parser = nullptr;
  std::vector<UpnpDevice> Devices{};
  std::vector<Frame> Open{};  // the open elements, outermost first
  // The field whose text is being read: the device's index and the member. An index,
  // not a pointer: a device element inside a field adds to Devices.
  int FieldDevice = -1;
  std::string UpnpDevice::*Field = nullptr;
  std::size_t FieldDepth = 0;  // the size of Open with the field's element on it
  std::string Raw{};
  bool Failed = false;

  void Stop() {
    Failed = true;
    XML_StopParser(Parser, XML_FALSE);
  }
};

std::string UpnpDevice::*FieldOf(std::string_view element) {
  if (element == "deviceType") return &UpnpDevice::DeviceType;
  if (element == "friendlyName") return &UpnpDevice::FriendlyName;
  if (element == "manufacturer") return &UpnpDevice::Manufacturer;
  if (element == "modelName") return &UpnpDevice::ModelName;
  if (element == "modelNumber") return &UpnpDevice::ModelNumber;
  return nullptr;
}

void OnStart(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto& r = *static_cast<Reader*>(data);
  if (r.Failed) return;
  if (r.Open.size() >= kMaxUpnpDepth) return r.Stop();
  const std::string_view element = LocalName(name);
  const Frame parent = r.Open.empty() ? Frame{} : r.Open.back();
  if (element == "device") {
    int index = -1;
    if (r.Devices.size() < kMaxUpnpDevices) {
      r.Devices.emplace_back();
      index = static_cast<int>(r.Devices.size()) - 1;
    }
    r.Open.push_back({.Device = index, .IsDevice = true});
    return;
  }
  r.Open.push_back({.Device = parent.Device});
  if (parent.IsDevice && parent.Device >= 0 && r.Field == nullptr) {
    r.Field = FieldOf(element);
    r.FieldDevice = parent.Device;
    r.FieldDepth = r.Open.size();
    r.Raw.clear();
  }
}

void OnEnd(void* data, const XML_Char* /*name*/) {
  auto& r = *static_cast<Reader*>(data);
  if (r.Failed || r.Open.empty()) return;
  if (r.Field != nullptr && r.Open.size() == r.FieldDepth) {
    std::string& field = r.Devices[static_cast<std::size_t>(r.FieldDevice)].*r.Field;
    if (field.empty()) field = Shown(r.Raw);
    r.Field = nullptr;
  }
  r.Open.pop_back();
}

void OnText(void* data, const XML_Char* text, int length) {
  auto& r = *static_cast<Reader*>(data);
  if (r.Field == nullptr || length <= 0) return;
  const std::size_t room = kMaxRawField - std::min(kMaxRawField, r.Raw.size());
  r.Raw.append(text, std::min(room, static_cast<std::size_t>(length)));
}

void OnDoctype(void* data, const XML_Char* /*name*/, const XML_Char* /*system*/,
               const XML_Char* /*public*/, int /*hasInternalSubset*/) {
  static_cast<Reader*>(data)->Stop();
}

void OnEntity(void* data, const XML_Char* /*name*/, int /*isParameter*/, const XML_Char* /*value*/,
              int /*valueLength*/, const XML_Char* /*base*/, const XML_Char* /*system*/,
              const XML_Char* /*public*/, const XML_Char* /*notation*/) {
  static_cast<Reader*>(data)->Stop();
}

}  // namespace

std::vector<UpnpDevice> ReadUpnpDescription(std::string_view xml) {
  if (xml.size() > kMaxDescription) return {};
  const UniqueParser parser(XML_ParserCreate(nullptr));
  if (!parser) return {};
  Reader reader{.Parser = parser.get()};
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  XML_SetEntityDeclHandler(parser.get(), OnEntity);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) !=
          XML_STATUS_OK ||
      reader.Failed) {
    return {};
  }
  std::erase_if(reader.Devices, [](const UpnpDevice& d) { return d.DeviceType.empty(); });
  return reader.Devices;
}

}  // namespace identity
