#pragma once

#include <atomic>
#include <future>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "display/drawing_surface.h"

namespace howl {

// A native window that shows a DrawingSurface and feeds its key queue.
//
// Threading: SDL's video subsystem, the window and its event loop live on
// one thread owned by this object, started by `create` and joined by the
// destructor. That thread copies the surface's frame buffer under the
// surface's lock whenever its revision changed or the window was uncovered
// (at most about 60 times a second), applies the surface's title when it
// changes, and pushes the keys of its events into the surface's queue. The
// close button is queued as the key 255, 'k'; the window stays open.
//
// It sleeps in SDL's event wait: until the next frame is due while a changed
// picture waits to be shown, and otherwise until an event comes, the
// surface reports a change (its change listener posts a wake-up event, at
// most one outstanding), the window is closed, or a second has passed. An
// unchanging window therefore wakes about once a second.
class SdlWindow : public SurfaceAttachment {
 public:
  // Opens a width x height window on its own thread. Returns null and sets
  // `error` when the video system or the window cannot be created (no
  // display, for instance); nothing is printed.
  static std::unique_ptr<SdlWindow> create(DrawingSurface& surface, int width, int height,
                                           std::string& error);
  ~SdlWindow() override;

  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

 private:
  SdlWindow(DrawingSurface& surface, int width, int height);
  void run(std::promise<std::string>* started);  // body of the window thread
  void onSurfaceChanged();                        // the surface's change listener
  void postWakeEvent();                           // any thread

  DrawingSurface& surface_;
  const int width_;
  const int height_;
  std::atomic<bool> stop_{false};  // set by the destructor, read by the window thread
  // Set by whoever posts a wake-up event, cleared by the window thread just
  // before it looks at the surface: changes while one is outstanding post
  // no more.
  std::atomic<bool> wakePosted_{false};
  // Guards posting against SDL's shut-down: events may be posted only while
  // eventsOpen_ (window thread sets it after SDL_Init, clears it before
  // SDL_Quit).
  std::mutex wakeMutex_;
  bool eventsOpen_ = false;
  std::uint32_t wakeEventType_ = 0;
  std::thread thread_;
};

}  // namespace howl
