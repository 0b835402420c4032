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

// Levels a source can be played at, dBFS RMS: from well below what a
// 24-bit recording resolves up to full scale.
inline constexpr double kMinSourceLevelDbfs = -120.0;
inline constexpr double kMaxSourceLevelDbfs = 0.0;
// Samples whose RMS level lies outside this range are no sound to play:
// below it they are silent in effect (under a 24-bit recording's last bit,
// subnormal numbers), above it no recording of sound.
inline constexpr double kQuietestSourceDbfs = -150.0;
inline constexpr double kLoudestSourceDbfs = 150.0;

// Reads or generates `frames` samples. Throws RoomError (room_response.h)
// with a one-line message for a file that is unreadable, not 48 kHz,
// shorter than one 6-frame block, silent or silent in effect, beyond any
// sound or holding non-finite values, or for a level outside
// kMinSourceLevelDbfs .. kMaxSourceLevelDbfs.
std::vector<float> makeSource(const SourceSettings& settings, std::size_t frames);

bool isBuiltInSource(const std::string& name);

// RMS level of samples in dBFS (-inf for silence).
double rmsDbfs(const float* samples, std::size_t count);

}  // namespace howl
