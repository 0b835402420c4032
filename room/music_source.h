#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace howl {

// A tonal music source: a melody of notes, each a fundamental with 6 to 10
// harmonics, with vibrato, lasting 0.2 to 1 s, played legato. Tonal and
// self-correlated as an instrument is, unlike the noise sources: the kind
// of signal an adaptive canceller learns a biased path from.
struct Note {
  double startSeconds = 0.0;
  double seconds = 0.0;
  double fundamentalHz = 0.0;
  int harmonics = 0;            // partials including the fundamental
  double rolloffDbPerOctave = 0.0;  // of the partials' amplitudes
  double vibratoHz = 0.0;
  double vibratoDepth = 0.0;    // peak frequency deviation, share of the fundamental
  double level = 1.0;           // linear, relative
};

inline constexpr double kShortestNoteSeconds = 0.2;
inline constexpr double kLongestNoteSeconds = 1.0;
inline constexpr int kFewestHarmonics = 6;
inline constexpr int kMostHarmonics = 10;

// Notes covering `seconds` from 0, on a major scale over two octaves from
// 196 Hz (G3), moving mostly by steps as a melody does.
std::vector<Note> makeMelody(double seconds, std::mt19937& random);

// The notes at `sampleRate` as a stream of samples from frame 0, each note
// rising over 20 ms and falling over its last 30 ms; notes that overlap
// add up. Memory holds the notes and those sounding, not the samples.
class MelodyStream {
 public:
  MelodyStream(std::vector<Note> notes, double sampleRate);
  // Writes the next `count` samples.
  void next(float* out, std::size_t count);

 private:
  struct Voice {
    const Note* note = nullptr;
    std::vector<double> amplitudes;  // of the partials
    std::size_t count = 0;           // samples of the note
    std::size_t done = 0;
    double phase = 0.0;  // of the fundamental; partial k runs at (k + 1) times it
  };
  std::vector<Note> notes_;
  double sampleRate_;
  std::size_t nextNote_ = 0;
  std::size_t at_ = 0;
  std::vector<Voice> voices_;
};

// The notes at `sampleRate`, `frames` long; each note rises over 20 ms and
// falls over its last 30 ms.
std::vector<float> renderMelody(const std::vector<Note>& notes, std::size_t frames,
                                double sampleRate);

}  // namespace howl
