#include "display/drawing_surface.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "display/font8x8.h"

namespace howl {

namespace {

// Coordinates are clamped to +-2^30 before conversion, so every difference
// fits in 31 bits and the products of the line stepping fit in 64 bits.
constexpr double kCoordinateLimit = 1073741824.0;

std::optional<std::int64_t> toCoordinate(float v) {
  if (std::isnan(v)) return std::nullopt;
  const double clamped = std::clamp(static_cast<double>(v), -kCoordinateLimit, kCoordinateLimit);
  return static_cast<std::int64_t>(std::nearbyint(clamped));
}

std::uint8_t toColour(int colour) { return static_cast<std::uint8_t>(colour & 0xFF); }

bool validDepth(int depth) {
  switch (depth) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 15:
    case 16:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

// The range of steps k in [0, steps] for which start + direction * k lies in
// [0, size - 1]; empty when first > last.
struct StepRange {
  std::int64_t first;
  std::int64_t last;
};

StepRange visibleSteps(std::int64_t start, std::int64_t direction, std::int64_t steps,
                       std::int64_t size) {
  if (direction > 0) return {std::max<std::int64_t>(0, -start), std::min(steps, size - 1 - start)};
  return {std::max<std::int64_t>(0, start - (size - 1)), std::min(steps, start)};
}

void sleepMilliseconds(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

DrawingSurface::~DrawingSurface() { attachment_.reset(); }

void DrawingSurface::attach(std::unique_ptr<SurfaceAttachment> attachment) {
  attachment_.reset();
  attachment_ = std::move(attachment);
}

bool DrawingSurface::acceptsMode(int width, int height, int depth) noexcept {
  return width > 0 && height > 0 && width <= kSurfaceMaxSide && height <= kSurfaceMaxSide &&
         validDepth(depth);
}

int DrawingSurface::open(int width, int height, int depth, int pages, int flags, int refreshRate) {
  (void)flags;        // always windowed
  (void)refreshRate;  // the window refreshes at its own rate
  (void)pages;        // one page whatever the count: drawing shows at once
  if (!acceptsMode(width, height, depth)) return kSurfaceBadArguments;
  std::vector<std::uint8_t> cleared(
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  std::lock_guard lock(mutex_);
  width_ = width;
  height_ = height;
  frame_ = std::move(cleared);
  cursorColumn_ = 0;
  cursorRow_ = 0;
  ++revision_;
  return kSurfaceOk;
}

bool DrawingSurface::isOpen() const {
  std::lock_guard lock(mutex_);
  return !frame_.empty();
}

std::pair<int, int> DrawingSurface::screenSize() const {
  std::lock_guard lock(mutex_);
  return {width_, height_};
}

void DrawingSurface::setPixel(std::int64_t x, std::int64_t y, std::uint8_t colour) {
  frame_[static_cast<std::size_t>(y * width_ + x)] = colour;
}

// Pixel k of a line (k = 0 at the first point) lies k steps along the longer
// axis and round(k * minor / major) steps along the shorter one, halves
// rounded away from the first point: the pixels Bresenham's algorithm picks.
// Only the steps whose major coordinate is inside the window are visited, so
// the cost is bounded by the window size whatever the end points.
void DrawingSurface::drawLine(float x1, float y1, float x2, float y2, int colour,
                              std::uint32_t style) {
  const auto ax = toCoordinate(x1), ay = toCoordinate(y1);
  const auto bx = toCoordinate(x2), by = toCoordinate(y2);
  if (!ax || !ay || !bx || !by) return;
  const std::uint16_t pattern = static_cast<std::uint16_t>(style & 0xFFFF);
  const std::uint8_t c = toColour(colour);
  std::lock_guard lock(mutex_);
  if (frame_.empty()) return;

  const bool xMajor = std::abs(*bx - *ax) >= std::abs(*by - *ay);
  const std::int64_t majorStart = xMajor ? *ax : *ay, minorStart = xMajor ? *ay : *ax;
  const std::int64_t majorDelta = (xMajor ? *bx : *by) - majorStart;
  const std::int64_t minorDelta = (xMajor ? *by : *bx) - minorStart;
  const std::int64_t majorDir = majorDelta < 0 ? -1 : 1, minorDir = minorDelta < 0 ? -1 : 1;
  const std::uint64_t steps = static_cast<std::uint64_t>(majorDelta * majorDir);
  const std::uint64_t rise = static_cast<std::uint64_t>(minorDelta * minorDir);
  const std::int64_t majorSize = xMajor ? width_ : height_, minorSize = xMajor ? height_ : width_;

  const StepRange range =
      visibleSteps(majorStart, majorDir, static_cast<std::int64_t>(steps), majorSize);
  for (std::int64_t k = range.first; k <= range.last; ++k) {
    if (((pattern >> (15 - (k & 15))) & 1) == 0) continue;
    const std::uint64_t offset =
        steps == 0 ? 0 : (2 * static_cast<std::uint64_t>(k) * rise + steps) / (2 * steps);
    const std::int64_t minor = minorStart + minorDir * static_cast<std::int64_t>(offset);
    if (minor < 0 || minor >= minorSize) continue;
    const std::int64_t major = majorStart + majorDir * k;
    if (xMajor)
      setPixel(major, minor, c);
    else
      setPixel(minor, major, c);
  }
  ++revision_;
}

void DrawingSurface::fillBox(float x1, float y1, float x2, float y2, int colour) {
  const auto ax = toCoordinate(x1), ay = toCoordinate(y1);
  const auto bx = toCoordinate(x2), by = toCoordinate(y2);
  if (!ax || !ay || !bx || !by) return;
  const std::uint8_t c = toColour(colour);
  std::lock_guard lock(mutex_);
  if (frame_.empty()) return;
  const std::int64_t left = std::max<std::int64_t>(std::min(*ax, *bx), 0);
  const std::int64_t right = std::min<std::int64_t>(std::max(*ax, *bx), width_ - 1);
  const std::int64_t top = std::max<std::int64_t>(std::min(*ay, *by), 0);
  const std::int64_t bottom = std::min<std::int64_t>(std::max(*ay, *by), height_ - 1);
  if (left > right || top > bottom) return;
  for (std::int64_t y = top; y <= bottom; ++y) {
    std::memset(&frame_[static_cast<std::size_t>(y * width_ + left)], c,
                static_cast<std::size_t>(right - left + 1));
  }
  ++revision_;
}

void DrawingSurface::drawText(float x, float y, std::string_view text, int colour) {
  const auto px = toCoordinate(x), py = toCoordinate(y);
  if (!px || !py) return;
  std::lock_guard lock(mutex_);
  if (frame_.empty()) return;
  drawGlyphs(*px, *py, text, toColour(colour));
  ++revision_;
}

// Glyph i covers columns x + 8i .. x + 8i + 7; cells wholly left of the
// window are skipped without visiting them, drawing stops at the right edge.
void DrawingSurface::drawGlyphs(std::int64_t x, std::int64_t y, std::string_view text,
                                std::uint8_t colour) {
  if (y + 7 < 0 || y >= height_) return;
  const auto& font = font8x8();
  const std::int64_t firstVisible = x + 7 < 0 ? (-x - 7 + 7) / 8 : 0;
  for (std::size_t i = static_cast<std::size_t>(firstVisible); i < text.size(); ++i) {
    const std::int64_t cellX = x + 8 * static_cast<std::int64_t>(i);
    if (cellX >= width_) break;
    const Glyph8x8& glyph = font[static_cast<unsigned char>(text[i])];
    for (std::int64_t row = 0; row < 8; ++row) {
      const std::int64_t py = y + row;
      if (py < 0 || py >= height_) continue;
      for (std::int64_t column = 0; column < 8; ++column) {
        const std::int64_t px = cellX + column;
        if (px < 0 || px >= width_) continue;
        if ((glyph[static_cast<std::size_t>(row)] >> (7 - column)) & 1) setPixel(px, py, colour);
      }
    }
  }
}

void DrawingSurface::printLine(std::string_view text) {
  constexpr std::uint8_t kConsoleColour = 15;
  std::lock_guard lock(mutex_);
  if (frame_.empty()) return;
  const int columns = width_ / 8, rows = height_ / 8;
  if (columns == 0 || rows == 0) return;
  std::size_t done = 0;
  do {
    if (cursorRow_ >= rows) scrollConsole();
    const std::size_t count = std::min<std::size_t>(
        text.size() - done, static_cast<std::size_t>(columns - cursorColumn_));
    const std::int64_t x = 8 * static_cast<std::int64_t>(cursorColumn_);
    const std::int64_t y = 8 * static_cast<std::int64_t>(cursorRow_);
    for (std::int64_t row = y; row < y + 8; ++row) {
      std::memset(&frame_[static_cast<std::size_t>(row * width_ + x)], 0, 8 * count);
    }
    drawGlyphs(x, y, text.substr(done, count), kConsoleColour);
    done += count;
    cursorColumn_ = 0;
    ++cursorRow_;
  } while (done < text.size());
  ++revision_;
}

// Moves the picture up by one cell row, clears the bottom cell row and
// leaves the cursor on the last console row.
void DrawingSurface::scrollConsole() {
  const int rows = height_ / 8;
  const std::size_t band = static_cast<std::size_t>(width_) * 8;
  const std::size_t used = static_cast<std::size_t>(width_) * static_cast<std::size_t>(rows) * 8;
  std::memmove(frame_.data(), frame_.data() + band, used - band);
  std::memset(frame_.data() + used - band, 0, band);
  cursorRow_ = rows - 1;
}

void DrawingSurface::setWindowTitle(std::string_view text) {
  std::lock_guard lock(mutex_);
  title_.assign(text.substr(0, kTitleLength));
}

std::string DrawingSurface::windowTitle() const {
  std::lock_guard lock(mutex_);
  return title_;
}

void DrawingSurface::pushKey(std::string_view key) {
  if (key.empty()) return;
  Key entry;
  entry.length = static_cast<std::uint8_t>(std::min<std::size_t>(key.size(), 2));
  std::copy_n(key.begin(), entry.length, entry.text.begin());
  std::lock_guard lock(mutex_);
  keys_[keyTail_] = entry;
  keyTail_ = (keyTail_ + 1) % kKeySlots;
  if (keyTail_ == keyHead_) keyHead_ = (keyHead_ + 1) % kKeySlots;  // full: drop the oldest
  keyHit_ = true;
}

std::string DrawingSurface::readKey() {
  std::lock_guard lock(mutex_);
  keyHit_ = false;
  if (keyHead_ == keyTail_) return {};
  const Key& entry = keys_[keyHead_];
  keyHead_ = (keyHead_ + 1) % kKeySlots;
  return std::string(entry.text.data(), entry.length);
}

bool DrawingSurface::takeKeyHit() {
  std::lock_guard lock(mutex_);
  return std::exchange(keyHit_, false);
}

// Looks for a key every 50 ms without holding the lock while asleep; the
// last 50 ms or less are slept unchecked. Keys stay in the queue.
bool DrawingSurface::waitKeyOrTimeout(int milliseconds) {
  constexpr int kPoll = 50;
  if (milliseconds < 100) {
    sleepMilliseconds(milliseconds);
    return false;
  }
  int remaining = milliseconds;
  do {
    if (takeKeyHit()) return true;
    sleepMilliseconds(kPoll);
    remaining -= kPoll;
  } while (remaining > kPoll);
  sleepMilliseconds(remaining);
  return false;
}

std::vector<std::uint8_t> DrawingSurface::pixels() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

std::uint64_t DrawingSurface::revision() const {
  std::lock_guard lock(mutex_);
  return revision_;
}

std::uint64_t DrawingSurface::copyFrame(std::vector<std::uint8_t>& into) const {
  std::lock_guard lock(mutex_);
  into.assign(frame_.begin(), frame_.end());
  return revision_;
}

}  // namespace howl
