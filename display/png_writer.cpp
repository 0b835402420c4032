/*
 * Turns a frame of palette indices into an RGB PNG file. writePng checks the size, expands each
 * index through the palette into three bytes and hands the buffer to libpng's simplified write
 * API. writeSurfacePng takes the surface's size and a copy of its frame and passes them on.
 */
#include "display/png_writer.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace howl {

std::string writePng(const std::string& path, std::span<const std::uint8_t> indices, int width,
                     int height, const std::array<Rgb, 256>& palette) {
  if (width <= 0 || height <= 0) return "picture size must be positive";
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Checked before the copy loop, so every indices[i] read below lies inside the span.
  if (indices.size() != count) return "frame buffer does not match the picture size";

  std::vector<std::uint8_t> rgb(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    const Rgb& c = palette[indices[i]];
    rgb[3 * i] = c.r;
    rgb[3 * i + 1] = c.g;
    rgb[3 * i + 2] = c.b;
  }

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  // Row stride 0 lets libpng take width * 3 bytes per row, and a result of 0 means failure, with
  // the reason in image.message.
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
    std::string reason = "cannot write " + path + ": " + image.message;
    png_image_free(&image);
    return reason;
  }
  return {};
}

std::string writeSurfacePng(const std::string& path, const DrawingSurface& surface) {
  const auto [width, height] = surface.screenSize();
  std::vector<std::uint8_t> frame;
  surface.copyFrame(frame);
  if (frame.empty()) return "no picture: the drawing surface is not open";
  return writePng(path, frame, width, height, defaultPalette());
}

}  // namespace howl
