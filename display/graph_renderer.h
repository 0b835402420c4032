#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace howl {

class DrawingSurface;

// Plot routines in graph coordinates: x = window column, y counted upwards
// from the bottom row. Lines and boxes map y to window row H-1-y, text to the
// top row H-8-y of its cells (so (x, y) is the lower-left pixel of the first
// character). H is asked of the surface on every call. Coordinates are whole
// numbers handed to the surface as floats.
void plotLine(DrawingSurface& surface, std::int64_t x1, std::int64_t y1, std::int64_t x2,
              std::int64_t y2, int colour);
void plotStyledLine(DrawingSurface& surface, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                    std::int64_t y2, int colour, std::uint32_t style);
void plotFilledBox(DrawingSurface& surface, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                   std::int64_t y2, int colour);
void plotText(DrawingSurface& surface, std::int64_t x, std::int64_t y, std::string_view text,
              int colour);
// The text drawn at the nine offsets (-1..1, -1..1): a one-pixel outline.
void plotTextHalo(DrawingSurface& surface, std::int64_t x, std::int64_t y, std::string_view text,
                  int colour);

// Draws one complete picture from scratch: clear, grid, frequency response
// (spectrum[0..1023], levels in dB, +20 dB at the top row, -30 dB and below on
// the panel border), panel border, impulse response (taps 0..1025, scaled to
// the largest magnitude among taps 0..1024) and the labels. `spectrum` must
// hold at least 1024 levels. Runs on a display thread; the caller keeps both
// inputs stable until it returns (nothing is locked here; the surface
// serialises each primitive).
void drawResponses(DrawingSurface& surface, std::span<const float> spectrum,
                   std::span<const float, 2048> taps);

}  // namespace howl
