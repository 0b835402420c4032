#pragma once

namespace howl {

// The code page 437 code of a Unicode character: printable ASCII maps to
// itself, 128..255 to the PC character set's upper half; -1 when the
// character has no code.
int cp437FromUnicode(char32_t character) noexcept;

}  // namespace howl
