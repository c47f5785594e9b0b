// Names from the network made safe to show and to store: what a host calls itself over
// DNS, multicast DNS or NetBIOS passes through CleanName where it is captured, so every
// record, table, export, page and notification carries the same harmless text.
//
//   base::CleanName("invoice\u202Egpj.exe");  // "invoice⟨U+202E⟩gpj.exe"
//   base::CleanName("PC\x1b[2J\xc2\x9b!");    // "PC[2J!"
//   base::CleanName("caf\xe9");               // "caf\uFFFD" (Latin-1 is not UTF-8)
//
// What happens to each code point:
//   - invalid UTF-8 (a stray or missing continuation byte, an overlong form, a
//     surrogate, anything past U+10FFFF) becomes U+FFFD, one for each maximal
//     ill-formed stretch as web browsers decode it;
//   - controls are dropped: C0 (U+0000-U+001F), DEL (U+007F) and C1 (U+0080-U+009F),
//     which terminals act on (U+009B opens an escape sequence like ESC [);
//   - the format characters listed in NameTreatment, which reorder text (bidirectional
//     embeddings, overrides, isolates and marks) or hide it (zero-width characters,
//     invisible operators, tags), become a visible escape "⟨U+XXXX⟩";
//   - everything else stays as it was.
// The result is valid UTF-8 and CleanName(CleanName(x)) == CleanName(x).
#pragma once

#include <string>
#include <string_view>

namespace base {

enum class NameTreatment {
  kKeep,    // shown as it is
  kDrop,    // a control: left out
  kEscape,  // a format character: shown as "⟨U+XXXX⟩"
};

// What CleanName does with the code point `c` (a valid scalar value).
NameTreatment TreatmentOf(char32_t c);

// `bytes` (meant to be UTF-8, possibly anything) as safe text; see above.
std::string CleanName(std::string_view bytes);

// True when CleanName would return `text` unchanged.
bool IsCleanName(std::string_view text);

}  // namespace base
