#pragma once

#include <array>
#include <cstdint>

namespace howl {

// One 8 x 8 glyph: row 0 is the top row; bit 7 of each row byte is the
// leftmost pixel.
using Glyph8x8 = std::array<std::uint8_t, 8>;

// The built-in font: 256 glyphs with the shapes of the PC character set
// (code page 437), indexed by byte value.
const std::array<Glyph8x8, 256>& font8x8() noexcept;

}  // namespace howl
