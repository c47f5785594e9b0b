// Fuzz target for the HTTP answer reader: any bytes are read without a crash; what a
// page gives is clean and bounded, and a URL that parses writes back to a request for
// the same address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clean_name.h"
#include "fuzz/fuzz_check.h"
#include "identity/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto page = identity::ReadHttpPage(bytes, 80)) {
    BVX_FUZZ_CHECK(page->Status >= 100 && page->Status <= 999);
    for (const std::string* text : {&page->Server, &page->Realm, &page->Title}) {
      BVX_FUZZ_CHECK(text->size() <= identity::kMaxHttpText);
      BVX_FUZZ_CHECK(fuzz::IsValidUtf8(*text));
    }
    BVX_FUZZ_CHECK(base::IsCleanName(page->Title));
  }
  if (const auto response = identity::ReadHttpResponse(bytes)) {
    BVX_FUZZ_CHECK(response->Body.size() <= identity::kMaxHttpResponse);
    BVX_FUZZ_CHECK(response->Headers.size() <= identity::kMaxHttpHeaders);
  }
  if (const auto url = identity::ParseHttpUrl(bytes)) {
    BVX_FUZZ_CHECK(url->Port != 0 && url->Path.starts_with('/'));
    BVX_FUZZ_CHECK(url->Path.size() <= identity::kMaxPathLength);
    const std::string request = identity::HttpGetRequest(*url);
    BVX_FUZZ_CHECK(request.find("\r\n\r\n") == request.size() - 4);
    BVX_FUZZ_CHECK(identity::ParseHttpUrl("http://" + url->Host.String() + ":" +
                                          std::to_string(url->Port) + url->Path) == url);
  }
  return 0;
}
