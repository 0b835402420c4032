/*
 * Thin entry points over the source machinery. makeSource builds a streamed signal and drains it
 * into a vector, so held and streamed sources come from one recipe. rmsDbfs measures a level.
 */
#include "room/sources.h"

#include <cmath>
#include <limits>

#include "room/source_signal.h"

namespace howl {
bool isBuiltInSource(const std::string& name) {
  return name == "white" || name == "speech-noise" || name == "music";
}

double rmsDbfs(const float* samples, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  // With no samples the mean would be 0 / 0, so empty input returns -inf just as all-zero input
  // does.
  if (count == 0 || sum == 0.0) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(sum / static_cast<double>(count));
}

std::vector<float> makeSource(const SourceSettings& settings, std::size_t frames) {
  const SourceSignal signal = SourceSignal::streamed(settings, frames);
  std::vector<float> samples(frames);
  SourceReader(signal).read(samples.data(), frames);
  return samples;
}

}  // namespace howl
