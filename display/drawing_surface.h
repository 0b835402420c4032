#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace howl {

inline constexpr int kSurfaceWidth = 1025;
inline constexpr int kSurfaceHeight = 561;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// The default 256-colour palette (VGA, 6-bit components widened to 8 bits).
const std::array<Rgb, 256>& defaultPalette() noexcept;

// The system's one drawing surface: an 8-bit indexed frame buffer with line,
// box and text primitives, a text console, the window title and the key
// queue. It knows nothing of any window system: a window (display/sdl_window.h)
// shows its pixels and feeds its key queue. Every operation takes the one
// internal lock, so primitives from a display thread and key reads from the
// main thread never interleave within an operation.
class DrawingSurface {
 public:
  DrawingSurface() = default;
  DrawingSurface(const DrawingSurface&) = delete;
  DrawingSurface& operator=(const DrawingSurface&) = delete;

  // Checks the arguments (width, height > 0; depth one of 1, 2, 4, 8, 15, 16,
  // 24, 32; pages <= 0 means 1), allocates a cleared frame buffer and resets
  // the console cursor. Returns 0 on success, a non-zero error otherwise.
  // Before a successful open every drawing operation does nothing.
  int open(int width, int height, int depth, int pages, int flags, int refreshRate);
  bool isOpen() const;

  std::pair<int, int> screenSize() const;  // width, height; 0, 0 when closed

  void drawLine(float x1, float y1, float x2, float y2, int colour, std::uint32_t style);
  void fillBox(float x1, float y1, float x2, float y2, int colour);
  void drawText(float x, float y, std::string_view text, int colour);
  void printLine(std::string_view text);

  void setWindowTitle(std::string_view text);  // keeps the first 127 characters
  std::string windowTitle() const;

  // Key queue: 16 slots, at most 15 keys, the oldest dropped when full.
  void pushKey(std::string_view key);  // called by the window's event handling
  std::string readKey();               // "" when empty; clears the key-hit flag
  void waitKeyOrTimeout(int milliseconds);

  // A copy of the frame buffer (width x height palette indices, row by row)
  // and a counter that changes whenever a pixel may have changed.
  std::vector<std::uint8_t> pixels() const;
  std::uint64_t revision() const;

 private:
  // (implementation state: frame buffer, console cursor, title, key ring,
  // key-hit flag, revision counter, all guarded by mutex_)
  mutable std::mutex mutex_;
};

}  // namespace howl
