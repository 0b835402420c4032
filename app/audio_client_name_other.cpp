#include "app/audio_client_name.h"

namespace howl {

void nameAudioClient() noexcept {}

}  // namespace howl
