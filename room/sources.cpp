#include "room/sources.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "dsp/block_processor.h"
#include "room/music_source.h"
#include "room/room_response.h"
#include "room/wav_channel.h"

namespace howl {
namespace {

std::vector<float> whiteNoise(std::size_t frames, std::mt19937& random) {
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<float> samples(frames);
  for (float& s : samples) s = gauss(random);
  return samples;
}

// One-pole coefficient for a corner frequency at the room rate.
double onePole(double hertz) {
  return std::exp(-2.0 * std::numbers::pi * hertz / kRoomRate);
}

// A syllable envelope: raised-cosine bursts of random length and height
// with short random pauses between them, about four a second.
std::vector<float> syllableEnvelope(std::size_t frames, std::mt19937& random) {
  std::uniform_real_distribution<double> syllable(0.12, 0.30);
  std::uniform_real_distribution<double> pause(0.0, 0.10);
  std::uniform_real_distribution<double> height(0.4, 1.0);
  std::vector<float> envelope(frames, 0.0f);
  std::size_t at = 0;
  while (at < frames) {
    const auto length = static_cast<std::size_t>(syllable(random) * kRoomRate);
    const double peak = height(random);
    for (std::size_t i = 0; i < length && at + i < frames; ++i) {
      const double phase = static_cast<double>(i) / static_cast<double>(length);
      envelope[at + i] = static_cast<float>(peak * 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * phase)));
    }
    at += length + static_cast<std::size_t>(pause(random) * kRoomRate);
  }
  return envelope;
}

std::vector<float> speechNoise(std::size_t frames, std::mt19937& random) {
  std::vector<float> samples = whiteNoise(frames, random);
  // First-order high-pass at 150 Hz, then two first-order low-passes at
  // 800 Hz: the long-term spectrum of speech in broad strokes.
  const double hp = onePole(150.0);
  const double lp = onePole(800.0);
  double previousIn = 0.0, high = 0.0, low1 = 0.0, low2 = 0.0;
  const std::vector<float> envelope = syllableEnvelope(frames, random);
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = samples[i];
    high = hp * (high + x - previousIn);
    previousIn = x;
    low1 = lp * low1 + (1.0 - lp) * high;
    low2 = lp * low2 + (1.0 - lp) * low1;
    samples[i] = static_cast<float>(low2) * envelope[i];
  }
  return samples;
}

std::vector<float> wavSource(const std::string& path, std::size_t frames) {
  const std::string name = "source \"" + path + "\"";
  // Only what the run uses is read; a long file is not held whole.
  const WavChannel channel = readFirstChannel(path, name, frames, false);
  if (channel.fileFrames < kFramesPerBlock || channel.samples.size() < kFramesPerBlock) {
    throw RoomError(name + " holds " + std::to_string(channel.fileFrames) +
                    " frame(s), fewer than one block of 6");
  }
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    samples[i] = channel.samples[i % channel.samples.size()];
  }
  return samples;
}

}  // namespace

bool isBuiltInSource(const std::string& name) {
  return name == "white" || name == "speech-noise" || name == "music";
}

double rmsDbfs(const float* samples, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  if (count == 0 || sum == 0.0) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(sum / static_cast<double>(count));
}

std::vector<float> makeSource(const SourceSettings& settings, std::size_t frames) {
  if (!std::isfinite(settings.levelDbfs) || settings.levelDbfs > 0.0) {
    throw RoomError("source level " + std::to_string(settings.levelDbfs) +
                    " dBFS must be a finite number of dB at or below 0");
  }
  std::mt19937 random(settings.seed);
  std::vector<float> samples;
  if (settings.name == "white") {
    samples = whiteNoise(frames, random);
  } else if (settings.name == "speech-noise") {
    samples = speechNoise(frames, random);
  } else if (settings.name == "music") {
    const std::vector<Note> melody =
        makeMelody(static_cast<double>(frames) / kRoomRate, random);
    samples = renderMelody(melody, frames, kRoomRate);
  } else {
    samples = wavSource(settings.name, frames);
  }
  const double level = rmsDbfs(samples.data(), samples.size());
  if (!std::isfinite(level)) {
    throw RoomError("source \"" + settings.name + "\" is silent over the run");
  }
  const auto scale = static_cast<float>(std::pow(10.0, (settings.levelDbfs - level) / 20.0));
  for (float& s : samples) s *= scale;
  return samples;
}

}  // namespace howl
