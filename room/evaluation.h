#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dsp/signal_path_config.h"
#include "room/simulation.h"
#include "room/protocol_run.h"
#include "room/room_response.h"
#include "room/standard_protocol.h"

namespace howl {

// A room of the evaluation set, by name: "built-in" (the default shoebox,
// 6 x 4 x 3 m, RT60 0.4 s), "small-dry" (4 x 3 x 2.5 m, RT60 0.2 s) or
// "reverberant" (10 x 8 x 4 m, RT60 1.0 s). Throws RoomError for another.
ShoeboxRoom evaluationRoom(const std::string& name);
bool isEvaluationRoom(const std::string& name);

// A room of the set as the protocol runs it: its response before and after
// the microphone moves `moveMetres`. Any name but a built-in one names a
// 48 kHz WAV file of an impulse response (first channel), as `--room-wav`
// reads it; such a room has no geometry to move the microphone in, so its
// response stays as it is (`moves` false). Throws RoomError for a name that
// is neither, or a file that is no room's response.
struct EvaluationRoomResponses {
  RoomResponse before, after;
  bool moves = true;
};
EvaluationRoomResponses evaluationResponses(const std::string& name, double moveMetres);

// The room with its microphone moved `metres` along one of the floor's
// axes: of the moves that keep it 0.25 m from the walls, the one that
// changes its distance to the loudspeaker least (a new position, not
// simply a nearer one). Unmoved when none fits.
ShoeboxRoom withMicrophoneMoved(const ShoeboxRoom& room, double metres);

struct EvaluationConfiguration {
  std::string name;  // "full", "shift-only" or "neither"
  SignalPathConfig path;
};

struct EvaluationSettings {
  std::vector<std::string> rooms{"built-in", "small-dry", "reverberant"};
  std::vector<std::string> sources{"speech-noise", "music", "white"};  // or WAV paths
  std::vector<std::uint32_t> seeds{1, 2, 3};
  std::vector<EvaluationConfiguration> configurations{{"full", fullSystemPath()}};
  StandardProtocol protocol;  // its target: the gain of the measured run
  double sourceLevelDbfs = -24.0;
  std::size_t latencyFrames = 54;
  // The held-gain search, relative gains: 32 dB wide, so that halving
  // steps land on whole dB.
  double searchLowDb = -3.0;
  double searchHighDb = 29.0;
  double searchResolutionDb = 1.0;
  unsigned threads = 0;  // 0: one per core
};

// One room, source, configuration and seed.
struct EvaluationCase {
  std::string room, source, configuration;
  std::uint32_t seed = 0;
  bool microphoneMoves = true;  // false in a room from a WAV file
  HeldGain held;        // the held added stable gain, over the protocol
  ProtocolResult run;   // the protocol at the target gain, measured
};

// Called from the worker that finished a case, one call at a time.
using EvaluationProgress = std::function<void(std::size_t done, std::size_t total)>;

// Every case, in the order rooms x sources x configurations x seeds, run
// on a pool of threads; the results do not depend on the thread count.
// Builds every room and source first, so a bad name or file throws
// RoomError before any run.
std::vector<EvaluationCase> evaluate(const EvaluationSettings& settings,
                                     const EvaluationProgress& progress = {});

}  // namespace howl
