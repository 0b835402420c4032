/*
 * Gives the one process-wide mutex for FFTW planning, a function-local static created on first
 * use.
 */
#include "room/fftw_plans.h"

namespace howl {

std::mutex& fftwPlannerLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace howl
