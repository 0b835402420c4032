#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "room/sources.h"

namespace howl {

class SourceReader;

// The source of a closed-loop run at 48 kHz, read from its start as often
// as runs need it, the same samples every time.
//   held:     samples in memory (a view; they must outlive the signal);
//   streamed: generated (white, speech-noise, music) or read from its WAV file
//             while it is read, so that a run's length costs no memory.
//             The samples are those makeSource() gives for the same
//             settings and length, bit for bit.
// Immutable once made; readers on several threads may share one.
class SourceSignal {
 public:
  // Implicit, so that samples in memory serve wherever a source does.
  SourceSignal(const std::vector<float>& samples);  // NOLINT(google-explicit-constructor)
  // Checks the settings and measures the level as makeSource() does
  // (RoomError, same words), keeping only what it needs to make the
  // samples again: a pass over the source, three for speech-noise.
  static SourceSignal streamed(const SourceSettings& settings, std::size_t frames);

  std::size_t frames() const noexcept { return frames_; }
  // Mean square of the samples over all frames.
  double meanSquare() const noexcept { return meanSquare_; }

  struct Recipe;  // of a streamed source

 private:
  friend class SourceReader;
  SourceSignal() = default;

  const float* held_ = nullptr;
  std::size_t frames_ = 0;
  double meanSquare_ = 0.0;
  std::shared_ptr<const Recipe> recipe_;
};

// Reads a SourceSignal from its start; one per run, on one thread.
class SourceReader {
 public:
  explicit SourceReader(const SourceSignal& signal);
  ~SourceReader();
  SourceReader(SourceReader&&) noexcept;
  SourceReader& operator=(SourceReader&&) = delete;
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  // Writes the next samples, at most `count`; returns how many (0 at the end).
  std::size_t read(float* out, std::size_t count);

  class Generator;  // a streamed source's samples before scaling

 private:
  const float* held_;
  std::size_t frames_;
  std::size_t at_ = 0;
  std::shared_ptr<const SourceSignal::Recipe> recipe_;
  std::unique_ptr<Generator> generator_;
};

}  // namespace howl
