#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace howl {

// What speaks into the microphone during a run, at 48 kHz.
//   white        Gaussian white noise
//   speech-noise noise coloured like speech (a broad peak near 300 Hz and
//                -6 dB per octave above about 800 Hz) and switched on and
//                off in syllables of 120 to 300 ms, about 4 a second
//   music        a tonal melody (room/music_source.h): notes of 0.2 to 1 s
//                with 6 to 10 harmonics and vibrato
//   a WAV file   its first channel, 48 kHz, repeated to the run's length
// Every source is scaled to the same RMS level so that runs compare.
struct SourceSettings {
  std::string name = "speech-noise";  // "white", "speech-noise", "music" or a WAV path
  double levelDbfs = -24.0;           // RMS level over the whole run
  std::uint32_t seed = 1;             // fixes the noise; same seed, same samples
};

// Reads or generates `frames` samples. Throws RoomError (room_response.h)
// with a one-line message for a file that is unreadable, not 48 kHz,
// shorter than one 6-frame block, silent or holding non-finite values, or
// for a level that is not a finite number below 0 dBFS.
std::vector<float> makeSource(const SourceSettings& settings, std::size_t frames);

bool isBuiltInSource(const std::string& name);

// RMS level of samples in dBFS (-inf for silence).
double rmsDbfs(const float* samples, std::size_t count);

}  // namespace howl
