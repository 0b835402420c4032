#include "room/music_source.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace howl {
namespace {

constexpr double kLowestHz = 196.0;  // G3
// Semitones of the major scale within an octave.
constexpr std::array<int, 7> kMajorScale = {0, 2, 4, 5, 7, 9, 11};
constexpr int kScaleDegrees = 15;  // two octaves and the top note

double degreeHz(int degree) {
  const int semitones = 12 * (degree / 7) + kMajorScale[static_cast<std::size_t>(degree % 7)];
  return kLowestHz * std::pow(2.0, semitones / 12.0);
}

constexpr double kAttackSeconds = 0.02;
constexpr double kReleaseSeconds = 0.03;

}  // namespace

std::vector<Note> makeMelody(double seconds, std::mt19937& random) {
  std::uniform_real_distribution<double> length(kShortestNoteSeconds, kLongestNoteSeconds);
  std::uniform_int_distribution<int> harmonics(kFewestHarmonics, kMostHarmonics);
  std::uniform_real_distribution<double> rolloff(3.0, 9.0);
  std::uniform_real_distribution<double> vibratoRate(4.5, 6.5);
  std::uniform_real_distribution<double> vibratoDepth(0.002, 0.008);  // 3.5 to 14 cents
  std::uniform_real_distribution<double> level(0.5, 1.0);
  // Steps of a melody: mostly seconds and thirds, sometimes a leap.
  std::discrete_distribution<int> interval({1, 2, 4, 2, 4, 2, 1, 1, 1});  // -4 .. +4 degrees
  std::vector<Note> notes;
  int degree = 4;
  for (double at = 0.0; at < seconds;) {
    Note note;
    note.startSeconds = at;
    note.seconds = length(random);
    note.fundamentalHz = degreeHz(degree);
    note.harmonics = harmonics(random);
    note.rolloffDbPerOctave = rolloff(random);
    note.vibratoHz = vibratoRate(random);
    note.vibratoDepth = vibratoDepth(random);
    note.level = level(random);
    notes.push_back(note);
    at += note.seconds;
    degree += interval(random) - 4;
    if (degree < 0) degree = -degree;
    if (degree >= kScaleDegrees) degree = 2 * (kScaleDegrees - 1) - degree;
  }
  return notes;
}

std::vector<float> renderMelody(const std::vector<Note>& notes, std::size_t frames,
                                double sampleRate) {
  std::vector<float> samples(frames, 0.0f);
  const double twoPi = 2.0 * std::numbers::pi;
  for (const Note& note : notes) {
    const auto first = static_cast<std::size_t>(std::lround(note.startSeconds * sampleRate));
    const auto count = static_cast<std::size_t>(std::lround(note.seconds * sampleRate));
    std::vector<double> amplitudes(static_cast<std::size_t>(note.harmonics));
    for (std::size_t k = 0; k < amplitudes.size(); ++k) {
      const double octaves = std::log2(static_cast<double>(k + 1));
      amplitudes[k] = std::pow(10.0, -note.rolloffDbPerOctave * octaves / 20.0);
    }
    double phase = 0.0;  // of the fundamental; partial k runs at (k + 1) times it
    for (std::size_t i = 0; i < count && first + i < frames; ++i) {
      const double t = static_cast<double>(i) / sampleRate;
      const double hz =
          note.fundamentalHz * (1.0 + note.vibratoDepth * std::sin(twoPi * note.vibratoHz * t));
      phase = std::fmod(phase + twoPi * hz / sampleRate, twoPi);
      const double envelope = std::min({1.0, t / kAttackSeconds, (note.seconds - t) / kReleaseSeconds});
      double sum = 0.0;
      for (std::size_t k = 0; k < amplitudes.size(); ++k) {
        // Partials above half the rate would fold back as tones that are
        // no harmonic; they are left out.
        if (static_cast<double>(k + 1) * hz >= 0.5 * sampleRate) break;
        sum += amplitudes[k] * std::sin(static_cast<double>(k + 1) * phase);
      }
      samples[first + i] += static_cast<float>(note.level * std::max(envelope, 0.0) * sum);
    }
  }
  return samples;
}

}  // namespace howl
