#pragma once

#include <sndfile.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace howl {

// `howl simulate --record`: microphone (left) and loudspeaker (right) as a
// 48 kHz 32-bit float WAV, written stretch by stretch as the run goes, so
// that a long run's recording is never held. No time-stamped peak chunk:
// the same run gives the same bytes. Failures throw a CommandError (exit
// code 1) naming `what`.
class RecordingFile {
 public:
  RecordingFile(const std::string& path, const std::string& what);

  void write(std::span<const float> microphone, std::span<const float> speaker);
  // Closing writes the final header; its failure is a write failure.
  void close();

 private:
  struct Closer {
    void operator()(SNDFILE* file) const { sf_close(file); }
  };
  std::string what_;
  std::unique_ptr<SNDFILE, Closer> file_;
  std::vector<float> frames_;  // interleaved, one stretch
};

}  // namespace howl
