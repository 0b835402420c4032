/*
 * Builds a random melody and synthesises it. makeMelody walks scale degrees with small random
 * steps. MelodyStream works one frame at a time: it starts a voice when a note's start frame
 * arrives, sums its partials under vibrato and an envelope, and drops the voice when its samples
 * run out.
 */
#include "room/music_source.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace howl {
namespace {

constexpr double kLowestHz = 196.0;  // G3
// Semitones of the major scale within an octave.
constexpr std::array<int, 7> kMajorScale = {0, 2, 4, 5, 7, 9, 11};
constexpr int kScaleDegrees = 15;  // two octaves and the top note

double degreeHz(int degree) {
  // The degree must not be negative, and makeMelody keeps it in 0 .. 14. Degree 9, for example, is
  // 12 + 4 = 16 semitones, which gives 196 * 2^(16/12) ≈ 493.9 Hz.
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
    // Subtracting 4 maps the draw 0 .. 8 to a step of -4 .. +4; steps -2 and 0 carry the largest
    // weights, 4 of 18 each.
    degree += interval(random) - 4;
    // Reflection at the ends: degree -2 becomes 2, and degree 16 becomes 28 - 16 = 12.
    if (degree < 0) degree = -degree;
    if (degree >= kScaleDegrees) degree = 2 * (kScaleDegrees - 1) - degree;
  }
  return notes;
}

MelodyStream::MelodyStream(std::vector<Note> notes, double sampleRate)
    : notes_(std::move(notes)), sampleRate_(sampleRate) {}

void MelodyStream::next(float* out, std::size_t count) {
  const double twoPi = 2.0 * std::numbers::pi;
  for (std::size_t n = 0; n < count; ++n, ++at_) {
    while (nextNote_ < notes_.size() &&
           static_cast<std::size_t>(std::lround(notes_[nextNote_].startSeconds * sampleRate_)) <= at_) {
      const Note& note = notes_[nextNote_++];
      Voice voice;
      voice.note = &note;
      voice.count = static_cast<std::size_t>(std::lround(note.seconds * sampleRate_));
      for (std::size_t k = 0; k < static_cast<std::size_t>(note.harmonics); ++k) {
        const double octaves = std::log2(static_cast<double>(k + 1));
        // Partial k + 1 lies log2(k + 1) octaves up. At 6 dB per octave, the second partial gets
        // 10^(-6/20) ≈ 0.501 and the fourth gets ≈ 0.251.
        voice.amplitudes.push_back(std::pow(10.0, -note.rolloffDbPerOctave * octaves / 20.0));
      }
      voices_.push_back(std::move(voice));
    }
    // Notes in the order they start, each added as a float, as if each were
    // laid over the samples in turn.
    float sample = 0.0f;
    for (Voice& voice : voices_) {
      const Note& note = *voice.note;
      // t counts from the voice's own first sample, so vibrato and envelope restart with each
      // note.
      const double t = static_cast<double>(voice.done) / sampleRate_;
      const double hz =
          note.fundamentalHz * (1.0 + note.vibratoDepth * std::sin(twoPi * note.vibratoHz * t));
      // The phase advances by the instantaneous frequency, so vibrato bends the pitch without
      // jumps.
      voice.phase = std::fmod(voice.phase + twoPi * hz / sampleRate_, twoPi);
      const double envelope =
          std::min({1.0, t / kAttackSeconds, (note.seconds - t) / kReleaseSeconds});
      double sum = 0.0;
      for (std::size_t k = 0; k < voice.amplitudes.size(); ++k) {
        // Partials above half the rate would fold back as tones that are
        // no harmonic; they are left out.
        if (static_cast<double>(k + 1) * hz >= 0.5 * sampleRate_) break;
        sum += voice.amplitudes[k] * std::sin(static_cast<double>(k + 1) * voice.phase);
      }
      // The clamp covers samples where rounding makes count run past the note's length and the
      // release ramp turns negative.
      sample += static_cast<float>(note.level * std::max(envelope, 0.0) * sum);
      ++voice.done;
    }
    out[n] = sample;
    // Finished voices are removed after the frame, so each note plays exactly count samples.
    std::erase_if(voices_, [](const Voice& voice) { return voice.done >= voice.count; });
  }
}

std::vector<float> renderMelody(const std::vector<Note>& notes, std::size_t frames,
                                double sampleRate) {
  std::vector<float> samples(frames);
  MelodyStream(notes, sampleRate).next(samples.data(), frames);
  return samples;
}

}  // namespace howl
