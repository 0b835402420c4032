#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace howl {

inline constexpr int kSurfaceWidth = 1025;
inline constexpr int kSurfaceHeight = 561;

// Largest width or height `open` accepts; keeps the frame buffer allocation
// and all pixel arithmetic bounded.
inline constexpr int kSurfaceMaxSide = 16384;

// Results of DrawingSurface::open.
inline constexpr int kSurfaceOk = 0;
inline constexpr int kSurfaceBadArguments = -1;

// Keys longer than one character start with this code (the close request is
// kKeyExtended followed by 'k').
inline constexpr char kKeyExtended = '\xFF';

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// The default 256-colour palette (VGA, 6-bit components widened to 8 bits).
const std::array<Rgb, 256>& defaultPalette() noexcept;

// Something that lives as long as a surface and goes before it, such as the
// window that shows the surface's pixels and feeds its key queue.
class SurfaceAttachment {
 public:
  virtual ~SurfaceAttachment() = default;
};

// The system's one drawing surface: an 8-bit indexed frame buffer with line,
// box and text primitives, a text console, the window title and the key
// queue. It knows nothing of any window system: a window (display/sdl_window.h)
// shows its pixels and feeds its key queue. Every operation takes the one
// internal lock, so primitives from a display thread and key reads from the
// main thread never interleave within an operation.
//
// Coordinates are floats holding whole numbers; any value is accepted
// (non-integers are rounded to the nearest, magnitudes are clamped to
// +-2^30 before conversion, a NaN coordinate draws nothing). Colour indices
// are cut to their low 8 bits.
class DrawingSurface {
 public:
  DrawingSurface() = default;
  ~DrawingSurface();
  DrawingSurface(const DrawingSurface&) = delete;
  DrawingSurface& operator=(const DrawingSurface&) = delete;

  // Checks the arguments (width, height > 0; depth one of 1, 2, 4, 8, 15, 16,
  // 24, 32; pages <= 0 means 1), allocates a cleared frame buffer and resets
  // the console cursor. Returns 0 on success, a non-zero error otherwise.
  // Before a successful open every drawing operation does nothing.
  // Width and height above kSurfaceMaxSide are refused as well.
  int open(int width, int height, int depth, int pages, int flags, int refreshRate);
  // The argument check of `open` alone.
  static bool acceptsMode(int width, int height, int depth) noexcept;
  bool isOpen() const;

  std::pair<int, int> screenSize() const;  // width, height; 0, 0 when closed

  void drawLine(float x1, float y1, float x2, float y2, int colour, std::uint32_t style);
  void fillBox(float x1, float y1, float x2, float y2, int colour);
  void drawText(float x, float y, std::string_view text, int colour);

  // Console of (width / 8) x (height / 8) cells: writes the text in colour 15
  // on black cells from the cursor, wrapping to the next row at the right
  // edge, then moves the cursor to the start of the next row. Past the last
  // row the whole picture scrolls up by one cell row.
  void printLine(std::string_view text);

  void setWindowTitle(std::string_view text);  // keeps the first 127 characters
  std::string windowTitle() const;

  // Key queue: 16 slots, at most 15 keys, the oldest dropped when full.
  // A key is one or two characters; longer keys are cut to two, empty ones
  // ignored.
  void pushKey(std::string_view key);  // called by the window's event handling
  std::string readKey();               // "" when empty; clears the key-hit flag
  // True when a key ended the wait early, false when it ran its time.
  bool waitKeyOrTimeout(int milliseconds);

  // A copy of the frame buffer (width x height palette indices, row by row)
  // and a counter that changes whenever a pixel may have changed.
  std::vector<std::uint8_t> pixels() const;
  std::uint64_t revision() const;

  // Copies the frame buffer into `into` (resized to width x height) and
  // returns the revision the copy belongs to; lets a window reuse its buffer.
  std::uint64_t copyFrame(std::vector<std::uint8_t>& into) const;

  // Keeps `attachment` until the next attach or the surface's destruction,
  // which destroy it before anything else of the surface. Destroying the old
  // attachment happens without the lock, so an attachment may use the
  // surface from its own thread until its destructor returns. Called by the
  // thread that owns the surface (the one that opens the window), never
  // concurrently with itself.
  void attach(std::unique_ptr<SurfaceAttachment> attachment);

 private:
  static constexpr std::size_t kKeySlots = 16;
  static constexpr std::size_t kTitleLength = 127;

  struct Key {
    std::array<char, 2> text{};
    std::uint8_t length = 0;
  };

  bool takeKeyHit();
  void setPixel(std::int64_t x, std::int64_t y, std::uint8_t colour);
  void drawGlyphs(std::int64_t x, std::int64_t y, std::string_view text, std::uint8_t colour);
  void scrollConsole();

  mutable std::mutex mutex_;  // guards every member below
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> frame_;  // empty while closed
  int cursorColumn_ = 0;
  int cursorRow_ = 0;
  std::string title_;
  std::array<Key, kKeySlots> keys_{};
  std::size_t keyHead_ = 0;  // oldest key
  std::size_t keyTail_ = 0;  // next free slot; head == tail means empty
  bool keyHit_ = false;
  std::uint64_t revision_ = 0;

  std::unique_ptr<SurfaceAttachment> attachment_;  // not guarded: owner thread only
};

}  // namespace howl
