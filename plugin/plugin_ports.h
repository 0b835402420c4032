#pragma once

#include <cstdint>

namespace howl::lv2 {

// The plugin's identity and the keys of its saved state.
inline constexpr char kPluginUri[] = "urn:howl:howling-canceller";
inline constexpr char kTapsStateKey[] = "urn:howl:howling-canceller#taps";

// The ports in index order, as the plugin's Turtle describes them.
enum Port : std::uint32_t {
  kMicrophone,   // audio in
  kLoudspeaker,  // audio out
  kLatency,      // control out: frames the output lags the input
  kEnabled,      // control in: 0 passes the microphone through (bypass)
  kAdapt,        // control in: 0 holds the taps (locked)
  kReset,        // control in, trigger: taps back to their start
  kAlgorithm,    // control in: index into builtInCancellers()
  kMargin,       // control out: distance from feedback without the canceller, dB
  kHowling,      // control out: 1 while howling is detected
  kRestarts,     // control out: restarts of the path after a runaway
  kRingFrequency,  // control out: where the estimated path peaks, Hz
  kPortCount
};

}  // namespace howl::lv2
