#include "display/sdl_window.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <system_error>
#include <vector>

#include "display/sdl_keys.h"

namespace howl {

namespace {

constexpr Uint32 kFrameMilliseconds = 16;  // about 60 refreshes a second
// How long an unchanging window sleeps before it looks at the surface again
// (unless an event comes first). Only this thread talks to the window
// system: a wake-up posted from a drawing thread would be written on a
// connection of that thread, which a lost display would turn into the end
// of the process.
constexpr int kIdleWaitMilliseconds = 250;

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

SdlWindow::SdlWindow(DrawingSurface& surface, int width, int height, DisplayLossHandler onLost)
    : surface_(surface), width_(width), height_(height), onLost_(std::move(onLost)) {}

std::unique_ptr<SdlWindow> SdlWindow::create(DrawingSurface& surface, int width, int height,
                                             std::string& error, DisplayLossHandler onLost) {
  std::unique_ptr<SdlWindow> window(new SdlWindow(surface, width, height, std::move(onLost)));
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
    window->releaseThread();  // the thread has already given up, or is parked
    // A parked thread keeps using the object; it lives on with the thread.
    if (window->lost_.load(std::memory_order_acquire)) (void)window.release();
    return nullptr;
  }
  return window;
}

SdlWindow::~SdlWindow() {
  stop_.store(true, std::memory_order_release);  // pairs with the acquire load in run()
  releaseThread();
}

// A thread parked after a lost display never ends, so it is let go rather
// than joined; so is one that the window system keeps blocked (a server that
// stopped answering) for longer than the program should wait at its end.
void SdlWindow::releaseThread() {
  constexpr auto kLimit = std::chrono::seconds(2);
  if (!thread_.joinable()) return;
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  // Acquire: pairs with the release stores of the window thread.
  while (!finished_.load(std::memory_order_acquire) && !lost_.load(std::memory_order_acquire) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (finished_.load(std::memory_order_acquire)) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

// The window thread. `started` is answered exactly once ("" on success) and
// not touched afterwards.
void SdlWindow::run(std::promise<std::string>* started) {
  bool answered = false;
  const auto answer = [&](const std::string& error) {
    answered = true;
    started->set_value(error);
  };
  // A display that goes away ends the window, not the program.
  const DisplayLossHandler onLoss = [&](const std::string& reason) {
    lost_.store(true, std::memory_order_release);  // pairs with releaseThread()
    if (!answered) {
      answer("no window: " + reason);
    } else if (onLost_) {
      onLost_(reason);
    }
  };
  routeDisplayLossToThisThread(&onLoss);
  runWindow(answer, onLoss);
  routeDisplayLossToThisThread(nullptr);
  finished_.store(true, std::memory_order_release);  // pairs with releaseThread()
}

void SdlWindow::runWindow(const std::function<void(const std::string&)>& answer,
                          const DisplayLossHandler& onLoss) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // ctrl-c in a terminal stays the process's
#ifdef SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");  // the close button is a key
#endif
  // Plain software blits to the window; no GL driver is loaded for an
  // 8-bit picture refreshed 60 times a second.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!chooseVideoDriver()) {
    answer("no window: no display");
    return;
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    answer(std::string("no window: ") + SDL_GetError());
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
    answer(reason);
    return;
  }
  routeDisplayLossToThisThread(&onLoss);  // again, should SDL have set its own
  answer("");
  SDL_StartTextInput();

  // Each pass looks at the surface (title, revision) and shows a changed
  // picture at most once a frame; then it sleeps in SDL's event wait: until
  // the next frame is due while a changed picture waits to be shown,
  // otherwise for kIdleWaitMilliseconds. Events (keys, exposure, the close
  // button) end either sleep at once. An unchanging window so wakes about
  // four times a second instead of once a millisecond.
  std::vector<std::uint8_t> frame;
  std::uint64_t shown = 0;
  bool stale = true;  // the window needs the picture again
  Uint64 lastPresent = 0;
  while (!stop_.load(std::memory_order_acquire)) {
    if (std::string now = surface_.windowTitle(); now != title) {
      title = std::move(now);
      SDL_SetWindowTitle(window, title.c_str());
    }
    const bool pending = stale || surface_.revision() != shown;
    const Uint64 sinceLast = SDL_GetTicks64() - lastPresent;
    if (pending && sinceLast >= kFrameMilliseconds) {
      shown = surface_.copyFrame(frame);
      present(window, indexed, frame);
      lastPresent = SDL_GetTicks64();
      stale = false;
      continue;
    }
    const int wait = pending ? static_cast<int>(kFrameMilliseconds - sinceLast) : kIdleWaitMilliseconds;
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, wait) != 0) {
      do {
        queueKeys(surface_, event);
        stale = stale || uncovers(event);
      } while (SDL_PollEvent(&event) != 0);
    }
  }
  SDL_FreeSurface(indexed);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace howl
