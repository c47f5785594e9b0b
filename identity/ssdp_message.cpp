#include "identity/ssdp_message.h"

#include "base/clean_name.h"
#include "identity/internal/text.h"

namespace identity {

std::string_view SsdpSearchRequest() {
  return "M-SEARCH * HTTP/1.1\r\n"
         "HOST: 239.255.255.250:1900\r\n"
         "MAN: \"ssdp:discover\"\r\n"
         "MX: 1\r\n"
         "ST: ssdp:all\r\n"
         "USER-AGENT: bvx-ipscanner\r\n"
         "\r\n";
}

std::optional<SsdpReply> ReadSsdpReply(std::string_view datagram) {
  if (datagram.size() > kSsdpMaxMessageSize) return std::nullopt;
  const auto response = ReadHttpResponse(datagram);
  if (!response || response->Status != 200) return std::nullopt;
  SsdpReply reply;
  if (const auto location = response->Header("location")) reply.Location = ParseHttpUrl(*location);
  if (const auto server = response->Header("server"))
    reply.Server = detail::CutUtf8(base::CleanName(*server), kMaxHttpText);
  if (const auto target = response->Header("st"))
    reply.SearchTarget = detail::CutUtf8(base::CleanName(*target), kMaxHttpText);
  return reply;
}

}  // namespace identity
