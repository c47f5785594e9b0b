#include "base/clean_name.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace base {
namespace {

struct Range {
  char32_t First;
  char32_t Last;
};

// The format characters shown as escapes, sorted. Each either changes the order or
// direction of the text around it, or takes no room, so that a name could hide part of
// itself or pass for another. Variation selectors stay: they only pick a glyph for the
// character before them, and emoji need them.
constexpr std::array<Range, 19> kEscaped = {{
    {0x00ad, 0x00ad},    // soft hyphen: invisible but at a line break
    {0x034f, 0x034f},    // combining grapheme joiner
    {0x061c, 0x061c},    // Arabic letter mark (bidirectional)
    {0x115f, 0x1160},    // Hangul fillers: letters that draw nothing
    {0x17b4, 0x17b5},    // Khmer inherent vowels, drawn as nothing
    {0x180e, 0x180e},    // Mongolian vowel separator
    {0x200b, 0x200f},    // zero-width space, non-joiner, joiner; left-to-right and
                         // right-to-left marks
    {0x2028, 0x2029},    // line and paragraph separators: a line break in a cell
    {0x202a, 0x202e},    // bidirectional embeddings, pop, overrides
    {0x2060, 0x2064},    // word joiner, invisible operators
    {0x2066, 0x2069},    // bidirectional isolates
    {0x206a, 0x206f},    // deprecated shaping and swapping controls
    {0x3164, 0x3164},    // Hangul filler
    {0xfeff, 0xfeff},    // zero-width no-break space (byte order mark)
    {0xffa0, 0xffa0},    // halfwidth Hangul filler
    {0xfff9, 0xfffb},    // interlinear annotation: hides the text it annotates
    {0x1bca0, 0x1bca3},  // shorthand format controls
    {0x1d173, 0x1d17a},  // musical beam and phrase controls
    {0xe0000, 0xe007f},  // tags: invisible copies of ASCII that carry text no reader sees
}};

static_assert(std::ranges::is_sorted(kEscaped, {}, &Range::First));

constexpr char32_t kReplacement = 0xfffd;

void AppendEscape(std::string& out, char32_t c) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\u27e8U+";  // MATHEMATICAL LEFT ANGLE BRACKET
  std::string digits;
  for (char32_t rest = c; rest != 0 || digits.size() < 4; rest >>= 4) digits += kDigits[rest & 0xf];
  out.append(digits.rbegin(), digits.rend());
  out += "\u27e9";  // MATHEMATICAL RIGHT ANGLE BRACKET
}

struct Decoded {
  char32_t Point;
  std::size_t Length;  // bytes taken: a whole sequence, or the ill-formed stretch
  bool Valid;
};

// Decodes the sequence at bytes[at]. An ill-formed one takes its lead byte and every
// continuation byte that could still have belonged to a valid sequence (the "maximal
// subpart" that the Unicode standard and the web's decoder replace with one U+FFFD).
Decoded DecodeAt(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t needed = 0;
  char32_t point = 0;
  std::uint8_t lower = 0x80;  // bounds of the first continuation byte
  std::uint8_t upper = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    needed = 1;
    point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    needed = 2;
    point = lead & 0x0f;
    if (lead == 0xe0) lower = 0xa0;  // overlong
    if (lead == 0xed) upper = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    needed = 3;
    point = lead & 0x07;
    if (lead == 0xf0) lower = 0x90;  // overlong
    if (lead == 0xf4) upper = 0x8f;  // past U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    if (at + k >= bytes.size()) return {kReplacement, k, false};
    const std::uint8_t next = byte(at + k);
    if (next < lower || next > upper) return {kReplacement, k, false};
    lower = 0x80;
    upper = 0xbf;
    point = point << 6 | (next & 0x3f);
  }
  return {point, needed + 1, true};
}

}  // namespace

NameTreatment TreatmentOf(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return NameTreatment::kDrop;
  const auto after = std::upper_bound(kEscaped.begin(), kEscaped.end(), c,
                                      [](char32_t v, const Range& r) { return v < r.First; });
  if (after != kEscaped.begin() && c <= std::prev(after)->Last) return NameTreatment::kEscape;
  return NameTreatment::kKeep;
}

std::string CleanName(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded d = DecodeAt(bytes, at);
    switch (d.Valid ? TreatmentOf(d.Point) : NameTreatment::kKeep) {
      case NameTreatment::kKeep:
        if (d.Valid) {
          out.append(bytes, at, d.Length);
        } else {
          out += "\ufffd";
        }
        break;
      case NameTreatment::kDrop:
        break;
      case NameTreatment::kEscape:
        AppendEscape(out, d.Point);
        break;
    }
    at += d.Length;
  }
  return out;
}

bool IsCleanName(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = DecodeAt(text, at);
    if (!d.Valid || TreatmentOf(d.Point) != NameTreatment::kKeep) return false;
    at += d.Length;
  }
  return true;
}

}  // namespace base
