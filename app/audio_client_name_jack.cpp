#include <pa_jack.h>

#include "app/audio_client_name.h"

namespace howl {

// PortAudio keeps the pointer; the name is a string literal.
void nameAudioClient() noexcept { PaJack_SetClientName(kAudioClientName); }

}  // namespace howl
