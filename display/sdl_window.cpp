#include "display/sdl_window.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "display/sdl_keys.h"

namespace howl {

namespace {

constexpr Uint32 kFrameMilliseconds = 16;  // about 60 refreshes a second
// Longest sleep of an unchanging window; only a safety net, since every
// change wakes it.
constexpr int kIdleWaitMilliseconds = 1000;

// The picture as SDL sees it: an 8-bit surface with the default palette,
// blitted onto the window's own surface (whatever its pixel format).
SDL_Surface* createIndexedSurface(int width, int height) {
  SDL_Surface* indexed =
      SDL_CreateRGBSurfaceWithFormat(0, width, height, 8, SDL_PIXELFORMAT_INDEX8);
  if (indexed == nullptr) return nullptr;
  SDL_Color colours[256];
  const auto& palette = defaultPalette();
  for (int i = 0; i < 256; ++i) colours[i] = {palette[i].r, palette[i].g, palette[i].b, 255};
  SDL_SetPaletteColors(indexed->format->palette, colours, 0, 256);
  return indexed;
}

// Copies a width x height frame buffer into the indexed surface and shows
// it; a frame of another size (the surface is closed) shows black.
void present(SDL_Window* window, SDL_Surface* indexed, const std::vector<std::uint8_t>& frame) {
  const auto width = static_cast<std::size_t>(indexed->w);
  const auto height = static_cast<std::size_t>(indexed->h);
  SDL_LockSurface(indexed);
  auto* rows = static_cast<std::uint8_t*>(indexed->pixels);
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = rows + y * static_cast<std::size_t>(indexed->pitch);
    if (frame.size() == width * height)
      std::memcpy(row, frame.data() + y * width, width);
    else
      std::memset(row, 0, width);
  }
  SDL_UnlockSurface(indexed);
  SDL_Surface* target = SDL_GetWindowSurface(window);
  if (target == nullptr) return;
  SDL_BlitSurface(indexed, nullptr, target, nullptr);
  SDL_UpdateWindowSurface(window);
}

// Left alone, SDL falls back to invisible drivers (offscreen, dummy) or
// takes over the console (KMSDRM) when no display server is reachable. The
// system wants a window on a display or none, so unless SDL_VIDEODRIVER
// names a driver only the display servers the environment points at are
// tried. False when there is none.
bool chooseVideoDriver() {
#if defined(__unix__) && !defined(__APPLE__) && !defined(__ANDROID__) && \
    defined(SDL_HINT_VIDEODRIVER)
  const auto named = [](const char* variable) {
    const char* value = SDL_getenv(variable);
    return value != nullptr && *value != '\0';
  };
  if (named("SDL_VIDEODRIVER")) return true;
  std::string drivers;
  if (named("DISPLAY")) drivers = "x11";
  if (named("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
  if (drivers.empty()) return false;
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
#endif
  return true;
}

void queueKeys(DrawingSurface& surface, const SDL_Event& event) {
  const std::string key = keyFromSdlEvent(event);
  if (key.empty()) return;
  if (event.type == SDL_TEXTINPUT) {
    for (char c : key) surface.pushKey(std::string_view(&c, 1));  // one key per character
  } else {
    surface.pushKey(key);
  }
}

bool uncovers(const SDL_Event& event) {
  if (event.type != SDL_WINDOWEVENT) return false;
  const auto what = event.window.event;
  return what == SDL_WINDOWEVENT_EXPOSED || what == SDL_WINDOWEVENT_SHOWN ||
         what == SDL_WINDOWEVENT_SIZE_CHANGED || what == SDL_WINDOWEVENT_RESTORED;
}

}  // namespace

SdlWindow::SdlWindow(DrawingSurface& surface, int width, int height)
    : surface_(surface), width_(width), height_(height) {}

std::unique_ptr<SdlWindow> SdlWindow::create(DrawingSurface& surface, int width, int height,
                                             std::string& error) {
  std::unique_ptr<SdlWindow> window(new SdlWindow(surface, width, height));
  std::promise<std::string> started;
  std::future<std::string> result = started.get_future();
  try {
    window->thread_ = std::thread(&SdlWindow::run, window.get(), &started);
  } catch (const std::system_error& failure) {
    error = std::string("no window thread: ") + failure.what();
    return nullptr;
  }
  error = result.get();
  if (!error.empty()) {
    window->thread_.join();  // the thread has already given up
    return nullptr;
  }
  return window;
}

SdlWindow::~SdlWindow() {
  stop_.store(true, std::memory_order_release);  // pairs with the acquire load in run()
  postWakeEvent();
  if (thread_.joinable()) thread_.join();
}

void SdlWindow::postWakeEvent() {
  std::lock_guard lock(wakeMutex_);
  if (!eventsOpen_) return;
  SDL_Event wake{};
  wake.type = wakeEventType_;
  SDL_PushEvent(&wake);  // thread-safe; wakes a thread waiting for events
}

// Runs on the drawing thread with the surface's lock held. acq_rel: pairs
// with the window thread's release store of false, so a change made after
// the window cleared the flag posts a new event.
void SdlWindow::onSurfaceChanged() {
  if (wakePosted_.exchange(true, std::memory_order_acq_rel)) return;
  postWakeEvent();
}

// Everything SDL happens here, on the window thread. `started` is answered
// exactly once ("" on success) and not touched afterwards.
void SdlWindow::run(std::promise<std::string>* started) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // ctrl-c in a terminal stays the process's
#ifdef SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");  // the close button is a key
#endif
  // Plain software blits to the window; no GL driver is loaded for an
  // 8-bit picture refreshed 60 times a second.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!chooseVideoDriver()) {
    started->set_value("no window: no display");
    return;
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    started->set_value(std::string("no window: ") + SDL_GetError());
    return;
  }
  std::string title = surface_.windowTitle();
  SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, width_, height_, SDL_WINDOW_SHOWN);
  SDL_Surface* indexed = window != nullptr ? createIndexedSurface(width_, height_) : nullptr;
  if (indexed == nullptr) {
    const std::string reason = std::string("no window: ") + SDL_GetError();
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
    started->set_value(reason);
    return;
  }
  {
    std::lock_guard lock(wakeMutex_);
    wakeEventType_ = SDL_RegisterEvents(1);
    eventsOpen_ = wakeEventType_ != static_cast<Uint32>(-1);
  }
  surface_.setChangeListener([this] { onSurfaceChanged(); });
  started->set_value("");
  SDL_StartTextInput();

  std::vector<std::uint8_t> frame;
  std::uint64_t shown = 0;
  bool stale = true;     // the window needs the picture again
  bool pending = false;  // a picture not yet shown is waiting
  bool look = true;      // the surface reported a change since it was last looked at
  Uint64 lastPresent = 0;
  // Clears the wake-up flag first (release: a change after this posts
  // again), then takes the title and whether the picture changed.
  const auto lookAtSurface = [&] {
    wakePosted_.store(false, std::memory_order_release);
    look = false;
    if (std::string now = surface_.windowTitle(); now != title) {
      title = std::move(now);
      SDL_SetWindowTitle(window, title.c_str());
    }
    pending = pending || stale || surface_.revision() != shown;
  };
  while (!stop_.load(std::memory_order_acquire)) {
    // While a picture is pending the flag stays set, so the drawing of the
    // rest of it wakes nobody until the frame is due.
    if (look && !pending) lookAtSurface();
    const Uint64 sinceLast = SDL_GetTicks64() - lastPresent;
    const bool due = pending && sinceLast >= kFrameMilliseconds;
    if (due) {
      lookAtSurface();  // the latest title and revision go out with the frame
      shown = surface_.copyFrame(frame);
      present(window, indexed, frame);
      lastPresent = SDL_GetTicks64();
      stale = false;
      pending = false;
      continue;
    }
    const int wait = pending ? static_cast<int>(kFrameMilliseconds - sinceLast)
                             : kIdleWaitMilliseconds;
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, wait) == 0) {
      look = true;  // timed out (or a frame is due): look again anyway
      continue;
    }
    do {
      if (event.type == wakeEventType_) {
        look = true;
        continue;
      }
      queueKeys(surface_, event);
      if (uncovers(event)) stale = pending = true;
    } while (SDL_PollEvent(&event) != 0);
  }
  // No listener call is running or will start once this returns; then no
  // thread posts events any more.
  surface_.setChangeListener({});
  {
    std::lock_guard lock(wakeMutex_);
    eventsOpen_ = false;
  }
  SDL_FreeSurface(indexed);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace howl
