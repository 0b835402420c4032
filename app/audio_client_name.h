#pragma once

namespace howl {

// The name the live program's stream shows on audio servers that list
// clients by name (JACK: its ports appear as "howling-canceller:in_0" ...).
inline constexpr const char* kAudioClientName = "howling-canceller";

// Gives PortAudio that name where the host API takes one; no effect
// elsewhere. Call before Pa_Initialize.
void nameAudioClient() noexcept;

}  // namespace howl
