#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "display/display_loss.h"
#include "display/drawing_surface.h"

namespace howl {

// A native window that shows a DrawingSurface and feeds its key queue.
//
// Threading: SDL's video subsystem, the window and its event loop live on
// one thread owned by this object, started by `create` and joined by the
// destructor. That thread copies the surface's frame buffer under the
// surface's lock whenever its revision changed or the window was uncovered
// (at most about 60 times a second; an unchanging window looks about four
// times a second), applies the surface's title when it
// changes, and pushes the keys of its events into the surface's queue. The
// close button is queued as the key 255, 'k'; the window stays open.
//
// Should the connection to the display server break, the window thread
// calls `onLost` with the reason and stays parked from then on (the window
// is gone, no more keys come); the rest of the program goes on.
class SdlWindow : public SurfaceAttachment {
 public:
  // Opens a width x height window on its own thread. Returns null and sets
  // `error` when the video system or the window cannot be created (no
  // display, for instance); nothing is printed.
  static std::unique_ptr<SdlWindow> create(DrawingSurface& surface, int width, int height,
                                           std::string& error, DisplayLossHandler onLost = {});
  ~SdlWindow() override;

  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

 private:
  SdlWindow(DrawingSurface& surface, int width, int height, DisplayLossHandler onLost);
  void run(std::promise<std::string>* started);  // body of the window thread
  // Everything SDL happens here, on the window thread.
  void runWindow(const std::function<void(const std::string&)>& answer,
                 const DisplayLossHandler& onLoss);
  // Waits (bounded) for the window thread to end or to be parked after a
  // lost display; joins it when it ended, else lets it go.
  void releaseThread();

  DrawingSurface& surface_;
  const int width_;
  const int height_;
  const DisplayLossHandler onLost_;
  std::atomic<bool> stop_{false};  // set by the destructor, read by the window thread
  // Set by the window thread: its loop has ended / it is parked for good.
  std::atomic<bool> finished_{false};
  std::atomic<bool> lost_{false};
  std::thread thread_;
};

}  // namespace howl
