#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "display/drawing_surface.h"

namespace howl {

// Writes a frame buffer of width x height palette indices (row by row) to
// `path` as an 8-bit RGB PNG, each pixel coloured through `palette`.
// Returns an empty string on success, otherwise a one-line reason.
std::string writePng(const std::string& path, std::span<const std::uint8_t> indices, int width,
                     int height, const std::array<Rgb, 256>& palette);

// The surface's current picture through the default palette; fails when the
// surface is not open.
std::string writeSurfacePng(const std::string& path, const DrawingSurface& surface);

}  // namespace howl
