#include "display/sdl_keys.h"

#include "display/cp437.h"
#include "display/drawing_surface.h"

namespace howl {

namespace {

inline constexpr char kCloseRequest[] =
    "\xFF"
    "k";

// Decodes UTF-8 (as SDL delivers text input) and maps each character to its
// code page 437 code.
std::string textKeys(const char* text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    char32_t c = *p;
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    c &= extra == 0 ? 0x7F : extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07;
    ++p;
    for (; extra > 0 && (*p & 0xC0) == 0x80; --extra, ++p) c = (c << 6) | (*p & 0x3F);
    if (extra != 0) continue;  // truncated sequence
    const int code = cp437FromUnicode(c);
    if (code >= 0) out.push_back(static_cast<char>(code));
  }
  return out;
}

bool isModifier(SDL_Scancode s) {
  return (s >= SDL_SCANCODE_LCTRL && s <= SDL_SCANCODE_RGUI) || s == SDL_SCANCODE_CAPSLOCK ||
         s == SDL_SCANCODE_NUMLOCKCLEAR || s == SDL_SCANCODE_SCROLLLOCK || s == SDL_SCANCODE_MODE;
}

// Keys whose press may be followed by a text input event: printable
// keycodes (with any modifier; ctrl + letter is taken before) and the
// keypad's character keys. Their characters come from the text input alone.
bool producesText(const SDL_Keysym& key) {
  if (key.sym >= 32 && key.sym < 127) return true;
  return key.scancode >= SDL_SCANCODE_KP_DIVIDE && key.scancode <= SDL_SCANCODE_KP_PERIOD &&
         key.scancode != SDL_SCANCODE_KP_ENTER;
}

std::string keyDown(const SDL_Keysym& key) {
  switch (key.sym) {
    case SDLK_ESCAPE:
      return "\x1b";
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return "\r";
    case SDLK_BACKSPACE:
      return "\b";
    case SDLK_TAB:
      return "\t";
    default:
      break;
  }
  if ((key.mod & KMOD_CTRL) != 0 && key.sym >= SDLK_a && key.sym <= SDLK_z) {
    return std::string(1, static_cast<char>(key.sym - SDLK_a + 1));
  }
  if (isModifier(key.scancode) || producesText(key)) return {};
  const char code = static_cast<char>(key.scancode & 0xFF);
  if (code == 'k' || code == 0) return {};
  return std::string{kKeyExtended, code};
}

}  // namespace

std::string keyFromSdlEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_TEXTINPUT:
      return textKeys(event.text.text);
    case SDL_KEYDOWN:
      return keyDown(event.key.keysym);
    case SDL_QUIT:
      return kCloseRequest;
    case SDL_WINDOWEVENT:
      return event.window.event == SDL_WINDOWEVENT_CLOSE ? kCloseRequest : "";
    default:
      return {};
  }
}

}  // namespace howl
