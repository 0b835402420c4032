#pragma once

#include <SDL.h>

#include <string>

namespace howl {

// The key text an SDL event gives the surface's key queue, "" when the event
// is no key:
//   typed characters (text input) -> their code page 437 code, one per
//     character; characters without a code are dropped;
//   ESC -> 27; ctrl + a letter -> 1..26 (ctrl-c -> 3); Return -> 13,
//     Backspace -> 8, Tab -> 9;
//   other keys -> code 255 followed by the low byte of the scancode
//     (never 'k', which is the close request); modifier keys alone -> "";
//   the window's close request (window close or quit) -> 255, 'k'.
// Key presses that also produce text input give "" here, so each key
// arrives once.
std::string keyFromSdlEvent(const SDL_Event& event);

}  // namespace howl
