// Fuzz target for base::CleanName: any bytes in, and out comes valid UTF-8 that holds
// no control and no format character it should have escaped, that cleans to itself
// again, and that equals the input whenever the input was already clean.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clean_name.h"
#include "fuzz/fuzz_check.h"

namespace {

// The code points of valid UTF-8 `text`, one at a time.
template <typename Visit>
void ForEachCodePoint(std::string_view text, Visit visit) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t point = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      point = point << 6 | (static_cast<std::uint8_t>(text[i + k]) & 0x3f);
    }
    visit(point);
    i += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = base::CleanName(in);
  BVX_FUZZ_CHECK(fuzz::IsValidUtf8(out));
  ForEachCodePoint(
      out, [](char32_t c) { BVX_FUZZ_CHECK(base::TreatmentOf(c) == base::NameTreatment::kKeep); });
  BVX_FUZZ_CHECK(base::IsCleanName(out));
  BVX_FUZZ_CHECK(base::CleanName(out) == out);
  if (base::IsCleanName(in)) BVX_FUZZ_CHECK(out == in);
  // Valid input only ever loses controls and gains escapes: it never gets shorter in
  // any other way, nor gains a replacement character.
  if (fuzz::IsValidUtf8(in)) {
    std::size_t replacements = 0;
    ForEachCodePoint(in, [&](char32_t c) { replacements += c == 0xfffd; });
    ForEachCodePoint(out, [&](char32_t c) { replacements -= c == 0xfffd; });
    BVX_FUZZ_CHECK(replacements == 0);
  }
  return 0;
}
