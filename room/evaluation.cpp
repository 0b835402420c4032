/*
 * Builds the evaluation set's rooms and sources, expands every combination of room, source,
 * configuration and seed into a case, and runs each case's protocol and held-gain search on a pool
 * of threads. Each room is prepared once as a PreparedRoom, holding responses, kernels and
 * feedback paths for both microphone positions, and the workers share it read-only. Cases and jobs
 * are parallel vectors with matching indices, so each worker writes only its own case and the
 * output order does not depend on scheduling. Room names select shoebox geometries; any other name
 * is read as a WAV file.
 */
#include "room/evaluation.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "room/feedback_path.h"
#include "room/partitioned_convolver.h"
#include "room/sources.h"

namespace howl {
namespace {

// A room's two microphone positions, built once and shared read-only.
struct PreparedRoom {
  // The members are declared in dependency order (responses, then kernels, then feedback paths),
  // so each initialiser reads a member that is already built.
  PreparedRoom(EvaluationRoomResponses responses, std::size_t latencyFrames)
      : before(std::move(responses.before)),
        after(std::move(responses.after)),
        moves(responses.moves),
        room(before),
        movedRoom(after),
        path(room, latencyFrames),
        movedPath(movedRoom, latencyFrames) {}
  RoomResponse before, after;
  bool moves;
  ConvolverKernel room, movedRoom;
  FeedbackPath path, movedPath;
};

}  // namespace

bool isEvaluationRoom(const std::string& name) {
  return name == "built-in" || name == "small-dry" || name == "reverberant";
}

ShoeboxRoom evaluationRoom(const std::string& name) {
  ShoeboxRoom room;
  // "built-in" is the default-constructed ShoeboxRoom.
  if (name == "built-in") return room;
  if (name == "small-dry") {
    room.size = {4.0, 3.0, 2.5};
    room.rt60 = 0.2;
    room.speaker = {1.0, 1.1, 1.2};
    room.microphone = {2.4, 1.7, 1.4};
    return room;
  }
  if (name == "reverberant") {
    room.size = {10.0, 8.0, 4.0};
    room.rt60 = 1.0;
    room.speaker = {2.5, 3.1, 1.7};
    room.microphone = {5.0, 4.2, 1.5};
    return room;
  }
  throw RoomError("room \"" + name + "\" is not built-in, small-dry or reverberant");
}

EvaluationRoomResponses evaluationResponses(const std::string& name, double moveMetres) {
  if (isEvaluationRoom(name)) {
    const ShoeboxRoom room = evaluationRoom(name);
    return {shoeboxResponse(room), shoeboxResponse(withMicrophoneMoved(room, moveMetres)), true};
  }
  std::error_code error;
  // The error_code overload makes a filesystem failure count as "not a file" and end in RoomError,
  // not std::filesystem_error.
  if (!std::filesystem::is_regular_file(name, error)) {
    throw RoomError("room \"" + name +
                    "\" is not built-in, small-dry, reverberant or a WAV file");
  }
  RoomResponse response = wavResponse(name);
  // A WAV room has the same response before and after the move.
  RoomResponse same = response;
  return {std::move(response), std::move(same), false};
}

ShoeboxRoom withMicrophoneMoved(const ShoeboxRoom& room, double metres) {
  constexpr double kWallClearance = 0.25;  // m
  const auto distance = [&](const RoomPoint& p) {
    const double dx = p.x - room.speaker.x, dy = p.y - room.speaker.y, dz = p.z - room.speaker.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  const double before = distance(room.microphone);
  ShoeboxRoom best = room;
  double bestChange = std::numeric_limits<double>::infinity();
  // Only the four floor-axis moves are tried; the height stays. Example, small-dry with 1 m: the
  // microphone is 1.536 m from the loudspeaker; +x gives 2.482, -x 0.748, +y 2.135 and -y 1.470 m,
  // so -y wins with a change of 0.066 m and the microphone moves to (2.4, 0.7, 1.4).
  for (const auto& [dx, dy] : {std::pair{1.0, 0.0}, {-1.0, 0.0}, {0.0, 1.0}, {0.0, -1.0}}) {
    RoomPoint p = room.microphone;
    p.x += dx * metres;
    p.y += dy * metres;
    if (p.x < kWallClearance || p.x > room.size.x - kWallClearance || p.y < kWallClearance ||
        p.y > room.size.y - kWallClearance) {
      continue;
    }
    const double change = std::abs(distance(p) - before);
    // Strict comparison: on a tie the earlier direction in the order +x, -x, +y, -y is kept; if no
    // move clears the walls, `best` remains the unmoved room.
    if (change < bestChange) {
      bestChange = change;
      best.microphone = p;
    }
  }
  return best;
}

std::vector<EvaluationCase> evaluate(const EvaluationSettings& settings,
                                     const EvaluationProgress& progress) {
  std::vector<std::unique_ptr<PreparedRoom>> rooms;
  for (const std::string& name : settings.rooms) {
    rooms.push_back(std::make_unique<PreparedRoom>(
        evaluationResponses(name, settings.protocol.moveDistanceMetres), settings.latencyFrames));
  }
  // The run length in room-rate frames, truncated to whole frames.
  const auto frames = static_cast<std::size_t>(settings.protocol.runSeconds() * kRoomRate);
  std::vector<std::vector<float>> sources;  // sources x seeds
  for (const std::string& name : settings.sources) {
    for (const std::uint32_t seed : settings.seeds) {
      // Laid out source-major, so source s with seed k sits at s * seeds + k, the index each job
      // stores.
      sources.push_back(makeSource({name, settings.sourceLevelDbfs, seed}, frames));
    }
  }

  std::vector<EvaluationCase> cases;
  struct Job {
    std::size_t room, source;  // source: index into `sources`
    EvaluationConfiguration configuration;
  };
  std::vector<Job> jobs;
  for (std::size_t r = 0; r < settings.rooms.size(); ++r) {
    for (std::size_t s = 0; s < settings.sources.size(); ++s) {
      for (const EvaluationConfiguration& configuration : settings.configurations) {
        for (std::size_t k = 0; k < settings.seeds.size(); ++k) {
          EvaluationCase c;
          c.room = settings.rooms[r];
          c.source = settings.sources[s];
          c.configuration = configuration.name;
          c.seed = settings.seeds[k];
          c.microphoneMoves = rooms[r]->moves;
          cases.push_back(c);
          jobs.push_back({r, s * settings.seeds.size() + k, configuration});
        }
      }
    }
  }

  // `next` hands out job indices; `done` counts finished jobs and is touched only under
  // progressLock.
  std::atomic<std::size_t> next{0};
  std::mutex progressLock;
  std::size_t done = 0;
  const auto worker = [&] {
    // Relaxed: the index only hands out work; results are read after join().
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < jobs.size();) {
      const Job& job = jobs[i];
      const PreparedRoom& room = *rooms[job.room];
      const ProtocolScenario scenario{room.room,           room.path, room.movedRoom,
                                      room.movedPath,      sources[job.source],
                                      settings.latencyFrames, HowlCriterion{}};
      // Each index is taken by exactly one worker, so cases[i] is written without a lock.
      cases[i].run = runProtocol(scenario, settings.protocol, job.configuration.path, true);
      cases[i].held = findHeldGain(scenario, settings.protocol, job.configuration.path,
                                   settings.searchLowDb, settings.searchHighDb,
                                   settings.searchResolutionDb);
      if (progress) {
        std::lock_guard lock(progressLock);
        // Incrementing under the lock makes the progress calls one at a time with `done` rising by
        // one each call.
        progress(++done, jobs.size());
      }
    }
  };
  // hardware_concurrency may return 0, hence the floor of one thread.
  unsigned threads = settings.threads != 0 ? settings.threads
                                           : std::max(1u, std::thread::hardware_concurrency());
  // No more threads than jobs; with no jobs this still leaves one, the caller, which finds nothing
  // to do.
  threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(jobs.size(), 1)));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  // The calling thread works as well, so the pool holds one thread fewer than `threads`.
  worker();
  for (auto& thread : pool) thread.join();
  return cases;
}

}  // namespace howl
