/*
 * On other platforms the guard does nothing, and both members are defaulted.
 */
#include "app/audio_probing.h"

namespace howl {

QuietAudioProbing::QuietAudioProbing() noexcept = default;
QuietAudioProbing::~QuietAudioProbing() = default;

}  // namespace howl
