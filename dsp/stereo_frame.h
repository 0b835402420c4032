#pragma once

namespace howl {

// One interleaved stereo sample pair, as the audio stream delivers it.
struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;
};

}  // namespace howl
