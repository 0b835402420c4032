/*
 * Checks keyFromSdlEvent, which turns one SDL event into a key string. Escape, Return, Tab,
 * Backspace and ctrl-letters become single control characters, and other special keys become
 * "\xFF" followed by their scancode. Text input is converted from UTF-8 through cp437FromUnicode,
 * and the close button and quit events become "\xFFk". Key releases, plain letter presses and
 * events with no mapping give an empty string.
 */
#include "display/sdl_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "display/cp437.h"

namespace howl {
namespace {

// Zeroing the whole union first leaves every field the helper does not set at zero.
SDL_Event keyDown(SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod = KMOD_NONE) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = scancode;
  e.key.keysym.mod = mod;
  return e;
}

SDL_Event textInput(const char* utf8) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_TEXTINPUT;
  // Copying at most size - 1 bytes keeps the last byte as the zero from memset, so the text is
  // always terminated.
  std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
  return e;
}

SDL_Event windowEvent(Uint8 what) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  return e;
}

TEST(SdlKeys, KeyPressesGiveTheirCodes) {
  struct Case {
    const char* name;
    SDL_Event event;
    std::string key;
  };
  // Ctrl with a letter gives its position in the alphabet, for either Ctrl key and with Shift also
  // held. Ctrl with a digit gives nothing.
  const Case cases[] = {
      {"escape", keyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), "\x1b"},
      {"ctrl-c", keyDown(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL), "\x03"},
      {"right ctrl-a", keyDown(SDLK_a, SDL_SCANCODE_A, KMOD_RCTRL), "\x01"},
      {"ctrl-z", keyDown(SDLK_z, SDL_SCANCODE_Z, KMOD_LCTRL | KMOD_LSHIFT), "\x1a"},
      {"return", keyDown(SDLK_RETURN, SDL_SCANCODE_RETURN), "\r"},
      {"keypad enter", keyDown(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER), "\r"},
      {"backspace", keyDown(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE), "\b"},
      {"tab", keyDown(SDLK_TAB, SDL_SCANCODE_TAB), "\t"},
      {"up", keyDown(SDLK_UP, SDL_SCANCODE_UP), std::string{'\xFF', char(SDL_SCANCODE_UP)}},
      {"F1", keyDown(SDLK_F1, SDL_SCANCODE_F1), std::string{'\xFF', char(SDL_SCANCODE_F1)}},
      // Characters come from text input only, so a letter's press is silent.
      {"letter press", keyDown(SDLK_a, SDL_SCANCODE_A), ""},
      {"shifted letter press", keyDown(SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT), ""},
      {"ctrl-digit press", keyDown(SDLK_1, SDL_SCANCODE_1, KMOD_LCTRL), ""},
      {"keypad digit press", keyDown(SDLK_KP_1, SDL_SCANCODE_KP_1), ""},
      {"shift alone", keyDown(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT), ""},
      {"ctrl alone", keyDown(SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_LCTRL), ""},
      {"F16 would read as close", keyDown(SDLK_F16, SDL_SCANCODE_F16), ""},
      {"typed letter", textInput("a"), "a"},
      {"typed text", textInput("Hi!"), "Hi!"},
      {"typed umlaut", textInput("\xC3\xBC"), "\x81"},          // U+00FC -> 129
      {"typed box corner", textInput("\xE2\x94\x8C"), "\xDA"},  // U+250C -> 218
      {"no PC code", textInput("\xE2\x82\xAC"), ""},            // euro sign
      {"truncated UTF-8", textInput("\xE2\x94"), ""},
      {"close button", windowEvent(SDL_WINDOWEVENT_CLOSE), "\xFFk"},
      {"exposed", windowEvent(SDL_WINDOWEVENT_EXPOSED), ""},
  };
  // Each case runs on its own event, so no state carries over between cases.
  for (const Case& c : cases) EXPECT_EQ(keyFromSdlEvent(c.event), c.key) << c.name;

  SDL_Event quit;
  std::memset(&quit, 0, sizeof quit);
  quit.type = SDL_QUIT;
  // Quitting reads the same as the window's close button.
  EXPECT_EQ(keyFromSdlEvent(quit), "\xFFk");
  SDL_Event up = keyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
  up.type = SDL_KEYUP;
  // Only presses count, so releasing Escape yields nothing.
  EXPECT_EQ(keyFromSdlEvent(up), "");
}

// Printable ASCII maps to itself. Control characters, DEL and characters outside the table give
// -1.
TEST(Cp437, MapsBothHalvesAndRefusesTheRest) {
  EXPECT_EQ(cp437FromUnicode(U'A'), 65);
  EXPECT_EQ(cp437FromUnicode(U' '), 32);
  EXPECT_EQ(cp437FromUnicode(U'~'), 126);
  EXPECT_EQ(cp437FromUnicode(U'\u00C7'), 128);  // first of the upper half
  EXPECT_EQ(cp437FromUnicode(U'\u00A0'), 255);  // last
  EXPECT_EQ(cp437FromUnicode(U'\u2588'), 219);  // full block
  EXPECT_EQ(cp437FromUnicode(U'\x1b'), -1);
  EXPECT_EQ(cp437FromUnicode(U'\x7f'), -1);
  EXPECT_EQ(cp437FromUnicode(U'\u20AC'), -1);
}

}  // namespace
}  // namespace howl
