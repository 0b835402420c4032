#pragma once

#include <fftw3.h>

#include <mutex>

namespace howl {

// Plans are held as void* where headers do not include FFTW's.
inline fftwf_plan asPlan(void* plan) { return static_cast<fftwf_plan>(plan); }

// FFTW's planner is not thread-safe; every plan is made and destroyed
// under this lock. Executing a plan on new arrays needs no lock.
std::mutex& fftwPlannerLock();

}  // namespace howl
